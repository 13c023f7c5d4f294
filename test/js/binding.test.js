'use strict';

// The object tree the synchronous exports return: every record's keys in
// order, absent optional keys truly absent, value kinds (signed, unsigned,
// 64-bit, texts with NUL), one distinct chunk object per part, and the
// sync and Buffer routes agreeing.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addon = require(path.resolve(__dirname, '..', '..'));
const writer = require('../support/writer.js');
const { schema, keysOf, completed } = require('../support/columns.js');

const A = '00112233-4455-6677-8899-aabbccddeeff';
const B = 'ffeeddcc-bbaa-9988-7766-554433221100';
const SHA_A = 'ab'.repeat(20);
const SHA_B = '0102030405060708090a0b0c0d0e0f1011121314';
const FILE_SHA = 'fe'.repeat(20);

// Every record's keys in the schema's order.
const KEYS = { top: keysOf(schema.root), ...Object.fromEntries(Object.keys(schema.records).map((r) => [r, keysOf(r)])) };

// Keys in order, at every level of the tree; `chunkLookup` is compared as a set
// because the order of its keys is not part of the contract.
function assertKeyOrder(result) {
  const without = (keys, absent) => keys.filter((k) => !absent.includes(k));
  assert.deepEqual(Object.keys(result), without(KEYS.top, KEYS.top.filter((k) => !(k in result))));
  assert.deepEqual(Object.keys(result.header), KEYS.header);
  if (result.meta) {
    assert.deepEqual(Object.keys(result.meta), without(KEYS.meta, 'buildId' in result.meta ? [] : ['buildId']));
  }
  assert.deepEqual(Object.keys(result.chunkList), KEYS.chunkList);
  for (const c of result.chunkList.elements) assert.deepEqual(Object.keys(c), KEYS.chunk);
  assert.deepEqual(Object.keys(result.fileList), KEYS.fileList);
  for (const f of result.fileList.fileManifestList) {
    assert.deepEqual(Object.keys(f), KEYS.file);
    for (const p of f.chunkParts) {
      assert.deepEqual(Object.keys(p), without(KEYS.part, 'chunk' in p ? [] : ['chunk']));
      if (p.chunk) assert.deepEqual(Object.keys(p.chunk), KEYS.chunk);
    }
  }
}

function parse(bytes) {
  const result = addon.parseManifestBuffer(bytes);
  assert.ok(!(result instanceof Error), `parse failed: ${result.message}`);
  return result;
}

const fullModel = {
  header: { version: 21 },
  meta: {
    dataVersion: 1,
    featureLevel: -5,
    isFileData: true,
    appId: -1,
    appName: 'Vorlen Demo',
    buildVersion: '1.2.3-CL-456',
    launchExe: 'bin/demo.exe',
    launchCommand: '-windowed',
    prereqIds: ['p1', 'p2'],
    prereqName: 'Runtime',
    prereqPath: 'redist/setup.exe',
    prereqArgs: '/quiet',
    buildId: 'build-42',
  },
  chunkList: {
    dataVersion: 3,
    chunks: [
      { guid: A, hash: 1n, sha: SHA_A, group: 7, windowSize: 1048576, fileSize: 0xffffffffffffffffn },
      { guid: B, hash: 0xfedcba9876543210n, sha: SHA_B, group: 255, windowSize: 0xffffffff, fileSize: 0 },
    ],
  },
  fileList: {
    dataVersion: 2,
    files: [
      {
        filename: 'dir/a\u0000b.bin',
        sha: FILE_SHA,
        flags: 0x81,
        installTags: ['x', 'y'],
        parts: [
          { guid: A, offset: 0, size: 100 },
          { guid: B, offset: 5, size: 50 },
          { guid: A, offset: 100, size: 0xffffffff },
        ],
        arrayCount: 1,
        mimeType: 'application/octet-stream',
      },
      { filename: '\u00e9/\u00fcn\u00ef.txt', symlinkTarget: 'target', parts: [] },
    ],
  },
};

const chunkA = {
  guid: A,
  hash: '0000000000000001',
  shaHash: SHA_A,
  group: 7,
  windowSize: 1048576,
  fileSize: '18446744073709551615',
};
const chunkB = {
  guid: B,
  hash: 'fedcba9876543210',
  shaHash: SHA_B,
  group: 255,
  windowSize: 4294967295,
  fileSize: '0',
};

