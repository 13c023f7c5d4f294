'use strict';

// JSON manifests through the exports: which inputs take the JSON route, the
// values that route fills in, and its failure texts as callers receive them.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addon = require(path.resolve(__dirname, '..', '..'));

const GUID_A = '00112233-4455-6677-8899-aabbccddeeff';
const GUID_ZERO = '00000000-0000-0000-0000-000000000000';
const HASH60 = '001002003004005006007008009010011012013014015016017018019020';

function documentOf(files, overrides = {}) {
  return {
    ManifestFileVersion: '21',
    bIsFileData: true,
    AppID: '4294967295',
    AppNameString: 'Harbor \u00e9dition',
    BuildVersionString: '2.4.1',
    LaunchExeString: 'bin/harbor',
    LaunchCommand: '--safe',
    PrereqIds: ['rt-a', 'rt-b'],
    PrereqName: 'Runtime',
    PrereqPath: 'prereq/setup.exe',
    PrereqArgs: '/quiet',
    FileManifestList: files,
    ...overrides,
  };
}

function sampleDocument() {
  return documentOf([
    {
      Filename: 'bin/harbor',
      FileHash: HASH60,
      bIsUnixExecutable: true,
      FileChunkParts: [
        { Guid: '{00112233-4455-6677-8899-AABBCCDDEEFF}', Offset: '0', Size: '100' },
        ['urn:uuid:00000000-0000-0000-0000-000000000000', '4294967297', '50'],
      ],
    },
    ['empty.txt', '0'.repeat(60), null, []],
    { Filename: 'data.pak', FileHash: HASH60, FileChunkParts: [{ Guid: GUID_ZERO.replace(/-/g, ''), Offset: '7', Size: '1' }] },
  ]);
}

// Made at load: a top-level before hook does not run first in Node 20.0.
const tmpDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-json-'));
test.after(() => fs.rmSync(tmpDir, { recursive: true, force: true }));

let fileCounter = 0;
// The same bytes through all three exports; they must agree.
async function parseAll(bytes) {
  const file = path.join(tmpDir, `m${fileCounter++}.json`);
  fs.writeFileSync(file, bytes);
  const fromBuffer = addon.parseManifestBuffer(bytes);
  const fromSync = addon.parseManifestSync(file);
  const fromAsync = await addon.parseManifestAsync(file);
  for (const r of [fromSync, fromAsync]) {
    if (fromBuffer instanceof Error) {
      assert.ok(r instanceof Error, 'every export fails alike');
      assert.equal(r.message, fromBuffer.message);
      assert.equal(r.code, fromBuffer.code);
    } else {
      assert.deepStrictEqual(r, fromBuffer);
    }
  }
  return fromBuffer;
}

function sha1Hex(text) {
  return crypto.createHash('sha1').update(text, 'utf8').digest('hex');
}

