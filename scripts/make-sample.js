#!/usr/bin/env node
'use strict';

// Regenerates examples/sample.manifest: a small binary manifest with fixed
// content (a few files, some chunks, data version 2), made by the test
// writer so that it never comes from anywhere else.
//   node scripts/make-sample.js [OUT]

const fs = require('node:fs');
const path = require('node:path');
const writer = require('../test/support/writer.js');

const CHUNKS = [
  { guid: '3f2a9c41-07d5-4b8e-a1c6-5e90d2b47f13', hash: 0x9e3779b97f4a7c15n, group: 12, fileSize: 912437 },
  { guid: 'b81e6d20-94af-4c37-8e05-1d7a6c39f2e8', hash: 0x0123456789abcdefn, group: 40, fileSize: 1048576 },
  { guid: '5c0d7e93-2b64-4f1a-9d88-a7e3b16c05d4', hash: 0x00000000deadbeefn, group: 40, fileSize: 377810 },
  { guid: 'e4a7b052-6c19-4d3e-b7f0-8925c1d6ae37', hash: 0x7fffffffffffffffn, group: 97, fileSize: 65536 },
].map((c, i) => ({ ...c, sha: writer.sha1(Buffer.from(`sample chunk ${i}`)).toString('hex'), windowSize: 1048576 }));

const [C0, C1, C2, C3] = CHUNKS.map((c) => c.guid);
const fileSha = (name) => writer.sha1(Buffer.from(`sample file ${name}`)).toString('hex');

const FILES = [
  {
    filename: 'Bin/Skyharbor',
    flags: 4,
    parts: [
      { guid: C0, offset: 0, size: 912437 },
      { guid: C1, offset: 0, size: 524288 },
    ],
    mimeType: 'application/x-executable',
  },
  {
    filename: 'Data/Maps/harbor_01.bin',
    parts: [
      { guid: C1, offset: 524288, size: 524288 },
      { guid: C2, offset: 0, size: 377810 },
    ],
    arrayCount: 1,
    mimeType: 'application/octet-stream',
  },
  { filename: 'Data/Audio/theme.ogg', installTags: ['audio'], parts: [{ guid: C3, offset: 0, size: 65536 }], mimeType: 'audio/ogg' },
  { filename: 'Locale/de/strings.json', installTags: ['lang-de'], parts: [{ guid: C3, offset: 0, size: 0 }], mimeType: 'application/json' },
  { filename: 'Bin/skyharbor-launch', symlinkTarget: 'Skyharbor', parts: [] },
].map((f) => ({ ...f, sha: fileSha(f.filename) }));

const MODEL = {
  meta: {
    dataVersion: 2,
    featureLevel: 18,
    isFileData: false,
    appId: 4412,
    appName: 'Skyharbor',
    buildVersion: '1.8.2-r40517',
    launchExe: 'Bin/Skyharbor',
    launchCommand: '--windowed',
    prereqIds: ['runtime-2022'],
    prereqName: 'Runtime Redistributable',
    prereqPath: 'Prereqs/runtime_setup.exe',
    prereqArgs: '/quiet /norestart',
    buildId: 'k3V9qYm2TfW8xA1c',
  },
  chunkList: { dataVersion: 3, chunks: CHUNKS },
  fileList: { dataVersion: 2, files: FILES },
};

const out = process.argv[2] ?? path.join(__dirname, '..', 'examples', 'sample.manifest');
fs.writeFileSync(out, writer.buildManifest(MODEL));
process.stdout.write(`wrote ${out}\n`);
