'use strict';

// Binary manifests end to end through the exports: valid manifests of every
// storage form and data version equal what the writer says they hold; damaged
// ones come back as Error objects with their exact texts; the damage that the
// parser absorbs leaves exactly the documented traces.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addon = require(path.resolve(__dirname, '..', '..'));
const writer = require('../support/writer.js');
const { schema, keysOf } = require('../support/columns.js');

// Distinct bytes in every position, so a swapped or regrouped GUID shows.
const G0 = '00010203-0405-0607-0809-0a0b0c0d0e0f';
const G1 = 'f0e1d2c3-b4a5-9687-7869-5a4b3c2d1e0f';
const G2 = '11111111-2222-3333-4444-555555555555';
const UNKNOWN = 'dead0000-0000-0000-0000-00000000beef';

// A small build: three chunks, four files (one without parts, one link),
// non-ASCII and NUL in names, every field given a value of its own.
function sample({ metaVersion = 2, fileVersion = 2 } = {}) {
  return {
    meta: {
      dataVersion: metaVersion,
      featureLevel: 18,
      isFileData: false,
      appId: 4412,
      appName: 'Harbor \u00e9dition\u0000',
      buildVersion: '2.4.1-r5521',
      launchExe: 'bin/harbor',
      launchCommand: '--safe-mode',
      prereqIds: ['runtime-a', 'runtime-b'],
      prereqName: 'Runtime',
      prereqPath: 'prereq/setup.exe',
      prereqArgs: '/quiet',
      buildId: 'Qx7-build',
    },
    chunkList: {
      dataVersion: 3,
      chunks: [
        { guid: G0, hash: 0x0123n, sha: 'a1'.repeat(20), group: 3, windowSize: 1048576, fileSize: 1000 },
        { guid: G1, hash: 0xfedcba9876543210n, sha: 'b2'.repeat(20), group: 255, windowSize: 0xffffffff, fileSize: 2n ** 64n - 1n },
        { guid: G2, hash: 0, sha: 'c3'.repeat(20), group: 0, windowSize: 4096, fileSize: 0 },
      ],
    },
    fileList: {
      dataVersion: fileVersion,
      files: [
        {
          filename: 'bin/harbor',
          sha: '0102030405060708090a0b0c0d0e0f1011121314',
          flags: 4,
          installTags: [],
          parts: [
            { guid: G0, offset: 0, size: 100 },
            { guid: G1, offset: 100, size: 50 },
          ],
          arrayCount: 2,
          mimeType: 'application/x-executable',
        },
        {
          filename: 'data/\u00fcn\u00efc\u00f8de \u65e5\u672c\u8a9e\u0000.pak',
          sha: 'ee'.repeat(20),
          installTags: ['lang-de', 'lang-fr'],
          parts: [{ guid: G2, offset: 7, size: 4294967295 }],
          mimeType: 'application/octet-stream',
        },
        { filename: 'empty.txt', parts: [], arrayCount: 1, mimeType: 'text/plain' },
        { filename: 'bin/harbor-link', symlinkTarget: 'bin/harbor', flags: 0x81, parts: [{ guid: G0, size: 1 }] },
      ],
    },
  };
}

function withModel(base, change) {
  change(base);
  return base;
}

// Every record's keys in the schema's order.
const KEYS = Object.fromEntries(Object.keys(schema.records).map((r) => [r, keysOf(r)]));

// deepStrictEqual ignores key order, so the order of every record is checked
// on its own: the top level, and each record kind wherever it occurs.
function assertKeyOrder(result, { meta = true, buildId = true } = {}) {
  assert.deepEqual(Object.keys(result), meta ? ['header', 'meta', 'chunkList', 'fileList'] : ['header', 'chunkList', 'fileList']);
  assert.deepEqual(Object.keys(result.header), KEYS.header);
  if (meta) assert.deepEqual(Object.keys(result.meta), buildId ? KEYS.meta : KEYS.meta.slice(0, -1));
  assert.deepEqual(Object.keys(result.chunkList), KEYS.chunkList);
  for (const chunk of result.chunkList.elements) assert.deepEqual(Object.keys(chunk), KEYS.chunk);
  assert.deepEqual(Object.keys(result.fileList), KEYS.fileList);
  for (const file of result.fileList.fileManifestList) {
    assert.deepEqual(Object.keys(file), KEYS.file);
    for (const part of file.chunkParts) {
      assert.deepEqual(Object.keys(part), KEYS.part);
      assert.deepEqual(Object.keys(part.chunk), KEYS.chunk);
    }
  }
}

