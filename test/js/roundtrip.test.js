'use strict';
// Random valid manifests from the JS writer parse back to exactly what the
// writer says they hold: binary at every data version, stored and compressed,
// with and without build ids, non-ASCII names; and the same models through
// the JSON encoding, whose derived values are computed here independently.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addon = require('../../index.js');
const writer = require('../support/writer.js');
const { completed } = require('../support/columns.js');

const NAMES = ['café', 'Straße', '日本語', 'Жёлтый', '😀 smile', 'zero\u0000width', 'tab\tname', '\uFFFD'];
const hasAsync = typeof addon.parseManifestAsync === 'function';

// A small random model with some names swapped for non-ASCII ones.
function model(seed) {
  const r = writer.prng(seed * 7919);
  const m = writer.randomModel(seed, {
    files: r.int(0, 12),
    chunks: r.int(0, 6),
    minParts: 0,
    maxParts: 4,
    dataVersion: r.int(0, 2),
  });
  m.meta.dataVersion = r.pick([0, 1, 2, 200]);
  m.meta.appName = `${r.pick(NAMES)} ${seed}`;
  m.meta.prereqIds = r.int(0, 1) ? [r.pick(NAMES), 'x'] : [];
  m.chunkList.dataVersion = r.int(0, 255);
  for (const f of m.fileList.files) {
    if (r.int(0, 2) === 0) f.filename = `${r.pick(NAMES)}/${f.filename}`;
    if (r.int(0, 3) === 0) f.installTags = [r.pick(NAMES)];
  }
  // A GUID named twice: the lookup and the part copies take the later entry.
  const chunks = m.chunkList.chunks;
  if (chunks.length > 1 && r.int(0, 3) === 0) chunks.push({ ...chunks[0], hash: 1n, group: 7 });
  m.container = r.pick([
    { storage: 'zlib', level: r.pick([1, 6, 9]) },
    { storage: 'stored' },
    { storage: 'offset9', level: 6 },
  ]);
  m.header = { withVersion: r.int(0, 4) !== 0, version: r.int(0, 0x7fffffff) };
  return m;
}

// A stored payload whose bytes 9 and 10 happen to look like a zlib header
// would be inflated; such a payload is compressed instead.
function build(m) {
  let bytes = writer.buildManifest(m);
  if (m.container.storage === 'stored') {
    const p = writer.encodePayload(m);
    if (p[9] === 0x78 && [0x01, 0x9c, 0xda].includes(p[10])) {
      m.container = { storage: 'zlib' };
      bytes = writer.buildManifest(m);
    }
  }
  return bytes;
}

test('random binary manifests equal the writer model through every export', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-roundtrip-'));
  try {
    for (let seed = 1; seed <= 150; seed++) {
      const m = model(seed);
      const bytes = build(m);
      const expected = writer.expectedResult(m);
      assert.deepStrictEqual(addon.parseManifestBuffer(bytes), expected, `seed ${seed} (buffer)`);
      if (seed % 10 === 0) {
        const file = path.join(dir, `m${seed}.manifest`);
        fs.writeFileSync(file, bytes);
        assert.deepStrictEqual(addon.parseManifestSync(file), expected, `seed ${seed} (sync)`);
        if (hasAsync) {
          assert.deepStrictEqual(await addon.parseManifestAsync(file), expected, `seed ${seed} (async)`);
        }
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// What the JSON route must make of a document, computed from the document
// itself; the chunk order is free, so chunks are compared through the lookup.
// A field the document has no member for is at its kind's zero.
function checkJson(got, doc, seed) {
  const msg = `seed ${seed}`;
  const digest = crypto.createHash('sha1');
  for (const k of ['ManifestFileVersion', 'AppID', 'AppNameString', 'BuildVersionString', 'LaunchExeString']) {
    digest.update(doc[k], 'utf8');
  }
  digest.update(String(doc.FileManifestList.length));
  assert.deepStrictEqual(got.header, completed({
    headerSize: 0, dataSizeUncompressed: 0, dataSizeCompressed: 0, sha1Hash: digest.digest('hex'),
    storedAs: 0, version: Number(doc.ManifestFileVersion.slice(-8)), guid: '', rollingHash: 0, hashType: 0,
  }, { record: 'header' }), msg);
  // The document's launch and prerequisite members and "bIsFileData" are kept.
  assert.deepStrictEqual(got.meta, completed({
    dataSize: 0, dataVersion: 0, featureLevel: 0, isFileData: doc.bIsFileData, appId: Number(doc.AppID) | 0,
    appName: doc.AppNameString, buildVersion: doc.BuildVersionString, launchExe: doc.LaunchExeString,
    launchCommand: doc.LaunchCommand, prereqIds: doc.PrereqIds, prereqName: doc.PrereqName,
    prereqPath: doc.PrereqPath, prereqArgs: doc.PrereqArgs,
  }, { record: 'meta' }), msg);

  const guids = new Set();
  const files = doc.FileManifestList.map((f) => {
    const parts = f.FileChunkParts.map((p) => {
      const g = p.Guid.replace(/^urn:uuid:|[{}-]/g, '').toLowerCase();
      const parentGuid = `${g.slice(0, 8)}-${g.slice(8, 12)}-${g.slice(12, 16)}-${g.slice(16, 20)}-${g.slice(20)}`;
      guids.add(parentGuid);
      return { dataSize: 0, parentGuid, offset: Number(p.Offset), size: Number(p.Size) };
    });
    const sha = Buffer.from(f.FileHash.match(/.../g).map(Number)).toString('hex');
    return completed({
      filename: f.Filename, symlinkTarget: '', shaHash: sha, fileMetaFlags: f.bIsUnixExecutable ? 4 : 0,
      installTags: [], chunkParts: parts, fileSize: parts.reduce((s, p) => s + p.size, 0), mimeType: '',
    }, { record: 'file' });
  });
  assert.deepStrictEqual(got.fileList, completed({ dataSize: 0, dataVersion: 0, count: files.length, fileManifestList: files }, { record: 'fileList' }), msg);

  const cl = got.chunkList;
  assert.equal(cl.count, guids.size, msg);
  assert.equal(cl.elements.length, guids.size, msg);
  assert.deepStrictEqual(new Set(Object.keys(cl.chunkLookup)), guids, msg);
  for (const g of guids) {
    const c = cl.elements[cl.chunkLookup[g]];
    assert.equal(c.guid, g, msg);
    assert.equal(c.shaHash, crypto.createHash('sha1').update(g).digest('hex'), msg);
    assert.deepStrictEqual([c.group, c.windowSize, c.fileSize], [0, 1048576, '1048576'], msg);
    assert.match(c.hash, /^[0-9a-f]{16}$/, msg);
  }
}

test('the same models as JSON documents give the values the JSON route derives', async () => {
  for (let seed = 1; seed <= 60; seed++) {
    const m = model(seed);
    const r = writer.prng(seed);
    m.json = { guidForm: r.pick(['simple', 'hyphenated', 'braced', 'urn']) };
    m.meta.isFileData = r.int(0, 1) === 1;
    for (const f of m.fileList.files) f.unixExecutable = r.pick([true, false, null, undefined]);
    const doc = writer.jsonDocument(m);
    const bytes = Buffer.from(JSON.stringify(doc, null, r.pick([0, 2])), 'utf8');
    checkJson(addon.parseManifestBuffer(bytes), doc, seed);
  }
});
