'use strict';
// Manifest views against the tree of parseManifestBuffer for the same bytes:
// every record, every lookup and the selection, in both encodings, on random
// models with awkward texts, repeated names and repeated GUIDs; damaged
// input gives the parse functions' outcomes; a closed view refuses use.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addon = require('../../index.js');
const writer = require('../support/writer.js');
const { selector } = require('../../lib/plan.js');

const { openManifestSync, openManifest, parseManifestBuffer, parseManifestSync } = addon;
const NAMES = ['café', 'Straße', '日本語', '😀 smile', 'zero\u0000width', '\uFFFD'];

// A random model with non-ASCII names, a repeated name and a repeated GUID
// where the seed says so; `files` may exceed the view's block of files.
function model(seed, files) {
  const r = writer.prng(seed * 104729);
  const m = writer.randomModel(seed, {
    files,
    chunks: r.int(0, 3) === 0 ? 0 : r.int(1, 40),
    minParts: 0,
    maxParts: r.pick([2, 7]),
    dataVersion: r.int(0, 2),
  });
  if (r.int(0, 3) === 0) m.meta = { dataSize: 0, cutTo: 4 };
  const list = m.fileList.files;
  for (const f of list) {
    if (r.int(0, 3) === 0) f.filename = `${r.pick(NAMES)}/${f.filename}`;
    if (r.int(0, 3) === 0) f.installTags = [r.pick(NAMES), 'lang-de'];
  }
  if (list.length > 3) list[list.length - 1].filename = list[1].filename;
  const chunks = m.chunkList.chunks;
  if (chunks.length > 1 && r.int(0, 1) === 0) chunks.push({ ...chunks[0], hash: 1n, group: 7 });
  return m;
}

function firstIndexByName(files) {
  const at = new Map();
  files.forEach((f, i) => {
    if (!at.has(f.filename)) at.set(f.filename, i);
  });
  return at;
}

// Every member of `view` against `tree`, reading files in a random order
// (each laid out alone) and then in order (a block at a time).
function assertViewIsTree(view, tree, what) {
  const files = tree.fileList ? tree.fileList.fileManifestList : [];
  const elements = tree.chunkList ? tree.chunkList.elements : [];
  assert.deepStrictEqual(view.header, tree.header, what);
  assert.deepStrictEqual(view.meta, tree.meta, what);
  assert.equal('meta' in tree, view.meta !== undefined, what);
  assert.equal(view.fileCount, files.length, what);
  assert.equal(view.chunkCount, elements.length, what);
  const order = files.map((_, i) => i).sort((a, b) => ((a * 7919) % 97) - ((b * 7919) % 97));
  for (const i of order) assert.deepStrictEqual(view.file(i), files[i], `${what}: file ${i} out of order`);
  for (let i = 0; i < files.length; i += 1) assert.deepStrictEqual(view.file(i), files[i], `${what}: file ${i}`);
  for (let i = 0; i < elements.length; i += 1) assert.deepStrictEqual(view.chunk(i), elements[i], `${what}: chunk ${i}`);
  for (const [name, i] of firstIndexByName(files)) {
    assert.deepStrictEqual(view.findFile(name), files[i], `${what}: findFile ${JSON.stringify(name)}`);
  }
  const lookup = tree.chunkList ? tree.chunkList.chunkLookup : {};
  for (const [guid, i] of Object.entries(lookup)) {
    assert.deepStrictEqual(view.findChunk(guid), elements[i], `${what}: findChunk ${guid}`);
    assert.equal(view.findChunk(guid.toUpperCase()), lookup[guid.toUpperCase()], what);
  }
  for (const missing of ['', 'nope', '\uD800', 'toString', '00000000-0000-0000-0000-00000000000g']) {
    assert.equal(view.findFile(missing), files.find((f) => f.filename === missing), what);
    assert.equal(view.findChunk(missing), undefined, what);
  }
  for (const options of [undefined, {}, { tags: ['lang-de'] }, { tags: [] }, { include: ['*/*.pak'], exclude: ['Data/**'] }]) {
    const pick = selector(options);
    assert.deepStrictEqual([...view.files(options)], pick ? files.filter(pick) : files, `${what}: files(${JSON.stringify(options)})`);
  }
  for (const bad of [-1, files.length, 1.5, NaN]) assert.equal(view.file(bad), undefined, what);
  assert.deepStrictEqual(view.toObject(), tree, `${what}: toObject`);
}

