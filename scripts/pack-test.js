#!/usr/bin/env node
'use strict';
// Packs the package and installs the tarball the way a user would, offline:
//   1. with no compiler, CMake or make on PATH (only node and npm): the
//      prebuilt add-on in the tarball is used and loads;
//   2. with the prebuilt add-on replaced by a file that does not load: the
//      install builds from source (normal PATH) and the loader falls back;
//   3. that same tarball with no compiler on PATH: the install fails and says
//      what is missing.
// Prints one line per check and "N passed, N failed".

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');
const PKG = require(path.join(ROOT, 'package.json')).name;
const TAG = `${process.platform}-${process.arch}`;
const PREBUILT = `prebuilds/${TAG}/vorlen_manifests_parser.node`;
const SAMPLE = path.join(ROOT, 'examples', 'sample.manifest');
const TOOLS_THAT_BUILD = ['cmake', 'c++', 'g++', 'gcc', 'cc', 'clang++', 'make', 'ninja'];
const MUST_SHIP = [
  'package.json',
  'index.js',
  'index.mjs',
  'index.d.ts',
  'index.d.mts',
  'lib/load.js',
  'bin/vorlen-manifest.js',
  'scripts/install.js',
  'scripts/build.js',
  'CMakeLists.txt',
  'src/lib.cpp',
  PREBUILT,
];

let passed = 0;
let failed = 0;
function check(name, fn) {
  try {
    const detail = fn();
    passed += 1;
    process.stdout.write(`ok   ${name}${detail ? ` (${detail})` : ''}\n`);
    return true;
  } catch (err) {
    failed += 1;
    process.stdout.write(`FAIL ${name}\n${String(err.message).replace(/^/gm, '     ')}\n`);
    return false;
  }
}

function run(command, args, options = {}) {
  const res = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (res.error) throw new Error(`${command} ${args.join(' ')}: ${res.error.message}`);
  return res;
}

