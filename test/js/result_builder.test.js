'use strict';
// The result builder and the result schema held against each other: columns
// laid out from the schema alone must give back exactly the result they came
// from, key order included, and every result the add-on returns must have
// the schema's shape, and the type declarations must say the same. A key
// added, dropped or moved on one side only fails here.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const addon = require('../../index.js');
const writer = require('../support/writer.js');
const { schema, loadBuilder, layOut, shapeProblems } = require('../support/columns.js');

const { build, appendStrings } = loadBuilder();

function rebuilt(result, options) {
  const { strings, columns, doubleCount } = layOut(result, options);
  const table = [];
  // In batches, as the add-on hands them over.
  for (let i = 0; i < strings.length; i += 3) appendStrings(table, ...strings.slice(i, i + 3));
  assert.deepEqual(table, strings);
  return build(table, columns, doubleCount);
}

function chunk(guid, extra = {}) {
  return {
    guid,
    hash: '00000000000000ff',
    shaHash: 'ab'.repeat(20),
    group: 7,
    windowSize: 1048576,
    fileSize: '18446744073709551615',
    ...extra,
  };
}

// What no writer model gives: extreme numbers, texts beyond ASCII, a lookup
// that holds a repeated GUID once, and a part whose chunk is unknown.
function handResult() {
  const a = chunk('00000000-0000-0000-0000-00000000000a');
  const b = chunk('00000000-0000-0000-0000-00000000000b', { group: 0, fileSize: '0' });
  const a2 = chunk('00000000-0000-0000-0000-00000000000a', { group: 255 });
  return {
    header: {
      headerSize: -1,
      dataSizeUncompressed: -2147483648,
      dataSizeCompressed: 2147483647,
      sha1Hash: '',
      storedAs: 255,
      version: 0,
      guid: 'ünï',
      rollingHash: -9223372036854775808,
      hashType: 4294967295,
    },
    meta: {
      dataSize: 0,
      dataVersion: 0,
      featureLevel: -5,
      isFileData: true,
      appId: -1,
      appName: '日本語',
      buildVersion: '',
      launchExe: 'a\u0000b',
      launchCommand: '\ufffd',
      prereqIds: ['x', '', 'ß'],
      prereqName: 'n',
      prereqPath: 'p',
      prereqArgs: 'q',
    },
    chunkList: {
      dataSize: 1,
      dataVersion: 2,
      count: 9,
      elements: [a, b, a2],
      chunkLookup: { [b.guid]: 1, [a.guid]: 2 },
    },
    fileList: {
      dataSize: 3,
      dataVersion: 1,
      count: 0,
      fileManifestList: [
        {
          filename: 'é/😀',
          symlinkTarget: '',
          shaHash: '00'.repeat(20),
          fileMetaFlags: 4294967295,
          installTags: ['t1', 't2', 't3', 't4', 't5'],
          chunkParts: [
            { dataSize: 28, parentGuid: a.guid, offset: 1, size: 2, chunk: { ...a2 } },
            { dataSize: 0, parentGuid: 'not a chunk', offset: 0, size: 0 },
            { dataSize: 28, parentGuid: b.guid, offset: 4294967295, size: 1, chunk: { ...b } },
            { dataSize: 28, parentGuid: a.guid, offset: 0, size: 3, chunk: { ...a } },
            { dataSize: 28, parentGuid: a.guid, offset: 0, size: 3, chunk: { ...a } },
            { dataSize: 28, parentGuid: b.guid, offset: 0, size: 3 },
          ],
          fileSize: -1,
          mimeType: 'x/y',
        },
        {
          filename: '',
          symlinkTarget: 'l',
          shaHash: 'ff'.repeat(20),
          fileMetaFlags: 0,
          installTags: [],
          chunkParts: [],
          fileSize: 2 ** 53 + 2,
          mimeType: '',
        },
      ],
    },
  };
}

// Part counts 0 to 7 and tag counts 0 to 3 in one list, so every short-list
// path of the builder is followed by another file.
function listModel() {
  const m = writer.randomModel(5, { files: 0, chunks: 4 });
  const guids = m.chunkList.chunks.map((c) => c.guid);
  for (let parts = 0; parts <= 7; parts++) {
    for (let tags = 0; tags <= 3; tags++) {
      m.fileList.files.push({
        filename: `f${parts}_${tags}`,
        installTags: ['a', 'b', 'a', 'c'].slice(0, tags),
        parts: Array.from({ length: parts }, (_, k) => ({ guid: guids[(k + tags) % 4], size: k + 1 })),
      });
    }
  }
  return m;
}

const noBuildId = writer.randomModel(2, { files: 5, chunks: 3 });
noBuildId.meta.dataVersion = 0;