function parse(bytes) {
  const result = addon.parseManifestBuffer(bytes);
  if (result instanceof Error) assert.fail(`unexpected parse failure: ${result.message}`);
  return result;
}

function assertParseError(bytes, message) {
  const result = addon.parseManifestBuffer(bytes);
  assert.ok(result instanceof Error, `expected an Error, got ${JSON.stringify(Object.keys(result))}`);
  assert.equal(result.code, 'GenericFailure');
  assert.equal(result.message, message);
}

// No pair 78 01 / 78 9C / 78 DA anywhere: such a payload cannot be mistaken
// for a zlib stream, whichever offset a search tries.
function hasZlibStart(bytes) {
  for (let i = 0; i + 1 < bytes.length; i++) {
    if (bytes[i] === 0x78 && [0x01, 0x9c, 0xda].includes(bytes[i + 1])) return true;
  }
  return false;
}

// A payload that begins 78 5E (a zlib header the stream search must not
// recognise) and is still a valid run of sections: the metadata's data size
// is 0x00005e78, filled out with padding.
function sectionsBehind785E() {
  const model = sample();
  const natural = writer.encodeMeta(model.meta).bytes.length;
  model.meta.dataSize = 0x5e78;
  model.meta.pad = 0x5e78 - natural;
  model.container = { storage: 'stored' };
  model.header = { storedAs: 1 };
  return model;
}

test('valid manifests give exactly the model, with every record in key order', async (t) => {
  const edit = (model, change) => {
    change(model);
    return model;
  };
  const cases = [
    ['zlib stream 78 9C, data version 2 everywhere', sample()],
    ['zlib stream 78 01', edit(sample(), (m) => { m.container = { level: 1 }; })],
    ['zlib stream 78 DA', edit(sample(), (m) => { m.container = { level: 9 }; })],
    ['zlib stream after junk that only looks like a stream start', edit(sample(), (m) => { m.container = { junk: Buffer.from([0x78, 0x00, 0x9c, 0x01, 0xda]) }; })],
    ['stored payload', edit(sample(), (m) => { m.container = { storage: 'stored' }; })],
    ['zlib stream at offset 9 of an uncompressed payload', edit(sample(), (m) => { m.container = { storage: 'offset9', level: 9 }; })],
    ['compressed flag on a payload without a stream start', edit(sample(), (m) => { m.container = { storage: 'stored' }; m.header = { storedAs: 1 }; })],
    ['compressed flag on a payload that begins 78 5E', sectionsBehind785E()],
    ['compressed payload: the uncompressed size bounds nothing', edit(sample(), (m) => { m.header = { sizeUncompressed: 0x7fffffff }; })],
    ['bytes after the payload are ignored', edit(sample(), (m) => { m.container = { trailing: Buffer.alloc(64, 0x78), payloadTail: Buffer.alloc(16, 0xee) }; })],
    ['header without a version field', edit(sample(), (m) => { m.header = { withVersion: false }; })],
    ['header larger than its fields', edit(sample(), (m) => { m.header = { headerSize: 64, version: -5 }; })],
    ['stored-as bits beside the compressed flag are kept', edit(sample(), (m) => { m.header = { storedAs: 0xf5 }; })],
    ['a payload digest that differs from the header is only a warning', edit(sample(), (m) => { m.header = { sha1: '00'.repeat(20) }; })],
    ['metadata version 0 has no build id', sample({ metaVersion: 0 })],
    ['metadata version 1', sample({ metaVersion: 1 })],
    ['metadata version 7 reads a build id like 1 and 2', sample({ metaVersion: 7 })],
    ['file list version 0 reads no MIME types', sample({ fileVersion: 0 })],
    ['file list version 1 reads no MIME types', sample({ fileVersion: 1 })],
    ['metadata declared 10 bytes longer than its fields', edit(sample(), (m) => { m.meta.pad = 10; })],
    ['chunk list and file list with bytes after their last column', edit(sample({ fileVersion: 1 }), (m) => { m.chunkList.pad = 9; m.fileList.pad = 3; })],
    ['negative and out-of-range values as stored', edit(sample(), (m) => { Object.assign(m.meta, { featureLevel: -1, appId: -2147483648, isFileData: 2 }); })],
    ['part data sizes are stored, never used to move', edit(sample(), (m) => { m.fileList.files[0].parts[0].dataSize = 0; m.fileList.files[0].parts[1].dataSize = 1000; })],
    ['two chunks with one GUID: the later one wins', edit(sample(), (m) => { m.chunkList.chunks.push({ guid: G0, hash: 7, group: 9, fileSize: 77 }); })],
    ['version-2 arrays and trailer are stepped over', edit(sample(), (m) => { m.fileList.files[2].arrayCount = 40; m.fileList.trailer = Buffer.alloc(128, 0x5a); })],
    ['no chunks and no files', { meta: { appName: 'Nothing' }, chunkList: { chunks: [] }, fileList: { files: [] } }],
    ['a seeded random build', writer.randomModel(7, { files: 400, chunks: 150 })],
  ];
  for (const [label, model] of cases) {
    await t.test(label, () => {
      if (model.container?.storage === 'stored' && model.header?.storedAs === 1) {
        assert.ok(!hasZlibStart(writer.encodePayload(model)), 'fixture holds a zlib stream start');
      }
      const result = parse(writer.buildManifest(model));
      assert.deepStrictEqual(result, writer.expectedResult(model));
      assertKeyOrder(result, { buildId: (model.meta?.dataVersion ?? 2) !== 0 });
    });
  }
});

