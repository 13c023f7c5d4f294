'use strict';
// Part lists and tag lists of every length, short and long, come out as the
// writer model says, through the buffer and the async route.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addon = require('../../index.js');
const writer = require('../support/writer.js');

// One file for every pair of part count (0 to 7) and tag count (0 to 3).
function listModel() {
  const m = writer.randomModel(77, { files: 0, chunks: 3 });
  const chunks = m.chunkList.chunks;
  const tags = ['lang-de', 'hd', 'lang-de', 'optional'];
  for (let parts = 0; parts <= 7; parts++) {
    for (let tagCount = 0; tagCount <= 3; tagCount++) {
      m.fileList.files.push({
        filename: `dir/f${parts}_${tagCount}`,
        sha: Buffer.alloc(20, parts * 16 + tagCount),
        installTags: tags.slice(0, tagCount),
        parts: Array.from({ length: parts }, (_, k) => ({
          guid: chunks[(k + parts) % chunks.length].guid,
          offset: k,
          size: 100 + k,
        })),
      });
    }
  }
  return m;
}

test('part and tag lists of every length', async () => {
  const m = listModel();
  const bytes = writer.buildManifest(m);
  const expected = writer.expectedResult(m);
  const got = addon.parseManifestBuffer(bytes);
  assert.deepStrictEqual(got, expected);

  const files = got.fileList.fileManifestList;
  assert.deepEqual(files.map((f) => f.chunkParts.length), files.map((_, i) => i >> 2));
  assert.deepEqual(files.map((f) => f.installTags.length), files.map((_, i) => i & 3));
  // Every copy of a chunk is its own object.
  const seven = files[7 * 4].chunkParts;
  assert.notEqual(seven[0].chunk, seven[3].chunk);
  assert.notEqual(seven[0].chunk, got.chunkList.elements[got.chunkList.chunkLookup[seven[0].parentGuid]]);

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-lists-'));
  try {
    const file = path.join(dir, 'lists.manifest');
    fs.writeFileSync(file, bytes);
    assert.deepStrictEqual(await addon.parseManifestAsync(file), expected);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
