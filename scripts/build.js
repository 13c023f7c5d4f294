#!/usr/bin/env node
'use strict';

// Builds the add-on from source with CMake against the headers of the Node.js
// that runs this script: build/Release/vorlen_manifests_parser.node.
// Runs offline; needs cmake, a C++20 compiler, and ninja or make.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { nodeHeaderCandidates, findNodeIncludeDir } = require('./node-headers.js');

const root = path.resolve(__dirname, '..');
const buildDir = path.join(root, 'build');
const output = path.join(buildDir, 'Release', 'vorlen_manifests_parser.node');

function fail(message) {
  process.stderr.write(`vorlen-manifests-parser: ${message}\n`);
  process.exit(1);
}

function found(command, args = ['--version']) {
  const r = spawnSync(command, args, { stdio: 'ignore' });
  return !r.error && r.status === 0;
}

// Headers of the running node: NODE_INCLUDE_DIR, then beside its binary,
// under the prefix it was configured with, and the system folder
// (node-headers.js, which ships beside this file).
function nodeIncludeDir() {
  const candidates = nodeHeaderCandidates();
  const found = findNodeIncludeDir(candidates);
  if (found) return found;
  fail(
    `node_api.h not found for Node.js ${process.version} (looked in: ${candidates.join(', ')}).\n` +
      'Install the headers of this Node.js (on Debian: apt-get install libnode-dev), ' +
      'or set NODE_INCLUDE_DIR to the folder that holds node_api.h.',
  );
}

function run(command, args) {
  const r = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (r.error) fail(`could not run ${command}: ${r.error.message}`);
  if (r.status !== 0) fail(`${command} ${args[0]} failed (exit ${r.status ?? r.signal})`);
}

if (!found('cmake')) {
  fail('cmake not found. Install CMake 3.20 or newer (on Debian: apt-get install cmake).');
}
const compiler = process.env.CXX || 'c++';
if (!found(compiler)) {
  fail(
    `no C++ compiler found (tried "${compiler}"). Install g++ 12 or clang 14 or newer ` +
      '(on Debian: apt-get install g++), or set CXX.',
  );
}
const generator = found('ninja') ? 'Ninja' : 'Unix Makefiles';
if (generator === 'Unix Makefiles' && !found('make')) {
  fail('neither ninja nor make found. Install one (on Debian: apt-get install ninja-build).');
}

// A build folder configured with another generator cannot be reused.
const cache = path.join(buildDir, 'CMakeCache.txt');
if (fs.existsSync(cache)) {
  const m = /^CMAKE_GENERATOR:INTERNAL=(.*)$/m.exec(fs.readFileSync(cache, 'utf8'));
  if (m && m[1] !== generator) fs.rmSync(buildDir, { recursive: true, force: true });
}

run('cmake', [
  '-S', root,
  '-B', buildDir,
  '-G', generator,
  '-DCMAKE_BUILD_TYPE=Release',
  `-DNODE_INCLUDE_DIR=${nodeIncludeDir()}`,
  '-DVMP_BUILD_ADDON=ON',
  '-DVMP_BUILD_TESTS=OFF',
]);
run('cmake', ['--build', buildDir, '--target', 'vmp_addon', '--parallel']);

if (!fs.existsSync(output)) fail(`the build finished but ${path.relative(root, output)} is missing`);
process.stdout.write(`vorlen-manifests-parser: built ${path.relative(root, output)}\n`);
