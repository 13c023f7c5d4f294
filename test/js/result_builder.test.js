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
const { schema, completed, loadBuilder, layOut, shapeProblems } = require('../support/columns.js');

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
  return completed({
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
  });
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

test('a double field keeps its exact value, sign of zero included, on both sides of the small-integer range', () => {
  const sizes = [0, -0, 1, -1, 2 ** 31 - 1, 2 ** 31, -(2 ** 31), -(2 ** 31) - 1, 2 ** 32, 2 ** 53 + 2, -(2 ** 63), 0.5];
  const given = handResult();
  const file = given.fileList.fileManifestList[1];
  given.fileList.fileManifestList = sizes.map((fileSize, i) => ({ ...file, filename: `f${i}`, fileSize }));
  const got = rebuilt(given).fileList.fileManifestList.map((f) => f.fileSize);
  got.forEach((v, i) => assert.ok(Object.is(v, sizes[i]), `${sizes[i]} came back as ${v}`));
});

test('a build in slices fills its lists in place to the same tree, a prototype gaining an index setter midway included', () => {
  const { begin, step } = loadBuilder();
  // More chunks and files than one slice takes (4096 and 256), so every list
  // is filled over several steps.
  const result = writer.expectedResult(writer.randomModel(12, { files: 700, chunks: 5000, minParts: 0, maxParts: 5 }));
  for (const tamper of [false, true]) {
    const { strings, columns, doubleCount } = layOut(result);
    const st = begin(strings, columns, doubleCount);
    let got;
    let steps = 0;
    let hits = 0;
    try {
      while ((got = step(st, 0)) === undefined) {
        if (++steps === 3 && tamper) {
          Object.defineProperty(Array.prototype, '300', { set() { hits++; }, configurable: true });
        }
      }
    } finally {
      delete Array.prototype[300];
    }
    assert.ok(steps > 5, `${steps} steps`);
    assert.equal(hits, 0);
    assert.equal(JSON.stringify(got), JSON.stringify(result), `tampered: ${tamper}`);
  }
});

