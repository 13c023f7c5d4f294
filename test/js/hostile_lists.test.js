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

test('string lists: the bound only where a list reads whole; 140 million entries neither abort nor fill memory', async (t) => {
  const tags = (installTags) => writer.buildManifest({ fileList: { files: [{ filename: 'a', installTags }, { filename: 'b' }] } });
  const ids = (prereqIds) => writer.buildManifest({ meta: { prereqIds } });
  // The list's count, rewritten after the fact: the entries that follow stay
  // as the writer laid them out.
  const recount = (bytes, mark, count) => {
    const b = Buffer.from(bytes);
    b.writeUInt32LE(count, mark);
    return b;
  };
  const tagsAt = (n) => addon.parseManifestBuffer(tags(Array(n).fill('t')));
  const idsAt = (n) => addon.parseManifestBuffer(ids(Array(n).fill('p')));
  assert.equal(tagsAt(10000).fileList.fileManifestList[0].installTags.length, 10000);
  assert.equal(idsAt(10000).meta.prereqIds.length, 10000);
  const bound = 'invalid data: String list count (10001) exceeds the limit of 10000';
  assert.equal(tagsAt(10001).message, bound);
  // Failed metadata leaves the manifest without it, as for any other damage there.
  const noMeta = idsAt(10001);
  assert.deepEqual(Object.keys(noMeta), ['header', 'chunkList', 'fileList']);

  // Counts that the bytes cannot honour fail as any list does, above the
  // bound as below it: with the reader's own message for tags, and by
  // dropping the metadata (not the bound) for prerequisite ids.
  // At data version 0 a file's part count follows its tags, and nothing
  // follows that: a count above the tags present reads the part count as an
  // empty tag, then runs out.
  const tagged = writer.encodeFileList({ dataVersion: 0, files: [{ filename: 'a', installTags: ['t1', 't2'] }] });
  const oneTag = writer.encodeFileList({ dataVersion: 0, files: [{ filename: 'a', installTags: ['t'.repeat(5)] }] });
  for (const count of [3, 10001, 0xffffffff]) {
    await t.test(`a tag count of ${count} over two tags`, () => {
      const got = addon.parseManifestBuffer(writer.buildManifest({
        fileList: { raw: recount(tagged.bytes, tagged.marks.installTags, count) },
      }));
      assert.ok(got instanceof Error);
      assert.equal(got.message, 'I/O: Expected 4 bytes for u32 but got 0 bytes');
    });
  }
  await t.test('a tag count of 20,000 whose second entry is an over-long string', () => {
    const b = recount(oneTag.bytes, oneTag.marks.installTags, 20000);
    // The file's part count, read as the second tag, becomes a length beyond the limit.
    b.writeUInt32LE(0x40000001, oneTag.marks.installTags + 4 + 4 + 5);
    const got = addon.parseManifestBuffer(writer.buildManifest({ fileList: { raw: b } }));
    assert.equal(got.message, 'I/O: String length (1073741825) exceeds maximum allowed size of 1073741824 bytes');
  });
  await t.test('prerequisite-id counts the bytes cannot honour drop the metadata as any damage there', () => {
    for (const count of [3, 10001, 0xffffffff]) {
      // Version 0: the three prerequisite texts end the section.
      const meta = writer.encodeMeta({ dataVersion: 0, prereqIds: ['p1', 'p2'] });
      const got = addon.parseManifestBuffer(writer.buildManifest({
        meta: { raw: recount(meta.bytes, meta.marks.prereqIds, count) },
      }));
      assert.deepEqual(Object.keys(got), ['header', 'chunkList', 'fileList'], `count ${count}`);
    }
  });

  // The JSON text is as large as its list: no bound there.
  const jsonIdsAt = (n) => addon.parseManifestBuffer(Buffer.from(writer.jsonManifest({
    meta: { prereqIds: Array(n).fill('p') }, fileList: { files: [{ filename: 'a' }] },
  }), 'utf8'));
  assert.equal(jsonIdsAt(10001).meta.prereqIds.length, 10001);
  assert.equal(jsonIdsAt(200000).meta.prereqIds.length, 200000);

  const manyTags = fixture('tags.manifest', await large.manyTags(140e6));
  const manyIds = fixture('ids.manifest', await large.manyPrereqIds(140e6));
  for (const route of ['sync', 'async']) {
    await t.test(`140 million install tags, ${route}`, () => {
      const started = process.hrtime.bigint();
      const got = run(['call', route, manyTags], { ceilingMiB: 6144 });
      assertGeneric(got, /^invalid data: String list count \(140000000\) exceeds the limit of 10000$/);
      assert.ok(got.rssMiB < 2500, `RSS ${got.rssMiB} MiB`);
      // Reading through is a pass over the inflated payload, not a crawl.
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      assert.ok(seconds < 60, `${seconds} s`);
    });
    await t.test(`140 million prerequisite ids, ${route}`, () => {
      const got = run(['call', route, manyIds], { ceilingMiB: 6144 });
      assert.deepEqual(got.keys, ['header', 'chunkList', 'fileList']);
      assert.ok(got.rssMiB < 2500, `RSS ${got.rssMiB} MiB`);
    });
  }
});

// Bun's engine has no --max-old-space-size: the child's heap is not bounded.
const noHeapFlag = process.versions.bun !== undefined && 'needs a child whose heap --max-old-space-size bounds';

test('results beyond the heap are refused with an Error; below it they parse', { skip: noHeapFlag }, async (t) => {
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