const cases = [
  ['an empty model', writer.expectedResult({})],
  ['no metadata', writer.expectedResult({ meta: null })],
  ['metadata without a build id', writer.expectedResult(noBuildId)],
  ['a random model', writer.expectedResult(writer.randomModel(9, { files: 40, chunks: 12, minParts: 0, maxParts: 6 }))],
  ['every short list length', writer.expectedResult(listModel())],
  ['extremes', handResult()],
  ['only a header', { header: handResult().header }],
];

test('columns laid out from the schema build back into the very result', () => {
  for (const [name, result] of cases) {
    const got = rebuilt(result);
    assert.deepStrictEqual(got, result, name);
    // deepStrictEqual ignores key order; the text does not.
    assert.equal(JSON.stringify(got), JSON.stringify(result), name);
    assert.deepEqual(shapeProblems(got), [], name);
  }
});

test('a list whose block of fixed-width texts would be too long builds the same from texts one by one', () => {
  for (const [name, result] of cases) {
    const got = rebuilt(result, { blocks: false });
    assert.equal(JSON.stringify(got), JSON.stringify(result), name);
  }
});

test('every result of the add-on has the schema shape', () => {
  const models = [{}, noBuildId, listModel(), writer.randomModel(4, { files: 30, chunks: 9 })];
  for (const model of models) {
    for (const bytes of [writer.buildManifest(model), Buffer.from(writer.jsonManifest(model))]) {
      const result = addon.parseManifestBuffer(bytes);
      assert.ok(!(result instanceof Error), String(result));
      assert.deepEqual(shapeProblems(result), []);
      // What the add-on laid out natively, laid out again from the schema,
      // gives the same tree.
      assert.equal(JSON.stringify(rebuilt(result)), JSON.stringify(result));
    }
  }
});

test('the shape check itself finds a moved, a missing and a mistyped key', () => {
  const good = handResult();
  const { guid, ...noGuid } = good.header;
  const moved = { ...noGuid, guid };
  assert.match(shapeProblems({ ...good, header: moved }).join('\n'), /result\.header: keys/);
  const noAppId = { ...good.meta };
  delete noAppId.appId;
  assert.match(shapeProblems({ ...good, meta: noAppId }).join('\n'), /result\.meta: keys/);
  const mistyped = structuredClone(good);
  mistyped.fileList.fileManifestList[0].chunkParts[0].offset = '1';
  assert.match(shapeProblems(mistyped).join('\n'), /chunkParts\[0\]\.offset/);
  assert.ok(Object.keys(schema.records).includes(schema.root));
});

test('the type declarations give every record the schema keys, in order, of the schema kinds', () => {
  const text = fs.readFileSync(path.join(__dirname, '..', '..', 'index.d.ts'), 'utf8');
  const INTERFACE = {
    result: 'Manifest',
    header: 'ManifestHeader',
    meta: 'ManifestMeta',
    chunkList: 'ChunkDataList',
    chunk: 'ChunkInfo',
    fileList: 'FileManifestList',
    file: 'FileManifest',
    part: 'ChunkPart',
  };
  const tsType = (f) => {
    switch (f.kind) {
      case 'u32':
      case 'i32':
      case 'f64':
        return 'number';
      case 'bool':
        return 'boolean';
      case 'text':
        return 'string';
      case 'list':
        return f.of === 'text' ? 'string[]' : `${INTERFACE[f.of]}[]`;
      case 'record':
      case 'ref':
        return INTERFACE[f.of];
      case 'lookup':
        return 'Record<string, number>';
      default:
        throw new Error(`unknown kind ${f.kind}`);
    }
  };
  // Optional in the model, but filled by both routes (a list that cannot be
  // read fails the parse): required in the declarations, and checked on
  // results of either encoding in package.test.js.
  const ALWAYS_FILLED = new Set(['result.chunkList', 'result.fileList']);
  assert.deepEqual(Object.keys(INTERFACE).sort(), Object.keys(schema.records).sort());
  for (const [record, name] of Object.entries(INTERFACE)) {
    const body = new RegExp(`^export interface ${name} \\{\\n([\\s\\S]*?)^\\}`, 'm').exec(text);
    assert.ok(body, `index.d.ts declares no interface ${name}`);
    const declared = [...body[1].matchAll(/^ {2}(\w+)(\??): (.+);$/gm)].map((m) => `${m[1]}${m[2]}: ${m[3]}`);
    const wanted = schema.records[record].map((f) => `${f.key}${f.optional && !ALWAYS_FILLED.has(`${record}.${f.key}`) ? '?' : ''}: ${tsType(f)}`);
    assert.deepEqual(declared, wanted, name);
  }
});