test('a part without its chunk looks nothing up past the chunk list, whatever the prototypes hold', () => {
  let hits = 0;
  const hit = { get() { hits++; return undefined; }, configurable: true };
  for (const key of ['4294967295', '-1', 'undefined']) Object.defineProperty(Array.prototype, key, hit);
  try {
    const result = handResult();
    assert.equal(JSON.stringify(rebuilt(result)), JSON.stringify(result));
  } finally {
    for (const key of ['4294967295', '-1', 'undefined']) delete Array.prototype[key];
  }
  assert.equal(hits, 0);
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

function changedSchema(edit) {
  const copy = structuredClone(schema);
  edit(copy.records);
  return copy;
}

test('a field added to the schema alone is built, in its place, by the builder made from it', () => {
  const wider = changedSchema((r) => {
    r.file.splice(7, 0, { key: 'installSize', kind: 'f64' });
    r.file.push({ key: 'stage', kind: 'text', optional: true });
    r.part.splice(2, 0, { key: 'window', kind: 'u32' });
    r.chunk.push({ key: 'tier', kind: 'i32' });
    r.header.unshift({ key: 'wide', kind: 'bool' });
  });
  const given = structuredClone(handResult());
  given.header.wide = true;
  const chunks = given.chunkList.elements;
  chunks.forEach((c, i) => (c.tier = -i));
  given.fileList.fileManifestList.forEach((f, i) => {
    f.installSize = 2 ** 40 + i;
    if (i === 0) f.stage = 'late';
    for (const p of f.chunkParts) {
      p.window = 9;
      if (p.chunk) p.chunk = chunks.find((c) => c.guid === p.chunk.guid && c.group === p.chunk.group);
    }
  });
  // The new keys in the places the wider schema gives them.
  const result = completed(given, { of: wider });
  const { build, appendStrings } = loadBuilder(wider);
  const { strings, columns, doubleCount } = layOut(result, { of: wider });
  const table = [];
  appendStrings(table, ...strings);
  assert.equal(JSON.stringify(build(table, columns, doubleCount)), JSON.stringify(result));
});

test('a schema the builder cannot build from is refused when the builder is made, naming the field', () => {
  const swap = (list, a, b) => {
    const i = list.findIndex((f) => f.key === a);
    const j = list.findIndex((f) => f.key === b);
    [list[i], list[j]] = [list[j], list[i]];
  };
  const cases = [
    ['a list head field the builder does not build', (r) => r.chunkList.splice(3, 0, { key: 'window', kind: 'u32' }), /chunkList\.window of the result schema is not built/],
    ['a field at the end of a list head', (r) => r.fileList.push({ key: 'extra', kind: 'u32' }), /fileList\.fileManifestList is built where the result schema has fileList\.extra|fileList\.extra of the result schema is not built/],
    ['a head field of another kind', (r) => (r.fileList.find((f) => f.key === 'count').kind = 'i32'), /fileList\.count is built as u32 where the result schema gives i32/],
    ['a head field made optional', (r) => (r.chunkList.find((f) => f.key === 'dataSize').optional = true), /chunkList\.dataSize is built as u32 where the result schema gives u32\?/],
    ['two head fields swapped', (r) => swap(r.chunkList, 'dataSize', 'count'), /chunkList\.dataSize is built where the result schema has chunkList\.count/],
    ['a head field the schema lost', (r) => r.fileList.pop(), /fileList\.fileManifestList is not in the result schema/],
    ['a record the schema lost', (r) => delete r.chunk, /the result schema has no record chunk/],
    ['a lookup in a file', (r) => r.file.push({ key: 'byName', kind: 'lookup', of: 'chunk' }), /file\.byName: a lookup is built only in/],
    ['a second reference in a part', (r) => r.part.push({ key: 'other', kind: 'ref', of: 'chunk', optional: true }), /part\.other: a record has at most one reference/],
    ['a key that is no plain name', (r) => r.part.push({ key: '__proto__', kind: 'u32' }), /part\.__proto__ is not a plain name/],
    ['a text the same as a field of no reference', (r) => r.file.push({ key: 'first', kind: 'text', sameAs: 'chunk.guid' }), /file\.first is the same as chunk\.guid, which is no text of a reference of file/],
    ['a text the same as a reference\'s number', (r) => (r.part.find((f) => f.key === 'parentGuid').sameAs = 'chunk.group'), /part\.parentGuid is the same as chunk\.group, which is no text/],
  ];
  for (const [name, edit, message] of cases) {
    assert.throws(() => loadBuilder(changedSchema(edit)), message, name);
  }
  // And the schema as it is makes one.
  assert.equal(typeof loadBuilder().build, 'function');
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
    const first = wanted.findIndex((w, i) => declared[i] !== w);
    assert.deepEqual(
      declared,
      wanted,
      first < 0 ? name : `${name} in index.d.ts declares ${declared[first] ?? 'nothing'} where the schema gives ${wanted[first]}`,
    );
  }
});

test('the file changes that index.d.ts declares are the schema fields a diff compares, in order', () => {
  const text = fs.readFileSync(path.join(__dirname, '..', '..', 'index.d.ts'), 'utf8');
  const declared = /^export type FileChange = (.*);$/m.exec(text)[1].split(' | ').map((t) => JSON.parse(t));
  const compared = schema.records.file
    .filter((f) => f.compared !== undefined)
    .sort((a, b) => a.compared - b.compared)
    .map((f) => f.key);
  assert.deepEqual(declared, compared, 'FileChange in index.d.ts');
});

// Which record each path of the README's result table names a key of.
function readmeMentions(markdown) {
  const start = markdown.indexOf('| Path | Kind | What it is |');
  assert.ok(start >= 0, 'the README has no result table');
  const rows = markdown.slice(start).split('\n').slice(2);
  const mentioned = new Set();
  // The record a path's last key belongs to, and the record that key holds.
  const resolve = (segments, from = schema.root) => {
    let record = from;
    let holds = from;
    for (const s of segments) {
      const f = schema.records[record]?.find((x) => x.key === s.replace('[]', ''));
      if (f === undefined) return { record: undefined, holds: undefined };
      mentioned.add(`${record}.${f.key}`);
      holds = f.of !== undefined && f.of !== 'text' ? f.of : undefined;
      record = holds;
    }
    return { holds };
  };
  // lists[d]: the record of the last `...[]` row at depth d, for the rows
  // indented one step more after it.
  const lists = [];
  for (const row of rows) {
    if (!row.startsWith('|')) break;
    const [, first, , what] = row.split('|');
    const paths = [...first.matchAll(/`([^`]+)`/g)].map((m) => m[1]);
    const depth = (/^ `( *)/.exec(first)?.[1].length ?? 0) / 2;
    let parent;
    for (const p of paths) {
      if (/^ *\./.test(p)) {
        const segments = p.trim().slice(1).split('.');
        const { holds } = resolve(segments, depth > 0 && !parent ? lists[depth - 1] : parent ?? lists[depth - 1]);
        if (p.endsWith('[]') && holds) {
          lists[depth] = holds;
          // The keys of the items it holds may be named in the third column.
          for (const m of what.matchAll(/`(\w+)`/g)) resolve([m[1]], holds);
        }
      } else {
        const segments = p.split('.');
        const { holds } = resolve(segments);
        if (p.endsWith('[]')) lists[0] = holds;
        const parentSegments = segments.slice(0, -1);
        parent = parentSegments.length ? resolve(parentSegments).holds : schema.root;
      }
    }
  }
  return mentioned;
}

test("the README's result table names every key of the schema", () => {
  const readme = fs.readFileSync(path.join(__dirname, '..', '..', 'README.md'), 'utf8');
  const mentioned = readmeMentions(readme);
  const missing = Object.entries(schema.records).flatMap(([record, fields]) =>
    fields.map((f) => `${record}.${f.key}`).filter((k) => !mentioned.has(k)),
  );
  assert.deepEqual(missing, [], `the README's result table does not name ${missing.join(', ')}`);
  // The check itself sees a row taken out.
  const withoutTags = readme.replace(/^\| `  \.installTags` .*\n/m, '');
  assert.ok(!readmeMentions(withoutTags).has('file.installTags'));
});
