#!/usr/bin/env node
'use strict';
// npm install hook: a prebuilt add-on shipped for this platform is used when
// it loads in this Node; otherwise the add-on is built from source.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { addonCandidates } = require('../lib/load.js');

const root = path.join(__dirname, '..');
const [prebuilt] = addonCandidates(root);

function say(text) {
  process.stdout.write(`vorlen-manifests-parser: ${text}\n`);
}

// Tried in a child process so that a binary for another ABI or a broken
// file cannot take the installer down with it.
function loads(file) {
  const res = spawnSync(process.execPath, ['-e', 'require(process.argv[1])', file], { encoding: 'utf8' });
  if (res.status === 0) return { ok: true };
  const why = (res.stderr || '').split('\n').find((l) => /Error|error:/.test(l)) || `exit ${res.status}`;
  return { ok: false, why: why.trim() };
}

if (fs.existsSync(path.join(root, '.git'))) {
  // A working tree builds its own sources. A prebuild there can only be left
  // over from an interrupted `npm pack`, and would load ahead of the build.
  if (fs.existsSync(prebuilt)) {
    fs.rmSync(path.dirname(prebuilt), { recursive: true, force: true });
    say(`removed the leftover ${path.relative(root, path.dirname(prebuilt))}/`);
  }
  say('building from source (git working tree)');
} else if (fs.existsSync(prebuilt)) {
  const probe = loads(prebuilt);
  if (probe.ok) {
    say(`using the prebuilt add-on ${path.relative(root, prebuilt)}`);
    process.exit(0);
  }
  say(`the prebuilt add-on ${path.relative(root, prebuilt)} does not load (${probe.why}); building from source`);
} else {
  say(`no prebuilt add-on for ${process.platform}-${process.arch}; building from source`);
}
const build = spawnSync(process.execPath, [path.join(__dirname, 'build.js')], { cwd: root, stdio: 'inherit' });
process.exit(build.status ?? 1);