test('texts arrive exactly: NUL kept, ill-formed UTF-8 replaced per maximal subpart', () => {
  const model = sample();
  // 61 FF 62 E2 82 63: FF and the cut-off E2 82 each become one U+FFFD.
  model.fileList.files[2].filename = Buffer.from([0x61, 0xff, 0x62, 0xe2, 0x82, 0x63]);
  model.fileList.files[1].installTags = [Buffer.from([0xc0, 0xaf]), Buffer.from('ok\u0000')];
  const result = parse(writer.buildManifest(model));
  const files = result.fileList.fileManifestList;
  assert.equal(files[2].filename, 'a\ufffdb\ufffdc');
  assert.deepEqual(files[1].installTags, ['\ufffd\ufffd', 'ok\u0000']);
  assert.equal(files[1].filename, 'data/\u00fcn\u00efc\u00f8de \u65e5\u672c\u8a9e\u0000.pak');
  assert.equal(result.meta.appName, 'Harbor \u00e9dition\u0000');
  assert.equal(result.meta.appName.length, 15);
});

test('parts carry a copy of their chunk and sizes sum per file', () => {
  const result = parse(writer.buildManifest(sample()));
  const [exe, pak, empty, link] = result.fileList.fileManifestList;
  assert.deepEqual(exe.chunkParts.map((p) => p.chunk), [result.chunkList.elements[0], result.chunkList.elements[1]]);
  assert.equal(exe.fileSize, 150);
  assert.equal(pak.fileSize, 4294967295);
  assert.equal(empty.fileSize, 0);
  assert.equal(link.fileSize, 1);
  assert.equal(result.chunkList.elements[1].fileSize, '18446744073709551615');
  assert.equal(result.chunkList.elements[0].hash, '0000000000000123');
  assert.equal(result.chunkList.elements[2].hash, '0000000000000000');
  assert.deepEqual(result.chunkList.chunkLookup, { [G0]: 0, [G1]: 1, [G2]: 2 });
});

