'use strict';

// The conversion boundary with awkward input: texts of every awkward kind in
// numbers larger than one batch of strings, and Buffer views that do not
// start at the beginning of their memory. VMP_ADDON may name a built add-on
// to load instead of the package's own.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const addon = require(process.env.VMP_ADDON || path.resolve(__dirname, '..', '..'));
const writer = require('../support/writer.js');

// Raw UTF-8 pieces: valid multi-byte and astral characters, NUL, and damaged
// sequences that must each arrive as U+FFFD (maximal subparts).
const PIECES = [
  Buffer.from('a'),
  Buffer.from('\u00e9'),
  Buffer.from('\u20ac'),
  Buffer.from('\u{1F600}'),
  Buffer.from([0x00]),
  Buffer.from([0xff]),
  Buffer.from([0xe2, 0x82]),
  Buffer.from([0xed, 0xa0, 0x80]),
  Buffer.from([0xf0, 0x9f, 0x98]),
];

test('texts with NUL, astral characters and damaged UTF-8 keep their place across many strings', () => {
  let seed = 7;
  const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 2 ** 32;
  const text = () =>
    Buffer.concat(Array.from({ length: Math.floor(next() * 6) }, () => PIECES[Math.floor(next() * PIECES.length)]));
  const guid = (i) => `${i.toString(16).padStart(8, '0')}-0000-0000-0000-000000000000`;
  const chunks = Array.from({ length: 700 }, (_, i) => ({ guid: guid(i), hash: BigInt(i) * 0x1234567n, fileSize: i }));
  const files = Array.from({ length: 1500 }, (_, i) => ({
    filename: text(),
    symlinkTarget: text(),
    installTags: [text(), text()],
    mimeType: text(),
    flags: i & 0xff,
    parts: [{ guid: guid(i % 700), offset: i, size: i * 3 }],
  }));
  const model = { meta: { appName: text(), prereqIds: Array.from({ length: 600 }, text) }, chunkList: { chunks }, fileList: { files } };

  const result = addon.parseManifestBuffer(writer.buildManifest(model));
  assert.ok(!(result instanceof Error), result.message);
  assert.deepStrictEqual(result, writer.expectedResult(model));
});

test('a Buffer view into larger memory parses exactly the bytes of the view', () => {
  const model = { meta: { appName: 'view' }, chunkList: { chunks: [] }, fileList: { files: [] } };
  const manifest = writer.buildManifest(model);
  const expected = writer.expectedResult(model);
  // Bytes before the view would make the magic number wrong; bytes after it
  // would be trailing data the header does not cover.
  const backing = Buffer.concat([Buffer.from('JUNKJUNK'), manifest, Buffer.from('TAIL')]);
  const views = [
    ['Buffer.subarray', backing.subarray(8, 8 + manifest.length)],
    ['Uint8Array at an offset', new Uint8Array(backing.buffer, backing.byteOffset + 8, manifest.length)],
  ];
  for (const [name, view] of views) {
    const result = addon.parseManifestBuffer(view);
    assert.ok(!(result instanceof Error), `${name}: ${result.message}`);
    assert.deepStrictEqual(result, expected, name);
  }
  // A view that ends one byte early is a different, shorter input.
  const short = addon.parseManifestBuffer(backing.subarray(8, 8 + manifest.length - 1));
  assert.ok(short instanceof Error);
  assert.equal(short.message, 'invalid data: payload out of bounds');
});