test('a full binary manifest gives every record with its values and key order', () => {
  const file = writer.buildManifest(fullModel);
  const result = parse(file);
  assertKeyOrder(result);
  // The sizes and the digest that only the writer's encoding knows.
  const written = writer.expectedResult(fullModel);

  const payloadLength = written.header.dataSizeUncompressed;
  assert.ok(payloadLength > file.length - 41, 'the payload is stored compressed');
  assert.match(written.header.sha1Hash, /^[0-9a-f]{40}$/);
  // Each record as written here, with any field it does not name as the
  // writer's model expects it.
  const whole = (record, from, hand) => completed(hand, { record, from });
  assert.deepEqual(result.header, whole('header', written.header, {
    headerSize: 41,
    dataSizeUncompressed: payloadLength,
    dataSizeCompressed: file.length - 41,
    sha1Hash: written.header.sha1Hash,
    storedAs: 1,
    version: 21,
    guid: '',
    rollingHash: 0,
    hashType: 0,
  }));

  assert.ok(written.meta.dataSize > 0);
  assert.deepEqual(result.meta, whole('meta', written.meta, {
    dataSize: written.meta.dataSize,
    dataVersion: 1,
    featureLevel: -5,
    isFileData: true,
    appId: -1,
    appName: 'Vorlen Demo',
    buildVersion: '1.2.3-CL-456',
    launchExe: 'bin/demo.exe',
    launchCommand: '-windowed',
    prereqIds: ['p1', 'p2'],
    prereqName: 'Runtime',
    prereqPath: 'redist/setup.exe',
    prereqArgs: '/quiet',
    buildId: 'build-42',
  }));

  assert.ok(written.chunkList.dataSize > 0);
  assert.deepEqual(result.chunkList, whole('chunkList', written.chunkList, {
    dataSize: written.chunkList.dataSize,
    dataVersion: 3,
    count: 2,
    elements: [chunkA, chunkB],
    chunkLookup: { [A]: 0, [B]: 1 },
  }));

  assert.deepEqual(result.fileList.fileManifestList, [
    {
      filename: 'dir/a\u0000b.bin',
      symlinkTarget: '',
      shaHash: FILE_SHA,
      fileMetaFlags: 0x81,
      installTags: ['x', 'y'],
      chunkParts: [
        { dataSize: 28, parentGuid: A, offset: 0, size: 100, chunk: chunkA },
        { dataSize: 28, parentGuid: B, offset: 5, size: 50, chunk: chunkB },
        { dataSize: 28, parentGuid: A, offset: 100, size: 4294967295, chunk: chunkA },
      ],
      // Beyond 32 bits: 100 + 50 + 0xffffffff.
      fileSize: 4294967445,
      mimeType: 'application/octet-stream',
    },
    {
      filename: '\u00e9/\u00fcn\u00ef.txt',
      symlinkTarget: 'target',
      shaHash: '0'.repeat(40),
      fileMetaFlags: 0,
      installTags: [],
      chunkParts: [],
      fileSize: 0,
      mimeType: '',
    },
  ].map((f, i) => whole('file', written.fileList.fileManifestList[i], f)));
  assert.equal(result.fileList.dataSize, written.fileList.dataSize);
  assert.equal(result.fileList.dataVersion, 2);
  assert.equal(result.fileList.count, 2);
});

test('a NUL inside a text arrives as U+0000 and nothing is cut', () => {
  const name = parse(writer.buildManifest(fullModel)).fileList.fileManifestList[0].filename;
  assert.equal(name.length, 'dir/a\u0000b.bin'.length);
  assert.equal(name.charCodeAt(5), 0);
  assert.equal(name.slice(6), 'b.bin');
});

test('optional keys are absent, not null or undefined', async (t) => {
  await t.test('metadata of data version 0 has no buildId', () => {
    const result = parse(writer.buildManifest({ meta: { dataVersion: 0 } }));
    assertKeyOrder(result);
    assert.equal('buildId' in result.meta, false);
    assert.equal(Object.keys(result.meta).length, KEYS.meta.length - 1);
  });

  await t.test('a metadata section that fails leaves no meta key', () => {
    // Declared size 0 fails the size check; the chunk list follows at offset 4.
    const payload = Buffer.concat([
      Buffer.alloc(4),
      writer.encodeChunkList({ chunks: [{ guid: A }] }).bytes,
      writer.encodeFileList({ files: [{ filename: 'f', parts: [{ guid: A, size: 3 }] }] }).bytes,
    ]);
    const result = parse(writer.buildManifest({ container: { payload } }));
    assert.deepEqual(Object.keys(result), ['header', 'chunkList', 'fileList']);
    assert.equal('meta' in result, false);
    assert.equal(result.fileList.fileManifestList[0].fileSize, 3);
  });

  await t.test('empty lists are empty arrays', () => {
    const result = parse(writer.buildManifest({ chunkList: { chunks: [] }, fileList: { files: [] } }));
    assertKeyOrder(result);
    assert.deepEqual(result.chunkList.elements, []);
    assert.deepEqual(result.chunkList.chunkLookup, {});
    assert.deepEqual(result.fileList.fileManifestList, []);
    assert.deepEqual(result.meta.prereqIds, []);
  });

  await t.test('parts from a JSON manifest carry no chunk key', () => {
    const model = {
      meta: { appName: 'J' },
      fileList: { files: [{ filename: 'j.bin', parts: [{ guid: A, offset: 1, size: 2 }] }] },
    };
    const result = parse(writer.jsonManifest(model));
    assertKeyOrder(result);
    const [part] = result.fileList.fileManifestList[0].chunkParts;
    assert.deepEqual(Object.keys(part), ['dataSize', 'parentGuid', 'offset', 'size']);
    assert.equal('chunk' in part, false);
    assert.equal('buildId' in result.meta, false);
  });
});