test('a JSON manifest becomes the common result shape with the route\'s fixed values', async () => {
  const doc = sampleDocument();
  const r = await parseAll(Buffer.from(JSON.stringify(doc, null, 2)));
  assert.ok(!(r instanceof Error), r.message);

  assert.deepStrictEqual(r.header, {
    headerSize: 0,
    dataSizeUncompressed: 0,
    dataSizeCompressed: 0,
    sha1Hash: sha1Hex('21' + '4294967295' + 'Harbor \u00e9dition' + '2.4.1' + 'bin/harbor' + '3'),
    storedAs: 0,
    version: 21,
    guid: '',
    rollingHash: 0,
    hashType: 0,
  });
  assert.deepStrictEqual(r.meta, {
    dataSize: 0,
    dataVersion: 0,
    featureLevel: 0,
    isFileData: true,
    appId: -1,
    appName: 'Harbor \u00e9dition',
    buildVersion: '2.4.1',
    launchExe: 'bin/harbor',
    launchCommand: '--safe',
    prereqIds: ['rt-a', 'rt-b'],
    prereqName: 'Runtime',
    prereqPath: 'prereq/setup.exe',
    prereqArgs: '/quiet',
  });
  assert.ok(!('buildId' in r.meta));

  // One entry per distinct GUID, in order of first appearance, whatever form
  // and case the document wrote it in.
  const chunk = (guid, hash) => ({ guid, hash, shaHash: sha1Hex(guid), group: 0, windowSize: 1048576, fileSize: '1048576' });
  assert.deepStrictEqual(r.chunkList, {
    dataSize: 0,
    dataVersion: 0,
    count: 2,
    elements: [chunk(GUID_A, 'b4948a08b0f0c530'), chunk(GUID_ZERO, 'c104447f85eea341')],
    chunkLookup: { [GUID_A]: 0, [GUID_ZERO]: 1 },
  });

  const { fileList } = r;
  assert.equal(fileList.count, 3);
  const [run, empty, data] = fileList.fileManifestList;
  assert.equal(run.filename, 'bin/harbor');
  assert.equal(run.shaHash, '0102030405060708090a0b0c0d0e0f1011121314');
  assert.equal(run.fileMetaFlags, 4);
  assert.equal(run.fileSize, 150);
  assert.deepStrictEqual(run.installTags, []);
  assert.equal(run.symlinkTarget, '');
  assert.equal(run.mimeType, '');
  assert.deepStrictEqual(run.chunkParts, [
    { dataSize: 0, parentGuid: GUID_A, offset: 0, size: 100 },
    { dataSize: 0, parentGuid: GUID_ZERO, offset: 1, size: 50 },
  ]);
  for (const p of run.chunkParts) assert.ok(!('chunk' in p), 'parts from JSON carry no chunk');
  assert.equal(empty.fileMetaFlags, 0);
  assert.equal(empty.fileSize, 0);
  assert.equal(empty.shaHash, '0'.repeat(40));
  assert.equal(data.fileMetaFlags, 0);
  assert.equal(data.chunkParts[0].parentGuid, GUID_ZERO);
});

test('inputs that fail the recognition test take the binary route and its errors', async () => {
  const valid = JSON.stringify(sampleDocument());
  const magic = 'invalid data: invalid manifest magic number';
  const cases = [
    ['leading space', ' ' + valid, magic],
    ['byte-order mark', '\ufeff' + valid, magic],
    ['trailing comma', valid.replace('"PrereqArgs":"/quiet"', '"PrereqArgs":"/quiet",').replace(/\}$/, ',}'), magic],
    ['trailing comma in an array', valid.replace('["rt-a","rt-b"]', '["rt-a","rt-b",]'), magic],
    ['empty object', '{}', 'I/O: Expected 4 bytes for u32 but got 2 bytes'],
    ['JSON without the manifest keys', JSON.stringify({ name: 'not a manifest', FileManifestList: [] }), magic],
    ['a lone surrogate escape', valid.replace('"Runtime"', '"\\ud800"'), magic],
    ['nesting 128 levels', valid.replace(/\}$/, ',"x":' + '['.repeat(127) + ']'.repeat(127) + '}'), magic],
    ['a number beyond a double', valid.replace(/\}$/, ',"x":1e400}'), magic],
  ];
  for (const [name, text, message] of cases) {
    const r = await parseAll(Buffer.from(text));
    assert.ok(r instanceof Error, name);
    assert.equal(r.message, message, name);
    assert.equal(r.code, 'GenericFailure', name);
  }
  // At the limit the document still is JSON, and unknown members change nothing.
  const deep = valid.replace(/\}$/, ',"x":' + '['.repeat(126) + ']'.repeat(126) + ',"y":1e-400}');
  const r = await parseAll(Buffer.from(deep));
  assert.ok(!(r instanceof Error), r.message);
  assert.deepStrictEqual(r, addon.parseManifestBuffer(Buffer.from(valid)));
});

