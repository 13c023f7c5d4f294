#!/usr/bin/env node
'use strict';

// `npm run warnings`: builds the core, the add-on and the C++ tests with
// warnings as errors (VMP_WERROR), once with g++ and once with clang++, each
// in its own folder (the presets werror-gcc and werror-clang). Fails on the
// first warning of either.

const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');
const { nodeHeaderCandidates, findNodeIncludeDir } = require('./node-headers.js');

const root = path.resolve(__dirname, '..');
const jobs = String(os.availableParallelism?.() ?? os.cpus().length);

function nodeIncludeDir() {
  const candidates = nodeHeaderCandidates();
  const found = findNodeIncludeDir(candidates);
  if (!found) {
    process.stderr.write(`warnings: node_api.h not found (looked in ${candidates.join(', ')})\n`);
    process.exit(1);
  }
  return found;
}

function run(command, args) {
  process.stdout.write(`\n== ${command} ${args.join(' ')}\n`);
  const r = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  return !r.error && r.status === 0;
}

const failed = [];
// The presets werror-gcc and werror-clang (CMakePresets.json) name the
// compilers and the folders.
for (const [name, cxx] of [
  ['gcc', 'g++'],
  ['clang', 'clang++'],
]) {
  const dir = `build-werror-${name}`;
  const ok =
    run('cmake', ['--preset', `werror-${name}`, `-DNODE_INCLUDE_DIR=${nodeIncludeDir()}`]) &&
    run('ninja', ['-C', dir, '-j', jobs]);
  if (!ok) failed.push(cxx);
}

if (failed.length > 0) {
  process.stderr.write(`\nwarnings: the build with ${failed.join(' and ')} has warnings or failed\n`);
  process.exit(1);
}
process.stdout.write('\nwarnings: none with g++ or clang++\n');