test('every part gets its own chunk object', () => {
  const result = parse(writer.buildManifest(fullModel));
  const [first, , third] = result.fileList.fileManifestList[0].chunkParts;
  const listed = result.chunkList.elements[0];
  assert.notEqual(first.chunk, third.chunk);
  assert.notEqual(first.chunk, listed);
  assert.deepEqual(first.chunk, third.chunk);
  first.chunk.group = 99;
  assert.equal(third.chunk.group, 7);
  assert.equal(listed.group, 7);
});

test('chunkLookup holds each GUID once, at the index of its last entry', () => {
  const chunks = [{ guid: A, group: 1 }, { guid: B, group: 2 }, { guid: A, group: 3 }];
  const result = parse(
    writer.buildManifest({
      chunkList: { chunks },
      fileList: { files: [{ filename: 'f', parts: [{ guid: A, size: 1 }] }] },
    }),
  );
  const lookup = result.chunkList.chunkLookup;
  assert.deepEqual(Object.keys(lookup).sort(), [A, B].sort());
  assert.equal(lookup[A], 2);
  assert.equal(lookup[B], 1);
  assert.equal(result.chunkList.elements.length, 3);
  // A part resolves to the entry the lookup names.
  assert.equal(result.fileList.fileManifestList[0].chunkParts[0].chunk.group, 3);
});

test('numbers keep their signedness and width', async (t) => {
  await t.test('signed 32-bit header fields stay negative', () => {
    // Stored payload: only the uncompressed size bounds it, so the compressed one is free.
    const result = parse(
      writer.buildManifest({ container: { storage: 'stored' }, header: { sizeCompressed: -1, version: -7 } }),
    );
    assert.equal(result.header.dataSizeCompressed, -1);
    assert.equal(result.header.version, -7);
    assert.equal(result.header.storedAs, 0);
  });

  await t.test('all eight stored-as bits show, zero-extended', () => {
    const result = parse(writer.buildManifest({ container: { storage: 'stored' }, header: { storedAs: 0xfc } }));
    assert.equal(result.header.storedAs, 252);
  });

  await t.test('fileSize sums 10,000 parts of 2^32-1 exactly', () => {
    const parts = Array.from({ length: 10000 }, () => ({ guid: A, size: 0xffffffff }));
    const result = parse(
      writer.buildManifest({ chunkList: { chunks: [{ guid: A }] }, fileList: { files: [{ filename: 'big', parts }] } }),
    );
    const [big] = result.fileList.fileManifestList;
    assert.equal(big.chunkParts.length, 10000);
    assert.equal(big.fileSize, 42949672950000);
  });

  await t.test('unsigned 32-bit values above 2^31 stay positive', () => {
    const result = parse(
      writer.buildManifest({
        chunkList: { chunks: [{ guid: A, windowSize: 0x80000000 }] },
        fileList: { files: [{ filename: 'f', parts: [{ guid: A, dataSize: 0xfffffffe, offset: 0x80000001 }] }] },
      }),
    );
    assert.equal(result.chunkList.elements[0].windowSize, 2147483648);
    const [part] = result.fileList.fileManifestList[0].chunkParts;
    assert.equal(part.dataSize, 4294967294);
    assert.equal(part.offset, 2147483649);
  });
});

test('parseManifestSync and parseManifestBuffer give the same tree', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-binding-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'full.manifest');
  const bytes = writer.buildManifest(fullModel);
  fs.writeFileSync(file, bytes);
  const fromFile = addon.parseManifestSync(file);
  assertKeyOrder(fromFile);
  assert.deepEqual(fromFile, parse(bytes));
});

test('changing the Buffer after the call changes nothing in the result', () => {
  const bytes = writer.buildManifest(fullModel);
  const pristine = Buffer.from(bytes);
  const result = parse(bytes);
  bytes.fill(0);
  assert.deepEqual(result, parse(pristine));
  // The caller's buffer is never written by the parse either.
  const again = Buffer.from(pristine);
  parse(again);
  assert.ok(again.equals(pristine));
});

test('bytes that do not parse are returned as Error objects', async (t) => {
  const good = writer.buildManifest(fullModel);
  const cases = [
    ['empty input', Buffer.alloc(0), 'I/O: Expected 4 bytes for u32 but got 0 bytes'],
    ['magic in the wrong byte order', Buffer.from([0x44, 0xbe, 0xc0, 0x0c, 0, 0, 0, 0]), 'invalid data: invalid manifest magic number'],
    ['payload cut short', good.subarray(0, good.length - 10), 'invalid data: payload out of bounds'],
    ['encrypted payload', writer.buildManifest({ header: { storedAs: 3 } }), 'encrypted manifests are not supported'],
  ];
  for (const [label, bytes, message] of cases) {
    await t.test(label, () => {
      const result = addon.parseManifestBuffer(bytes);
      assert.ok(result instanceof Error);
      assert.equal(result.code, 'GenericFailure');
      assert.equal(result.message, message);
    });
  }
});