test('document and conversion failures come back as Error values with their texts', async () => {
  const base = sampleDocument();
  const json = (doc) => JSON.stringify(doc);
  // Columns count bytes, and the sample's app name holds a two-byte character.
  const bytesBefore = (text, part) => Buffer.byteLength(text.slice(0, text.indexOf(part)));
  const cutFile = json(documentOf([['f', HASH60]]));
  const cases = [
    ['wrong type, with its position', '{"ManifestFileVersion": 1, "FileManifestList": null}',
      'invalid data: JSON parsing error: invalid type: integer `1`, expected a string at line 1 column 25'],
    ['first missing field', '{"ManifestFileVersion": "1",\n "FileManifestList": []\n}',
      'invalid data: JSON parsing error: missing field `bIsFileData` at line 3 column 1'],
    ['duplicate field', json(base).replace('"AppID":', '"AppID":"1","AppID":'),
      `invalid data: JSON parsing error: duplicate field \`AppID\` at line 1 column ${bytesBefore(json(base), '"AppID"') + 19}`],
    ['array-form file cut after its hash, at its closing bracket', cutFile,
      `invalid data: JSON parsing error: invalid length 3, expected struct JsonFileManifest with 4 elements at line 1 column ${Buffer.byteLength(cutFile) - 2}`],
    ['version', json({ ...base, ManifestFileVersion: '' }), 'invalid data: Invalid version format: cannot parse integer from empty string'],
    ['app id', json({ ...base, AppID: '4294967296' }), 'invalid data: Invalid app ID format: number too large to fit in target type'],
    ['guid of the last file before the hash of the first', json(documentOf([
      { Filename: 'a', FileHash: '1', FileChunkParts: [] },
      { Filename: 'b', FileHash: HASH60, FileChunkParts: [{ Guid: '', Offset: '0', Size: '1' }] },
    ])), 'invalid data: Invalid GUID: invalid length: expected length 32 for simple format, found 0'],
    ['number text', json(documentOf([{ Filename: 'a', FileHash: HASH60, FileChunkParts: [{ Guid: GUID_A, Offset: '12 ', Size: '1' }] }])),
      "invalid data: Invalid number string '12 ': invalid digit found in string"],
    ['hash byte', json(documentOf([{ Filename: 'a', FileHash: '256' + '0'.repeat(57), FileChunkParts: [] }])),
      "invalid data: Invalid hash byte '256': number too large to fit in target type"],
  ];
  for (const [name, text, message] of cases) {
    const r = await parseAll(Buffer.from(text));
    assert.ok(r instanceof Error, name);
    assert.equal(r.message, message, name);
    assert.equal(r.code, 'GenericFailure', name);
  }
});

test('a large JSON manifest parses whole and alike through every export', async () => {
  const files = [];
  for (let i = 0; i < 20000; i++) {
    files.push({
      Filename: `Content/dir${i % 50}/file_${i}.pak`,
      FileHash: HASH60,
      FileChunkParts: [{ Guid: (i % 5000).toString(16).padStart(32, '0'), Offset: '0', Size: String(i) }],
    });
  }
  const r = await parseAll(Buffer.from(JSON.stringify(documentOf(files), null, '\t')));
  assert.ok(!(r instanceof Error), r.message);
  assert.equal(r.fileList.count, 20000);
  assert.equal(r.chunkList.count, 5000);
  assert.equal(r.fileList.fileManifestList[19999].fileSize, 19999);
  assert.equal(r.chunkList.chunkLookup[r.fileList.fileManifestList[4999].chunkParts[0].parentGuid], 4999);
});

// The reader's fast steps take sixteen bytes at a time, and each build has
// its own form of them; these cases put the byte that matters at every place
// around those steps' edges.
function oneFile(name, guid, extra = {}) {
  return documentOf([{ Filename: name, FileHash: HASH60, FileChunkParts: [{ Guid: guid, Offset: '0', Size: '1' }] }], extra);
}

