#!/usr/bin/env node
'use strict';
// npm pack hooks. Before packing: build the add-on (incrementally) and copy
// it to prebuilds/<platform>-<arch>/ so the tarball installs without a
// compiler. After packing (--clean): remove that copy again, so a working
// tree never loads a stale prebuild ahead of its own build/Release.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { addonCandidates } = require('../lib/load.js');

const root = path.join(__dirname, '..');
const [prebuilt, built] = addonCandidates(root);

if (process.argv.includes('--clean')) {
  fs.rmSync(path.dirname(prebuilt), { recursive: true, force: true });
  const folder = path.dirname(path.dirname(prebuilt));
  if (fs.existsSync(folder) && fs.readdirSync(folder).length === 0) fs.rmdirSync(folder);
  process.exit(0);
}

// Build output goes to stderr: `npm pack --json` keeps stdout for its report.
const build = spawnSync(process.execPath, [path.join(__dirname, 'build.js')], {
  cwd: root,
  stdio: ['ignore', process.stderr, process.stderr],
});
if (build.status !== 0) process.exit(build.status ?? 1);
fs.mkdirSync(path.dirname(prebuilt), { recursive: true });
fs.copyFileSync(built, prebuilt);
process.stderr.write(`vorlen-manifests-parser: packed ${path.relative(root, prebuilt)}\n`);