test('parseManifestSync on a file equals parseManifestBuffer on its bytes', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-manifest-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cases = [
    ['zlib', sample()],
    ['stored, version 0', withModel(sample({ metaVersion: 0, fileVersion: 0 }), (m) => (m.container = { storage: 'stored' }))],
    ['without metadata', withModel(sample(), (m) => (m.meta = { dataSize: 0, cutTo: 4 }))],
    ['damaged', withModel(sample(), (m) => (m.fileList.dataVersion = 3))],
  ];
  for (const [label, model] of cases) {
    await t.test(label, () => {
      const bytes = writer.buildManifest(model);
      const file = path.join(dir, `${label.replace(/\W+/g, '-')}.manifest`);
      fs.writeFileSync(file, bytes);
      const fromFile = addon.parseManifestSync(file);
      const fromBuffer = addon.parseManifestBuffer(bytes);
      if (fromBuffer instanceof Error) {
        assert.ok(fromFile instanceof Error);
        assert.equal(fromFile.code, fromBuffer.code);
        assert.equal(fromFile.message, fromBuffer.message);
      } else {
        assert.deepStrictEqual(fromFile, fromBuffer);
        assert.deepEqual(Object.keys(fromFile), Object.keys(fromBuffer));
      }
    });
  }
});

// Cuts and sizes below are measured on the section they damage.
function streamLength(model, level = 6) {
  return writer.deflate(writer.encodePayload(model), level).length;
}