function runOk(command, args, options) {
  const res = run(command, args, options);
  if (res.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} exited ${res.status}\n${tail(res.stdout)}\n${tail(res.stderr)}`);
  }
  return res;
}

function tail(text, lines = 15) {
  return (text || '').trim().split('\n').slice(-lines).join('\n');
}

/** A folder holding only `node` and `npm`, for a PATH on which nothing can compile. */
function bareToolsDir(work) {
  const dir = path.join(work, 'bare-bin');
  fs.mkdirSync(dir);
  fs.symlinkSync(process.execPath, path.join(dir, 'node'));
  const npmPath = run('sh', ['-c', 'command -v npm']).stdout.trim();
  if (!npmPath) throw new Error('npm not found on PATH');
  fs.symlinkSync(fs.realpathSync(npmPath), path.join(dir, 'npm'));
  return dir;
}

function envWithPath(dir) {
  return { ...process.env, PATH: dir, npm_config_update_notifier: 'false' };
}

function freshProject(work, name) {
  const dir = path.join(work, name);
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: `pack-test-${name}`, private: true }));
  return dir;
}

function npmInstall(project, tarball, env) {
  // The shell by absolute path, for us and for npm's install script: the bare
  // PATH holds nothing but node and npm.
  const args = 'install --offline --no-audit --no-fund --foreground-scripts --script-shell=/bin/sh';
  return run('/bin/sh', ['-c', `npm ${args} "$0"`, tarball], {
    cwd: project,
    env,
  });
}

/** Loads the installed package in every way a user does; returns the app name of the sample. */
function useInstalled(project, env) {
  const cjs = runOk(
    process.execPath,
    ['-e', `const m = require(${JSON.stringify(PKG)}); const r = m.parseManifestSync(process.argv[1]);
      if (r instanceof Error) throw r; console.log(Object.keys(m).join(), r.fileList.count);`, SAMPLE],
    { cwd: project, env },
  ).stdout.trim();
  const esm = runOk(
    process.execPath,
    ['--input-type=module', '-e', `import { parseManifestBuffer } from ${JSON.stringify(PKG)};
      import { readFileSync } from 'node:fs';
      const r = parseManifestBuffer(readFileSync(process.argv[1])); if (r instanceof Error) throw r;
      console.log(r.fileList.count);`, SAMPLE],
    { cwd: project, env },
  ).stdout.trim();
  if (esm !== cjs.split(' ')[1]) throw new Error(`ESM saw ${esm} files, CommonJS ${cjs}`);
  const cli = runOk(path.join(project, 'node_modules', '.bin', 'vorlen-manifest'), ['info', SAMPLE], { cwd: project, env });
  if (!/^Files\s+\d/m.test(cli.stdout)) throw new Error(`unexpected CLI output:\n${cli.stdout}`);
  return `exports ${cjs.split(' ')[0]}; ${esm} files via require, import and the CLI`;
}

function main() {
  if (!fs.existsSync(SAMPLE)) throw new Error(`${SAMPLE} is missing`);
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-pack-'));
  const keep = process.argv.includes('--keep');
  try {
    const dist = path.join(work, 'dist');
    fs.mkdirSync(dist);
    let tarball;
    if (!check('npm pack', () => {
      runOk('npm', ['pack', '--pack-destination', dist, '--loglevel=error'], { cwd: ROOT });
      const [file] = fs.readdirSync(dist).filter((f) => f.endsWith('.tgz'));
      if (!file) throw new Error('no tarball was written');
      tarball = path.join(dist, file);
      return `${file}, ${(fs.statSync(tarball).size / 1024).toFixed(0)} KiB`;
    })) return;

    check('tarball contents', () => {
      const files = new Set(runOk('tar', ['-tzf', tarball]).stdout.split('\n').filter(Boolean).map((f) => f.replace(/^package\//, '')));
      const missing = MUST_SHIP.filter((f) => !files.has(f));
      if (missing.length) throw new Error(`missing from the tarball: ${missing.join(', ')}`);
      const stray = [...files].filter((f) => /^(test|build|\.hosts|node_modules|bench|fuzz)\//.test(f));
      if (stray.length) throw new Error(`should not ship: ${stray.slice(0, 10).join(', ')}`);
      if (fs.existsSync(path.join(ROOT, PREBUILT))) throw new Error(`${PREBUILT} was left in the working tree`);
      return `${files.size} files, ${PREBUILT} among them`;
    });

    const bare = bareToolsDir(work);
    check('bare PATH has no build tools', () => {
      const found = TOOLS_THAT_BUILD.filter((t) => run('/bin/sh', ['-c', `command -v ${t}`], { env: envWithPath(bare) }).status === 0);
      if (found.length) throw new Error(`found on the bare PATH: ${found.join(', ')}`);
      return `PATH=${bare}`;
    });

    const a = freshProject(work, 'prebuilt');
    check('install without a compiler uses the prebuilt add-on', () => {
      const res = npmInstall(a, tarball, envWithPath(bare));
      if (res.status !== 0) throw new Error(`npm install exited ${res.status}\n${tail(res.stdout)}\n${tail(res.stderr)}`);
      const installed = path.join(a, 'node_modules', PKG);
      if (fs.existsSync(path.join(installed, 'build'))) throw new Error('a build/ folder appeared: it compiled');
      if (!/using the prebuilt add-on/.test(res.stdout + res.stderr)) throw new Error(`install output:\n${tail(res.stdout)}`);
      return 'no build/ folder';
    });
    check('installed package loads without a compiler', () => useInstalled(a, envWithPath(bare)));

    // Same tarball, but its prebuilt binary cannot load here.
    const mismatched = path.join(work, 'mismatched');
    fs.mkdirSync(mismatched);
    runOk('tar', ['-xzf', tarball, '-C', mismatched]);
    fs.writeFileSync(path.join(mismatched, 'package', PREBUILT), 'not a shared object\n');
    const badTarball = path.join(dist, 'mismatched.tgz');
    runOk('tar', ['-czf', badTarball, '-C', mismatched, 'package']);

    const b = freshProject(work, 'source');
    check('install with an unusable prebuild builds from source', () => {
      const res = npmInstall(b, badTarball, process.env);
      if (res.status !== 0) throw new Error(`npm install exited ${res.status}\n${tail(res.stdout)}\n${tail(res.stderr)}`);
      const built = path.join(b, 'node_modules', PKG, 'build', 'Release', 'vorlen_manifests_parser.node');
      if (!fs.existsSync(built)) throw new Error(`${built} was not built`);
      if (!/building from source/.test(res.stdout + res.stderr)) throw new Error(`install output:\n${tail(res.stdout)}`);
      return 'build/Release/vorlen_manifests_parser.node built';
    });
    check('source-built package loads past the unusable prebuild', () => useInstalled(b, process.env));

    const c = freshProject(work, 'nocompiler');
    check('install with an unusable prebuild and no compiler fails and says why', () => {
      const res = npmInstall(c, badTarball, envWithPath(bare));
      if (res.status === 0) throw new Error('npm install succeeded without a usable add-on or compiler');
      if (!/cmake not found/.test(res.stdout + res.stderr)) throw new Error(`install output:\n${tail(res.stdout)}\n${tail(res.stderr)}`);
      return 'reports "cmake not found"';
    });
  } finally {
    if (keep) process.stdout.write(`kept ${work}\n`);
    else fs.rmSync(work, { recursive: true, force: true });
  }
}

try {
  main();
} catch (err) {
  failed += 1;
  process.stdout.write(`FAIL ${err.message}\n`);
}
process.stdout.write(`pack-test: ${passed} passed, ${failed} failed\n`);
process.exitCode = failed ? 1 : 0;