test('a view gives the tree of parseManifestBuffer, binary and JSON', () => {
  for (let seed = 1; seed <= 40; seed += 1) {
    const m = model(seed, seed % 8 === 0 ? 2500 : seed % 5);
    for (const [encoding, bytes] of [
      ['binary', writer.buildManifest(m)],
      ['json', Buffer.from(writer.jsonManifest(m))],
    ]) {
      const tree = parseManifestBuffer(bytes);
      assert.ok(!(tree instanceof Error), `seed ${seed} ${encoding}: ${tree.message}`);
      const view = openManifestSync(bytes);
      assertViewIsTree(view, tree, `seed ${seed} ${encoding}`);
      view.close();
    }
  }
});

test('records are made afresh on each call, and the view keeps its own bytes', () => {
  // Every way a payload is stored: whatever the view's records read must
  // not be the caller's bytes, which change once the open returns.
  const m = model(3, 4);
  const stored = (container, header = {}) => writer.buildManifest({ ...m, container, header });
  for (const [what, bytes] of [
    ['zlib', writer.buildManifest(m)],
    ['stored', stored({ storage: 'stored' })],
    ['a stream at offset 9', stored({ storage: 'offset9' })],
    ['compressed, with no stream found', stored({ storage: 'stored' }, { storedAs: 1 })],
    ['JSON', Buffer.from(writer.jsonManifest(m))],
  ]) {
    const tree = parseManifestBuffer(bytes);
    assert.ok(!(tree instanceof Error), `${what}: ${tree.message}`);
    const view = openManifestSync(bytes);
    bytes.fill(0);
    const a = view.file(2);
    assert.notEqual(view.file(2), a, what);
    a.chunkParts.push('x');
    a.installTags.length = 0;
    assert.deepStrictEqual(view.file(2), tree.fileList.fileManifestList[2], what);
    assert.notEqual(view.chunk(0), view.chunk(0), what);
    assert.deepStrictEqual(view.toObject(), tree, what);
    view.close();
  }
});