test('damaged manifests are returned as Error objects with their exact texts', async (t) => {
  const good = writer.buildManifest(sample());
  const noFiles = (m) => (m.fileList = { raw: Buffer.alloc(0) });
  const cases = [
    // container
    ['empty input', Buffer.alloc(0), 'I/O: Expected 4 bytes for u32 but got 0 bytes'],
    ['"{}" is not a manifest of either kind', Buffer.from('{}'), 'I/O: Expected 4 bytes for u32 but got 2 bytes'],
    ['three bytes of magic', good.subarray(0, 3), 'I/O: Expected 4 bytes for u32 but got 3 bytes'],
    ['magic in the wrong byte order', Buffer.from([0x44, 0xbe, 0xc0, 0x0c, 41, 0, 0, 0]), 'invalid data: invalid manifest magic number'],
    ['JSON-looking text with a leading space', Buffer.from(' {"ManifestFileVersion":"1","FileManifestList":[]}'), 'invalid data: invalid manifest magic number'],
    ['header cut inside the sizes', good.subarray(0, 10), 'I/O: Expected 4 bytes for i32 but got 2 bytes'],
    ['header cut inside the digest', good.subarray(0, 30), 'I/O: Expected 1 byte for u8 but got 0 bytes'],
    ['header cut before the version', { header: { withVersion: false, headerSize: 38 }, container: { stored: Buffer.alloc(0), truncateTo: 37 } }, 'I/O: Expected 4 bytes for i32 but got 0 bytes'],
    ['header size equal to the input length', { container: { stored: Buffer.alloc(0) } }, 'invalid data: payload out of bounds'],
    ['negative header size', { header: { headerSize: -1 } }, 'invalid data: payload out of bounds'],
    ['compressed payload one byte longer than the input', good.subarray(0, good.length - 1), 'invalid data: payload out of bounds'],
    ['negative compressed size', { header: { sizeCompressed: -1 } }, 'invalid data: payload out of bounds'],
    ['stored payload bounded by the uncompressed size', { container: { storage: 'stored' }, header: { sizeUncompressed: 0x7fffffff } }, 'invalid data: payload out of bounds'],
    ['encrypted flag', { header: { storedAs: 0x02 } }, 'encrypted manifests are not supported'],
    ['encrypted and compressed flags', { header: { storedAs: 0x03 } }, 'encrypted manifests are not supported'],
    ['encrypted payload outside the input', { header: { storedAs: 0x02, sizeUncompressed: 0x10000 } }, 'invalid data: payload out of bounds'],
    ['zlib stream cut inside its data', { ...sample(), container: { streamCut: 20 } }, 'zlib-ng: decompression failed: Truncated input stream'],
    ['zlib stream without its checksum', { ...sample(), container: { streamCut: streamLength(sample()) - 4 } }, 'zlib-ng: decompression failed: Truncated input stream'],
    ['zlib checksum altered', { ...sample(), container: { streamFlip: 0 } }, 'zlib-ng: decompression failed: Adler32 checksum mismatch'],
    ['reserved deflate block type', { container: { stored: Buffer.from([0x78, 0x9c, 0xff, 0xff, 0, 0, 0, 0]) } }, 'zlib-ng: decompression failed: Invalid input data'],
    ['zlib stream at offset 9 cut short', { ...sample(), container: { storage: 'offset9', streamCut: 20 } }, 'zlib-ng: decompression failed: Truncated input stream'],
    ['two-byte payload 78 9C is stored bytes, too short for sections', { container: { stored: Buffer.from([0x78, 0x9c]) } }, 'I/O: Expected 4 bytes for u32 but got 0 bytes'],
    ['payload of metadata only', { container: { payload: writer.encodeMeta({}).bytes } }, 'I/O: Expected 4 bytes for u32 but got 0 bytes'],
    // chunk data list
    ['chunk list size field cut', { container: { payload: Buffer.concat([writer.encodeMeta({}).bytes, Buffer.from([1, 0])]) } }, 'I/O: Expected 4 bytes for u32 but got 2 bytes'],
    ['chunk list data size 0', withModel(sample(), (m) => (m.chunkList.dataSize = 0)), 'invalid data: Invalid data size: 0 (0x0). Must be between 1 and 1GB'],
    ['chunk list data size above 1 GiB', withModel(sample(), (m) => (m.chunkList.dataSize = 0x40000001)), 'invalid data: Invalid data size: 1073741825 (0x40000001). Must be between 1 and 1GB'],
    ['chunk list count cut', withModel(sample(), (m) => { noFiles(m); m.chunkList.cutTo = 7; }), 'I/O: Expected 4 bytes for u32 but got 2 bytes'],
    ['chunk count above 1,000,000', withModel(sample(), (m) => (m.chunkList.count = 1000001)), 'invalid data: Invalid count: 1000001 (0xf4241). Must be less than 1,000,000'],
    ['chunk count of exactly 1,000,000 passes the limit', withModel(sample(), (m) => { noFiles(m); m.chunkList.count = 1000000; m.chunkList.cutTo = { at: 'hashes' }; }), 'invalid data: Expected 16 bytes for GUID but got 0 bytes for chunk 3'],
    ['chunk GUID cut short', withModel(sample(), (m) => { noFiles(m); m.chunkList.cutTo = { at: 'guids', plus: 21 }; }), 'invalid data: Expected 16 bytes for GUID but got 5 bytes for chunk 1'],
    ['chunk hash cut short', withModel(sample(), (m) => { noFiles(m); m.chunkList.cutTo = { at: 'hashes', plus: 11 }; }), 'I/O: Expected 8 bytes for u64 but got 3 bytes'],
    ['chunk SHA-1 cut short: padded, then the group fails', withModel(sample(), (m) => { noFiles(m); m.chunkList.cutTo = { at: 'shas', plus: 45 }; }), 'I/O: Expected 1 byte for u8 but got 0 bytes'],
    ['chunk window size cut short', withModel(sample(), (m) => { noFiles(m); m.chunkList.cutTo = { at: 'windowSizes', plus: 6 }; }), 'I/O: Expected 4 bytes for u32 but got 2 bytes'],
    ['chunk file size cut short', withModel(sample(), (m) => { noFiles(m); m.chunkList.cutTo = { at: 'fileSizes', plus: 23 }; }), 'I/O: Expected 8 bytes for u64 but got 7 bytes'],
    // file manifest list
    ['file list missing', withModel(sample(), noFiles), 'I/O: Expected 4 bytes for u32 but got 0 bytes'],
    ['file list count cut', withModel(sample(), (m) => (m.fileList.cutTo = 6)), 'I/O: Expected 4 bytes for u32 but got 1 bytes'],
    ['file list data size 0', withModel(sample(), (m) => (m.fileList.dataSize = 0)), 'invalid data: Invalid data size: 0 (0x0). Must be between 1 and 1GB'],
    ['file list data size above 1 GiB', withModel(sample(), (m) => (m.fileList.dataSize = 0x40000001)), 'invalid data: Invalid data size: 1073741825 (0x40000001). Must be between 1 and 1GB'],
    ['file list data version 3', withModel(sample(), (m) => (m.fileList.dataVersion = 3)), 'invalid data: Invalid data version: 3 (0x3). Must be 0, 1, or 2'],
    ['file count above 1,000,000', withModel(sample(), (m) => (m.fileList.count = 1000001)), 'invalid data: File count exceeds reasonable limit'],
    ['file count of exactly 1,000,000 passes the limit', withModel(sample(), (m) => { m.fileList.count = 1000000; m.fileList.cutTo = { at: 'symlinkTargets' }; }), 'I/O: Expected 4 bytes for u32 but got 0 bytes'],
    ['filename cut short', withModel(sample(), (m) => (m.fileList.cutTo = { at: 'filenames', plus: 7 })), 'I/O: Expected 10 bytes for string but got 3 bytes'],
    ['filename length with the top bit set', withModel(sample(), (m) => (m.fileList.files[1].filename = { len: 0xffffffff })), 'I/O: String length (4294967295) exceeds maximum allowed size of 1073741824 bytes'],
    ['filename one byte over the string limit', withModel(sample(), (m) => (m.fileList.files[0].filename = { len: 0x40000001 })), 'I/O: String length (1073741825) exceeds maximum allowed size of 1073741824 bytes'],
    ['symlink target cut short', withModel(sample(), (m) => (m.fileList.cutTo = { at: 'shas', plus: -2 })), 'I/O: Expected 10 bytes for string but got 8 bytes'],
    ['file SHA-1 cut short: padded, then the flags fail', withModel(sample(), (m) => (m.fileList.cutTo = { at: 'shas', plus: 30 })), 'I/O: Expected 1 byte for u8 but got 0 bytes'],
    ['install tag list shorter than its count', withModel(sample(), (m) => (m.fileList.cutTo = { at: 'chunkParts', plus: -(4 + 4 + 4 + 7) })), 'I/O: Expected 4 bytes for u32 but got 0 bytes'],
    ['part count cut short', withModel(sample(), (m) => (m.fileList.cutTo = { at: 'parts:1', plus: 1 })), 'I/O: Expected 4 bytes for u32 but got 1 bytes'],
    ['a file list failure fails the parse after metadata and chunks parsed', withModel(sample(), (m) => (m.fileList.count = 2000000)), 'invalid data: File count exceeds reasonable limit'],
  ];
  for (const [label, input, message] of cases) {
    await t.test(label, () => assertParseError(Buffer.isBuffer(input) ? input : writer.buildManifest(input), message));
  }
});

