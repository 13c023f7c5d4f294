#!/usr/bin/env node
'use strict';

// Prints a short summary of one manifest file.
//   node examples/summary.js FILE

const { parseManifestSync } = require('..');

const file = process.argv[2];
if (!file) {
  process.stderr.write('usage: node examples/summary.js FILE\n');
  process.exit(2);
}

const manifest = parseManifestSync(file);
if (manifest instanceof Error) {
  process.stderr.write(`${file}: ${manifest.message}\n`);
  process.exit(1);
}

const files = manifest.fileList.fileManifestList;
const totalSize = files.reduce((sum, f) => sum + f.fileSize, 0);
const lines = [
  `app:      ${manifest.meta ? `${manifest.meta.appName} (id ${manifest.meta.appId})` : '(no metadata)'}`,
  `build:    ${manifest.meta ? manifest.meta.buildVersion : '(no metadata)'}`,
  `files:    ${files.length}`,
  `chunks:   ${manifest.chunkList.count}`,
  `size:     ${totalSize} bytes`,
];
process.stdout.write(`${lines.join('\n')}\n`);