test('every character of a 32-digit GUID is judged as the full decoder judges it', () => {
  const base = '0123456789abcdefABCDEF0123456789';
  const dashed = (hex) => `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`.toLowerCase();
  for (let c = 0x20; c < 0x7f; c++) {
    const ch = String.fromCharCode(c);
    if (ch === '"' || ch === '\\') continue;
    for (const at of [0, 15, 16, 31]) {
      const guid = base.slice(0, at) + ch + base.slice(at + 1);
      const r = addon.parseManifestBuffer(Buffer.from(JSON.stringify(oneFile('a', guid))));
      if (/[0-9a-fA-F]/.test(ch)) {
        assert.ok(!(r instanceof Error), `${guid}: ${r.message}`);
        assert.equal(r.fileList.fileManifestList[0].chunkParts[0].parentGuid, dashed(guid), guid);
      } else {
        assert.ok(r instanceof Error, `${guid} must not read as a GUID`);
        assert.match(r.message, /^invalid data: Invalid GUID: /, guid);
      }
    }
  }
});

test('strings and whitespace read as JSON.parse reads them, whatever byte stands where', () => {
  const name = 'Data/Textures/terrain_00000_abcdefghijklmnop.pak';
  const guid = '00112233445566778899AABBCCDDEEFF';
  const text = JSON.stringify(oneFile('@', guid));
  const specials = ['"', '\\', '\\"', '\\\\', '\\n', '\\u00e9', '\\ud83d\\ude00', '\\x', '\u00e9', '\u20ac', '\x7f'];
  for (let c = 0; c < 0x20; c++) specials.push(String.fromCharCode(c));
  for (let at = 0; at <= name.length; at++) {
    for (const s of specials) {
      const raw = name.slice(0, at) + s + name.slice(at);
      const input = text.replace('"@"', `"${raw}"`);
      let expected;
      try {
        expected = JSON.parse(input).FileManifestList[0].Filename;
      } catch {
        expected = undefined;
      }
      const r = addon.parseManifestBuffer(Buffer.from(input));
      if (expected === undefined) {
        // Not JSON at all, so the binary route's failure.
        assert.ok(r instanceof Error, `${JSON.stringify(raw)} must fail`);
        assert.match(r.message, /magic number/, JSON.stringify(raw));
      } else {
        assert.ok(!(r instanceof Error), `${JSON.stringify(raw)}: ${r.message}`);
        assert.equal(r.fileList.fileManifestList[0].filename, expected);
      }
    }
  }
  // Runs of whitespace of every length up to past two steps, of each kind and
  // mixed, before a value and before a separator.
  const plain = addon.parseManifestBuffer(Buffer.from(text));
  assert.ok(!(plain instanceof Error), plain.message);
  for (const unit of [' ', '\n', '\r', '\t', ' \n\t\r']) {
    for (let n = 1; n <= 40; n++) {
      const run = unit.repeat(n).slice(0, n);
      for (const spaced of [text.replace('"Guid":', `"Guid":${run}`), text.replace('"Offset":"0"', `"Offset":"0"${run}`)]) {
        assert.deepStrictEqual(addon.parseManifestBuffer(Buffer.from(spaced)), plain, JSON.stringify(run));
      }
    }
  }
  for (const stray of ['\v', '\f', '\u00a0', 'x']) {
    const r = addon.parseManifestBuffer(Buffer.from(text.replace('"Guid":', `"Guid":${'  '.repeat(9)}${stray}`)));
    assert.ok(r instanceof Error, `${JSON.stringify(stray)} is not whitespace`);
  }
});

test('the header digest pads every length of its input', () => {
  for (let n = 0; n <= 130; n++) {
    const appName = 'n'.repeat(n);
    const r = addon.parseManifestBuffer(Buffer.from(JSON.stringify(oneFile('a', '00112233445566778899AABBCCDDEEFF', { AppNameString: appName }))));
    assert.ok(!(r instanceof Error), r.message);
    assert.equal(r.header.sha1Hash, sha1Hex('21' + '4294967295' + appName + '2.4.1' + 'bin/harbor' + '1'), `name of ${n} bytes`);
  }
});