// Recoveries: the parse succeeds and the damage shows only where documented.
test('damage the parser absorbs', async (t) => {
  const parseModel = (model) => parse(writer.buildManifest(model));
  const withoutMeta = (model) => {
    const expected = writer.expectedResult({ ...model, meta: sample().meta });
    delete expected.meta;
    expected.header = writer.expectedHeader(model);
    return expected;
  };

  await t.test('metadata with data size 0: no meta key, chunk list read from offset 4', () => {
    const model = withModel(sample(), (m) => (m.meta = { dataSize: 0, cutTo: 4 }));
    const result = parseModel(model);
    assert.deepStrictEqual(result, withoutMeta(model));
    assertKeyOrder(result, { meta: false });
    assert.equal('meta' in result, false);
  });

  await t.test('metadata too short for its fields: chunk list read from its declared end', () => {
    // 10 bytes hold size, version, feature level and flag: the app id does not fit.
    const model = withModel(sample(), (m) => (m.meta = { dataSize: 10, cutTo: 10 }));
    assert.deepStrictEqual(parseModel(model), withoutMeta(model));
  });

  await t.test('metadata failing after its body was taken: chunk list read after the body', () => {
    const model = withModel(sample(), (m) => (m.meta.appName = { len: 0x40000001 }));
    assert.deepStrictEqual(parseModel(model), withoutMeta(model));
  });

  await t.test('a part count above 10,000: no parts, and the next count follows at once', () => {
    // Nothing follows the bad count: had the parser stepped over 10,001 parts,
    // the next file's count would be missing and the parse would fail.
    const model = withModel(sample(), (m) => { m.fileList.files[0].partCount = 10001; m.fileList.files[0].parts = []; });
    const expected = writer.expectedResult(model);
    const result = parseModel(model);
    assert.deepStrictEqual(result, expected);
    assert.deepEqual(result.fileList.fileManifestList[0].chunkParts, []);
    assert.equal(result.fileList.fileManifestList[0].fileSize, 0);
    assert.equal(result.fileList.fileManifestList[1].chunkParts.length, 1);
  });

  await t.test('an unknown parent GUID keeps the earlier parts; the next count is read from its offset', () => {
    const model = withModel(sample({ fileVersion: 1 }), (m) => {
      // The failed part stops 20 bytes in, so its offset field (0) becomes the
      // next file's part count, hiding that file's real part.
      m.fileList.files[0].parts.splice(1, 0, { guid: UNKNOWN, offset: 0, size: 999 });
      m.fileList.files.splice(2);
    });
    const clean = withModel(sample({ fileVersion: 1 }), (m) => m.fileList.files.splice(2));
    const expected = writer.expectedResult(clean);
    expected.header = writer.expectedHeader(model);
    expected.fileList.dataSize = writer.encodeFileList(model.fileList).dataSize;
    expected.fileList.fileManifestList[0].chunkParts.splice(1);
    expected.fileList.fileManifestList[0].fileSize = 100;
    Object.assign(expected.fileList.fileManifestList[1], { chunkParts: [], fileSize: 0 });
    assert.deepStrictEqual(parseModel(model), expected);
  });

  await t.test('a first part that fails leaves the file without parts', () => {
    const model = withModel(sample({ fileVersion: 0 }), (m) => {
      m.fileList.files[3].parts = [{ guid: UNKNOWN, size: 5 }, { guid: G0, size: 6 }];
    });
    const result = parseModel(model);
    const last = result.fileList.fileManifestList[3];
    assert.deepEqual([last.chunkParts, last.fileSize], [[], 0]);
    assert.equal(result.fileList.fileManifestList[0].fileSize, 150);
  });

  await t.test('a part cut inside its GUID keeps the parts before it', () => {
    const model = withModel(sample({ fileVersion: 1 }), (m) => {
      m.fileList.files[3].parts = [{ guid: G1, size: 6 }, { guid: G2, size: 8 }];
      m.fileList.cutTo = { at: 'parts:3', plus: 4 + 28 + 4 + 9 };
    });
    const result = parseModel(model);
    const last = result.fileList.fileManifestList[3];
    assert.deepEqual(last.chunkParts.map((p) => [p.parentGuid, p.size]), [[G1, 6]]);
    assert.equal(last.fileSize, 6);
  });

  const mimeTypes = (result) => result.fileList.fileManifestList.map((f) => f.mimeType);
  const v2cases = [
    ['a body that ends after the chunk parts: every MIME type empty', { at: 'arrays' }, ['', '', '', '']],
    ['a body that ends inside the array counts: every MIME type empty', { at: 'arrays', plus: 6 }, ['', '', '', '']],
    ['a body that ends inside the third MIME type keeps the first two', { at: 'mimeType:2', plus: 6 }, ['application/x-executable', 'application/octet-stream', '', '']],
    ['a body that ends before the trailer keeps every MIME type', { at: 'trailer' }, ['application/x-executable', 'application/octet-stream', 'text/plain', '']],
  ];
  for (const [label, cutTo, expectedMimes] of v2cases) {
    await t.test(label, () => {
      const model = withModel(sample(), (m) => (m.fileList.cutTo = cutTo));
      const expected = writer.expectedResult(model);
      expected.fileList.fileManifestList.forEach((f, j) => (f.mimeType = expectedMimes[j]));
      assert.deepStrictEqual(parseModel(model), expected);
    });
  }

  await t.test('a MIME type over the string limit ends the MIME pass there', () => {
    const model = withModel(sample(), (m) => (m.fileList.files[1].mimeType = { len: 0xffffffff }));
    assert.deepEqual(mimeTypes(parseModel(model)), ['application/x-executable', '', '', '']);
  });

  await t.test('an array count beyond the body ends version-2 data: no MIME types', () => {
    const model = withModel(sample(), (m) => { m.fileList.files[0].arrayCount = 0xffffffff; m.fileList.files[0].arrayElements = 0; });
    const result = parseModel(model);
    assert.deepEqual(mimeTypes(result), ['', '', '', '']);
    assert.equal(result.fileList.fileManifestList[0].fileSize, 150);
  });
});
