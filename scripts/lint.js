#!/usr/bin/env node
'use strict';

// `npm run lint`: the C and C++ under src/, test/, bench/ and fuzz/ must be
// as clang-format 14 (Debian's, the version .clang-format is written for)
// leaves them, and the JavaScript must pass ESLint (eslint.config.js) with
// no warning. Both checks run even when the first fails.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const FORMAT_DIRS = ['src', 'test', 'bench', 'fuzz'];
const FORMAT_VERSION = 14;
const failed = [];

function sources(dir) {
  const out = [];
  const visit = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, entry.name);
      if (entry.isDirectory()) visit(p);
      else if (/\.(c|cc|cpp|h|hpp)$/.test(entry.name)) out.push(path.relative(root, p));
    }
  };
  if (fs.existsSync(path.join(root, dir))) visit(path.join(root, dir));
  return out;
}

// Other versions format some constructs differently, so only the pinned one
// is trusted to judge.
function clangFormat() {
  for (const command of [`clang-format-${FORMAT_VERSION}`, 'clang-format']) {
    const r = spawnSync(command, ['--version'], { encoding: 'utf8' });
    if (r.error || r.status !== 0) continue;
    const m = /version (\d+)\./.exec(r.stdout);
    if (m && Number(m[1]) === FORMAT_VERSION) return command;
    process.stderr.write(`lint: ${command} is ${r.stdout.trim()}; version ${FORMAT_VERSION} is needed\n`);
  }
  return null;
}

const formatter = clangFormat();
if (!formatter) {
  process.stderr.write(`lint: clang-format ${FORMAT_VERSION} not found (on Debian: apt-get install clang-format)\n`);
  failed.push('format');
} else {
  const files = FORMAT_DIRS.flatMap(sources).sort();
  const r = spawnSync(formatter, ['--dry-run', '--Werror', ...files], { cwd: root, encoding: 'utf8' });
  if (r.error || r.status !== 0) {
    const named = [...new Set([...(r.stderr ?? '').matchAll(/^([^\s:]+):\d+:\d+: error/gm)].map((m) => m[1]))];
    process.stderr.write(`lint: not formatted (run ${formatter} -i on them):\n  ${named.join('\n  ') || r.stderr}\n`);
    failed.push('format');
  } else {
    process.stdout.write(`lint: ${files.length} C and C++ files formatted\n`);
  }
}

const eslint = path.join(root, 'node_modules', 'eslint', 'bin', 'eslint.js');
if (!fs.existsSync(eslint)) {
  process.stderr.write('lint: ESLint is not installed; run npm ci\n');
  failed.push('eslint');
} else {
  const r = spawnSync(process.execPath, [eslint, '--max-warnings', '0', '.'], { cwd: root, stdio: 'inherit' });
  if (r.error || r.status !== 0) failed.push('eslint');
  else process.stdout.write('lint: JavaScript passes ESLint\n');
}

if (failed.length > 0) {
  process.stderr.write(`lint: failed: ${failed.join(', ')}\n`);
  process.exit(1);
}