test('sources: paths, Buffers, Uint8Arrays, shared memory, and the Promise form', async () => {
  const bytes = writer.buildManifest(model(11, 30));
  const tree = parseManifestBuffer(bytes);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-view-'));
  try {
    const file = path.join(dir, 'm.manifest');
    fs.writeFileSync(file, bytes);
    const shared = new Uint8Array(new SharedArrayBuffer(bytes.length));
    shared.set(bytes);
    const sources = [file, bytes, new Uint8Array(bytes), shared];
    for (const source of sources) {
      assert.deepStrictEqual(openManifestSync(source).toObject(), tree);
      const view = await openManifest(source);
      assert.deepStrictEqual(view.toObject(), tree);
      assertViewIsTree(view, tree, `async ${typeof source}`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The file is read away from the event loop, which keeps turning while a FIFO
// waits for its writer. The WebAssembly build waits for a FIFO through a
// net.Socket on its descriptor (parseManifestAsync too): Bun's delivers no
// data from one and Deno's refuses one ("open EEXIST"), with or without the
// add-on.
const wasm = addon.loadedBuild.kind === 'wasm';
const fifoSkip =
  (process.platform === 'win32' && 'no FIFOs') ||
  (wasm && process.versions.bun !== undefined && "Bun's net.Socket on a FIFO delivers no data") ||
  (wasm && typeof globalThis.Deno !== 'undefined' && "Deno's net.Socket takes no file descriptor");
test('openManifest of a FIFO waits for its writer without holding the event loop', { skip: fifoSkip }, async () => {
  const bytes = writer.buildManifest(model(12, 20));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-view-fifo-'));
  try {
    const fifo = path.join(dir, 'fifo');
    assert.equal(require('node:child_process').spawnSync('mkfifo', [fifo]).status, 0);
    const opened = openManifest(fifo);
    let turns = 0;
    await new Promise((resolve) => {
      const tick = () => (++turns < 5 ? setTimeout(tick, 10) : resolve());
      tick();
    });
    await fs.promises.writeFile(fifo, bytes);
    const view = await opened;
    assert.ok(!(view instanceof Error), view.message);
    assert.deepStrictEqual(view.toObject(), parseManifestBuffer(bytes));
    view.close();
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('damaged and unreadable input give the parse functions’ returned Errors', async () => {
  const good = writer.buildManifest(model(5, 6));
  const r = writer.prng(99);
  const damaged = [Buffer.alloc(0), Buffer.from('{'), Buffer.from('{"ManifestFileVersion": 1}'), good.subarray(0, 40), good.subarray(0, good.length - 3)];
  for (let k = 0; k < 30; k += 1) {
    const b = Buffer.from(good);
    b[r.int(0, b.length - 1)] ^= 1 << r.int(0, 7);
    damaged.push(b);
  }
  for (const bytes of damaged) {
    const expected = parseManifestBuffer(bytes);
    const got = openManifestSync(bytes);
    const later = await openManifest(bytes);
    if (expected instanceof Error) {
      for (const e of [got, later]) {
        assert.ok(e instanceof Error);
        assert.equal(e.message, expected.message);
        assert.equal(e.code, expected.code);
      }
    } else {
      assert.deepStrictEqual(got.toObject(), expected);
      assert.deepStrictEqual(later.toObject(), expected);
    }
  }
  const missing = path.join(os.tmpdir(), 'vmp-view-no-such-file.manifest');
  const expected = parseManifestSync(missing);
  assert.equal(openManifestSync(missing).message, expected.message);
  assert.equal((await openManifest(missing)).message, expected.message);
});

test('misuse throws as the parse functions throw', () => {
  for (const bad of [undefined, 42, {}, null, Symbol('s')]) {
    const thrown = (f) => {
      try {
        f();
      } catch (e) {
        return e.message;
      }
      return 'nothing thrown';
    };
    assert.equal(thrown(() => openManifestSync(bad)), thrown(() => parseManifestSync(bad)));
    assert.equal(thrown(() => openManifest(bad)), thrown(() => addon.parseManifestAsync(bad)));
  }
  const view = openManifestSync(writer.buildManifest(model(2, 2)));
  assert.throws(() => view.file('0'), TypeError);
  assert.throws(() => view.findFile(1), TypeError);
  assert.throws(() => view.findChunk(null), TypeError);
  assert.throws(() => view.files({ glob: ['*'] }), /options\.glob is not an option of files/);
  assert.throws(() => view.files({ tags: 'x' }), TypeError);
  assert.throws(() => new addon.ManifestView(), TypeError);
});

test('a closed view throws from every member; close and dispose twice do nothing', () => {
  const bytes = writer.buildManifest(model(4, 3));
  const members = [
    (v) => v.header,
    (v) => v.meta,
    (v) => v.fileCount,
    (v) => v.chunkCount,
    (v) => v.file(0),
    (v) => v.chunk(0),
    (v) => v.findFile('a'),
    (v) => v.findChunk('a'),
    (v) => v.files(),
    (v) => v.toObject(),
  ];
  const closers = [(v) => v.close()];
  if (typeof Symbol.dispose === 'symbol') closers.push((v) => v[Symbol.dispose]());
  for (const close of closers) {
    const view = openManifestSync(bytes);
    const iterator = view.files();
    view.file(0);
    close(view);
    close(view);
    assert.equal(view.closed, true);
    for (const member of members) assert.throws(() => member(view), { message: 'The manifest view is closed' });
    assert.throws(() => iterator.next(), { message: 'The manifest view is closed' });
  }
  // The native functions refuse what is not a view, or one closed.
  const native = addon.manifestViews;
  assert.throws(() => native.head({}), { message: 'The argument is not an open manifest view' });
  assert.throws(() => native.files(undefined, 0, 1), { message: 'The argument is not an open manifest view' });
});

// In a process of its own: views left open elsewhere would be collected (and
// their memory given back) in the middle of the measurement.
test('native memory is reported while a view is held, and freed by close or collection', () => {
  const script = `
    const assert = require('node:assert/strict');
    const addon = require(${JSON.stringify(path.join(__dirname, '..', '..'))});
    const writer = require(${JSON.stringify(path.join(__dirname, '..', 'support', 'writer.js'))});
    // What the add-on has told the host of; process.memoryUsage() leaves it out.
    const external = () => addon.manifestViews.externalMemory();
    const settle = async () => {
      for (let k = 0; k < 3; k += 1) {
        global.gc();
        await new Promise((resolve) => setImmediate(resolve));
      }
    };
    (async () => {
      const m = writer.randomModel(8, { files: 20000, chunks: 30 });
      const bytes = writer.buildManifest({ ...m, container: { storage: 'stored' } });
      const before = external();
      const view = addon.openManifestSync(bytes);
      view.findFile('x');
      assert.ok(external() - before >= bytes.length, 'held ' + (external() - before));
      view.close();
      assert.ok(Math.abs(external() - before) < bytes.length / 4, 'after close ' + (external() - before));
      (() => {
        for (let k = 0; k < 4; k += 1) addon.openManifestSync(bytes).findFile('x');
      })();
      assert.ok(external() - before >= 4 * bytes.length, 'four held');
      await settle();
      assert.ok(external() - before < bytes.length, 'after collection ' + (external() - before));
    })().catch((e) => {
      console.error(e);
      process.exitCode = 1;
    });
  `;
  const res = require('node:child_process').spawnSync(process.execPath, ['--expose-gc', '-e', script], { encoding: 'utf8' });
  assert.equal(res.status, 0, res.stderr);
});

test('the install tools give the same results for trees, views and paths', async () => {
  const { planDownload, diffManifests, verifyInstall } = addon;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-view-tools-'));
  try {
    for (const seed of [21, 22, 23, 24]) {
      const old = model(seed, 60);
      const next = model(seed, 60);
      const files = next.fileList.files;
      files.splice(3, 2);
      files.push({ ...files[0], filename: `New/added_${seed}.bin` });
      files[5] = { ...files[5], sha: Buffer.alloc(20, 7) };
      // Tags in another order are the same tags; other edits each change one thing.
      old.fileList.files[6].installTags = ['lang-de', 'x', 'x'];
      files[6] = { ...files[6], installTags: ['x', 'lang-de', 'x'] };
      files[8] = { ...files[8], symlinkTarget: 'elsewhere', flags: 1 };
      files[9] = { ...files[9], mimeType: 'text/plain', installTags: ['x', 'y', 'x'] };
      old.fileList.files[9].installTags = ['x', 'y', 'y'];
      if (files[10].parts.length > 0) files[10] = { ...files[10], parts: [{ ...files[10].parts[0], size: 12345 }] };
      // One name three times in the new build, twice in the old.
      files[11] = { ...files[11], filename: files[12].filename };
      files[13] = { ...files[13], filename: files[12].filename };
      old.fileList.files[20].filename = old.fileList.files[21].filename;
      if (next.chunkList.chunks.length > 0 && files[7].parts.length > 0) {
        files[7] = { ...files[7], parts: [{ ...files[7].parts[0], guid: Buffer.alloc(16, 9) }] };
      }
      for (const [encoding, encode] of [
        ['binary', (m) => writer.buildManifest(m)],
        ['json', (m) => Buffer.from(writer.jsonManifest(m))],
      ]) {
        const [a, b] = [encode(old), encode(next)];
        const [pa, pb] = [path.join(dir, `a${seed}.${encoding}`), path.join(dir, `b${seed}.${encoding}`)];
        fs.writeFileSync(pa, a);
        fs.writeFileSync(pb, b);
        const trees = [parseManifestBuffer(a), parseManifestBuffer(b)];
        const views = [openManifestSync(a), openManifestSync(b)];
        const what = `seed ${seed} ${encoding}`;
        for (const options of [undefined, { tags: ['lang-de'] }, { include: ['*/*.pak', 'New/**'] }]) {
          const plan = planDownload(trees[1], options);
          assert.deepStrictEqual(planDownload(views[1], options), plan, `${what}: plan`);
          assert.deepStrictEqual(planDownload(pb, options), plan, `${what}: plan of a path`);
          const diff = diffManifests(trees[0], trees[1], options);
          assert.deepStrictEqual(diffManifests(views[0], views[1], options), diff, `${what}: diff`);
          assert.deepStrictEqual(diffManifests(trees[0], views[1], options), diff, `${what}: diff of a tree and a view`);
          assert.deepStrictEqual(diffManifests(pa, views[1], options), diff, `${what}: diff of a path and a view`);
        }
        const install = path.join(dir, `install${seed}${encoding}`);
        fs.mkdirSync(install);
        const report = await verifyInstall(trees[1], install);
        assert.deepStrictEqual(await verifyInstall(views[1], install), report, `${what}: verify`);
        views[0].close();
        assert.throws(() => planDownload(views[0]), { message: 'The manifest view is closed' });
        assert.throws(() => diffManifests(views[0], views[1]), { message: 'The manifest view is closed' });
        await assert.rejects(verifyInstall(views[0], install), { message: 'The manifest view is closed' });
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('diff of views pairs files as the trees do when lists shift, repeat names or hold names that read alike', () => {
  const base = () => {
    const m = writer.randomModel(31, { files: 3000, chunks: 40, minParts: 1, maxParts: 2, dataVersion: 2 });
    const list = m.fileList.files;
    list.forEach((f, i) => {
      f.installTags = i % 3 === 0 ? ['lang-de'] : [];
    });
    return m;
  };
  const renamed = (f, filename) => ({ ...f, filename, sha: Buffer.alloc(20, 3) });
  // Each edit makes the new list from the old one (and may change the old).
  const edits = [
    ['a run longer than the far search removed', (old, list) => list.splice(100, 2100)],
    ['a long run added', (old, list) => list.splice(100, 0, ...list.slice(0, 2100).map((f, k) => renamed(f, `Added/${k}.bin`)))],
    ['a block moved to the end', (old, list) => list.push(...list.splice(10, 50))],
    ['the list reversed', (old, list) => list.reverse()],
    ['every name replaced', (old, list) => list.forEach((f, k) => (list[k] = renamed(f, `Other/${k}`)))],
    ['the new list empty', (old, list) => list.splice(0)],
    ['one file for another now and then', (old, list) => list.forEach((f, k) => k % 50 === 7 && (list[k] = renamed(f, `Swap/${k}`)))],
    [
      // The new file of that name goes with the first old one, not the one
      // it stands in step with.
      'the first of a repeated name removed',
      (old, list) => {
        for (const files of [old.fileList.files, list]) for (const k of [5, 7]) files[k] = { ...files[k], filename: 'Twice/name' };
        list.splice(5, 1);
      },
    ],
    [
      'a name repeated, out of step with the old list',
      (old, list) => {
        for (const k of [5, 40]) old.fileList.files[k] = { ...old.fileList.files[k], filename: 'Twice/name' };
        for (const k of [5, 20, 45]) list[k] = renamed(list[k], 'Twice/name');
      },
    ],
    [
      'names whose bytes differ but read alike',
      (old, list) => {
        const ill = [Buffer.from('Odd/a\xff', 'latin1'), Buffer.from('Odd/a\xfe', 'latin1'), 'Odd/a\uFFFD'];
        ill.forEach((name, k) => (old.fileList.files[10 + k] = { ...old.fileList.files[10 + k], filename: name }));
        [ill[2], ill[0], ill[1]].forEach((name, k) => (list[10 + k] = renamed(list[10 + k], name)));
      },
    ],
  ];
  for (const [what, edit] of edits) {
    const old = base();
    const next = base();
    edit(old, next.fileList.files);
    const [a, b] = [writer.buildManifest(old), writer.buildManifest(next)];
    const trees = [parseManifestBuffer(a), parseManifestBuffer(b)];
    const views = [openManifestSync(a), openManifestSync(b)];
    for (const options of [undefined, { tags: ['lang-de'] }]) {
      assert.deepStrictEqual(addon.diffManifests(views[0], views[1], options), addon.diffManifests(trees[0], trees[1], options), `${what} ${JSON.stringify(options)}`);
    }
    views.forEach((v) => v.close());
  }
});

test('a view selects by include and exclude patterns the files a tree selects', () => {
  const m = writer.randomModel(41, { files: 40, chunks: 10, minParts: 1, maxParts: 2 });
  const names = [
    'Locale/de.txt',
    'Locale\\fr.txt',
    'locale/en.txt',
    'Locale',
    'LocaleX/a',
    '/Locale/b',
    'café/x.pak',
    'Bin/a.pak',
    Buffer.from('Odd/\xff.bin', 'latin1'),
    'Odd/\uFFFD.txt',
    'Deep/Locale/c.txt',
  ];
  names.forEach((name, k) => (m.fileList.files[k] = { ...m.fileList.files[k], filename: name }));
  for (const [encoding, bytes] of [
    ['binary', writer.buildManifest(m)],
    ['json', Buffer.from(writer.jsonManifest(m))],
  ]) {
    const tree = parseManifestBuffer(bytes);
    const view = openManifestSync(bytes);
    const patterns = [
      ['Locale/**'],
      ['/Locale/**'],
      ['Locale/'],
      ['Locale\\fr.txt'],
      ['{Locale,Bin}/**'],
      ['Loc*/**'],
      ['L?cale/*'],
      ['[L]ocale/*'],
      ['*.pak'],
      ['café/**'],
      ['Odd/\uFFFD*'],
      ['Odd/\uD800*'],
      ['**/Locale/*'],
      ['Locale/**', '*.pak'],
      ['Bin/**', 'Locale/de.txt'],
    ];
    for (const include of patterns) {
      for (const options of [{ include }, { include, exclude: ['**/*.txt'] }, { include, tags: ['lang-de'] }]) {
        assert.deepStrictEqual(addon.planDownload(view, options), addon.planDownload(tree, options), `${encoding} ${JSON.stringify(options)}`);
      }
    }
    view.close();
  }
});

test('the native view functions refuse junk arguments without harm', () => {
  const native = addon.manifestViews;
  const bytes = writer.buildManifest(model(6, 5));
  const open = openManifestSync(bytes);
  const handle = native.openSync(bytes);
  const gone = native.openSync(bytes);
  native.close(gone);
  const junk = [undefined, null, 0, -1, 2 ** 32, 'x', {}, [], new Uint32Array(1), new Uint32Array([1e6]), new Uint8Array(0), new Float64Array(0), Symbol('s'), handle, gone];
  for (const name of Object.keys(native).filter((n) => !['openSync', 'open', 'close', 'externalMemory'].includes(n))) {
    for (const a of junk) {
      for (const b of junk) {
        for (const c of [undefined, new Uint8Array(0), new Uint32Array(0)]) {
          try {
            const out = native[name](a, b, c, new Float64Array(1), [], () => {});
            if (out instanceof Promise) out.catch(() => {});
          } catch (e) {
            assert.ok(e instanceof Error, `${name}: ${e}`);
          }
        }
      }
    }
  }
  assert.throws(() => native.tally(handle, null, new Uint8Array(0), 0), /Too few marks/);
  assert.throws(() => native.filesAt(handle, new Uint32Array([99])), /No such file/);
  native.close(handle);
  assert.deepStrictEqual(open.toObject(), parseManifestBuffer(bytes));
});

// In a process of its own, so that a crash or a hang shows as its exit:
// workers that hold views when they end, or are terminated while a view is
// being opened, and a process that exits with an open pending.
test('views held by ending workers and pending opens at exit leave cleanly', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-view-life-'));
  try {
    const file = path.join(dir, 'm.manifest');
    fs.writeFileSync(file, writer.buildManifest(writer.randomModel(31, { files: 20000, chunks: 3000 })));
    const script = `
      const { Worker, isMainThread, workerData } = require('node:worker_threads');
      const addon = require(${JSON.stringify(path.join(__dirname, '..', '..'))});
      const file = ${JSON.stringify(file)};
      if (!isMainThread) {
        const held = [addon.openManifestSync(file), addon.openManifestSync(require('node:fs').readFileSync(file))];
        held[0].findFile('x');
        held[1].file(5);
        addon.openManifest(file).then((v) => v.file(1));
        if (workerData === 'exit') process.exit(0);
      } else {
        (async () => {
          for (const how of ['end', 'exit', 'terminate', 'terminate']) {
            const w = new Worker(__filename, { workerData: how });
            if (how === 'terminate') setTimeout(() => w.terminate(), 5);
            await new Promise((resolve) => w.on('exit', resolve));
          }
          const v = await addon.openManifest(file);
          v.file(3);
          addon.openManifest(file);
          console.log('done');
          process.exit(0);
        })();
      }
    `;
    const childFile = path.join(dir, 'child.js');
    fs.writeFileSync(childFile, script);
    const res = require('node:child_process').spawnSync(process.execPath, [childFile], { encoding: 'utf8', timeout: 120000 });
    assert.equal(res.status, 0, res.stderr);
    assert.equal(res.stdout.trim(), 'done');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
