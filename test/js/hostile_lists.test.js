'use strict';

// Lists and texts beyond what the host can hold and results beyond the heap:
// refused with an Error, never an abort. The large cases run in child
// processes under a memory ceiling.

const test = require('node:test');
const assert = require('node:assert/strict');

const writer = require('../support/writer.js');
const large = require('../support/large_manifests.js');
const { addonPath, tempDir, run, assertGeneric } = require('./fixtures/hostile-run.js');

const addon = require(addonPath);
const { fixture } = tempDir(test);

test('string lists: 10,000 elements parse, more are refused, 140 million neither abort nor fill memory', async (t) => {
  const tagsAt = (n) => addon.parseManifestBuffer(writer.buildManifest({
    fileList: { files: [{ filename: 'a', installTags: Array(n).fill('t') }] },
  }));
  const idsAt = (n) => addon.parseManifestBuffer(writer.buildManifest({ meta: { prereqIds: Array(n).fill('p') } }));
  assert.equal(tagsAt(10000).fileList.fileManifestList[0].installTags.length, 10000);
  const over = tagsAt(10001);
  assert.ok(over instanceof Error);
  assert.equal(over.message, 'invalid data: String list count (10001) exceeds the limit of 10000');
  assert.equal(idsAt(10000).meta.prereqIds.length, 10000);
  // Failed metadata leaves the manifest without it, as for any other damage there.
  const noMeta = idsAt(10001);
  assert.equal('meta' in noMeta, false);
  assert.ok(noMeta.fileList);
  // The JSON encoding has the same bound; there any failure fails the parse.
  const jsonIdsAt = (n) => addon.parseManifestBuffer(Buffer.from(writer.jsonManifest({
    meta: { prereqIds: Array(n).fill('p') }, fileList: { files: [{ filename: 'a' }] },
  }), 'utf8'));
  assert.equal(jsonIdsAt(10000).meta.prereqIds.length, 10000);
  const jsonOver = jsonIdsAt(10001);
  assert.ok(jsonOver instanceof Error);
  assert.match(jsonOver.message, /^invalid data: JSON parsing error: PrereqIds holds more than 10000 entries at line /);

  const tags = fixture('tags.manifest', await large.manyTags(140e6));
  const ids = fixture('ids.manifest', await large.manyPrereqIds(140e6));
  for (const route of ['sync', 'async']) {
    await t.test(`140 million install tags, ${route}`, () => {
      const got = run(['call', route, tags], { ceilingMiB: 6144 });
      assertGeneric(got, /^invalid data: String list count \(140000000\) exceeds the limit of 10000$/);
      assert.ok(got.rssMiB < 2500, `RSS ${got.rssMiB} MiB`);
    });
    await t.test(`140 million prerequisite ids, ${route}`, () => {
      const got = run(['call', route, ids], { ceilingMiB: 6144 });
      assert.deepEqual(got.keys, ['header', 'chunkList', 'fileList']);
    });
  }
});

test('results beyond the heap are refused with an Error; below it they parse', async (t) => {
  const heap = ['--max-old-space-size=256'];
  const name = fixture('name.manifest', await large.longFileName(520e6));
  const parts = fixture('parts.manifest', await large.manyParts(300, 10000));
  const fewer = fixture('fewer-parts.manifest', await large.manyParts(20, 10000));
  for (const route of ['sync', 'async', 'buffer']) {
    await t.test(`one 520-million-letter file name, ${route}`, () => {
      assertGeneric(run(['call', route, name], { flags: heap }), /too large for the JavaScript heap/);
    });
    await t.test(`3,000,000 parts each with its chunk, ${route}`, () => {
      assertGeneric(run(['call', route, parts], { flags: heap }), /too large for the JavaScript heap/);
    });
  }
  await t.test('200,000 parts fit', () => {
    assert.equal(run(['call', 'async', fewer], { flags: heap }).files, 20);
  });
});
