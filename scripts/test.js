#!/usr/bin/env node
'use strict';

// `npm test`: builds and runs the C++ tests (ctest), makes sure the add-on is
// built and current, then runs the JavaScript tests (node --test). Every
// stage runs even when an earlier one failed, so one run shows all failures;
// the exit code is non-zero when any stage failed.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const testBuildDir = 'build-tests';
const addon = path.join(root, 'build', 'Release', 'vorlen_manifests_parser.node');
const failed = [];

function run(stage, command, args, env = process.env) {
  process.stdout.write(`\n== ${stage}: ${command} ${args.join(' ')}\n`);
  const r = spawnSync(command, args, { cwd: root, stdio: 'inherit', env });
  if (r.error) process.stderr.write(`could not run ${command}: ${r.error.message}\n`);
  const ok = !r.error && r.status === 0;
  if (!ok) failed.push(stage);
  return ok;
}

// Newest modification time under the paths that go into the add-on.
function newestSource() {
  let newest = 0;
  const visit = (p) => {
    const st = fs.statSync(p, { throwIfNoEntry: false });
    if (!st) return;
    if (st.isDirectory()) {
      for (const name of fs.readdirSync(p)) visit(path.join(p, name));
    } else {
      newest = Math.max(newest, st.mtimeMs);
    }
  };
  for (const p of ['src', 'CMakeLists.txt']) visit(path.join(root, p));
  return newest;
}

const jobs = String(Math.max(1, os.availableParallelism?.() ?? os.cpus().length));

// C++ core tests.
if (
  run('configure C++ tests', 'cmake', ['--preset', 'tests']) &&
  run('build C++ tests', 'ninja', ['-C', testBuildDir])
) {
  run('C++ tests', 'ctest', ['--test-dir', testBuildDir, '--output-on-failure', '-j', jobs]);
}

// The add-on that the JavaScript tests load: built when missing or older
// than its sources (the build itself is incremental).
const built = fs.statSync(addon, { throwIfNoEntry: false });
if (!built || built.mtimeMs < newestSource()) {
  run('build add-on', process.execPath, [path.join('scripts', 'build.js')]);
}

// A test that hangs fails after this long instead of holding the run: the
// longest today take about 20 s alone and well under a minute on a loaded
// host. Node releases before 20.11 and 21.2 have no such option.
const TEST_TIMEOUT_MS = 5 * 60 * 1000;
function testTimeout() {
  const [major, minor] = process.versions.node.split('.').map(Number);
  const known = major > 21 || (major === 21 && minor >= 2) || (major === 20 && minor >= 11);
  return known ? [`--test-timeout=${TEST_TIMEOUT_MS}`] : [];
}

// JavaScript tests. Node 20 takes no glob, so the files are listed here.
const jsDir = path.join('test', 'js');
const jsFiles = fs
  .readdirSync(path.join(root, jsDir))
  .filter((name) => name.endsWith('.test.js') || name.endsWith('.test.mjs') || name.endsWith('.test.cjs'))
  .sort()
  .map((name) => path.join(jsDir, name));
if (jsFiles.length === 0) {
  process.stderr.write(`no JavaScript tests found in ${jsDir}\n`);
  failed.push('JavaScript tests');
} else {
  // The tests' temporary files go to a folder of their own, removed after
  // the run: a test cut by its time limit leaves its fixtures behind.
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-tests-'));
  // As the system's own: tests whose children drop their rights still reach it.
  fs.chmodSync(scratch, 0o1777);
  const env = { ...process.env, TMPDIR: scratch, TMP: scratch, TEMP: scratch };
  try {
    run('JavaScript tests', process.execPath, [...testTimeout(), '--test', ...jsFiles], env);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true, maxRetries: 5 });
  }
}

if (failed.length > 0) {
  process.stderr.write(`\nnpm test: failed: ${failed.join(', ')}\n`);
  process.exit(1);
}
