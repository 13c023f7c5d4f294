'use strict';

// planDownload and diffManifests against hand-computed expectations, and a
// property over random model pairs: applying a diff's file changes to the old
// list gives the new one.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const addon = require('../..');
const writer = require('../support/writer.js');
const { pairByName, unmatchedSelection } = require('../../lib/plan.js');

const { planDownload, diffManifests } = addon;

const guid = (n) => `${n.toString(16).padStart(8, '0')}-0000-4000-8000-00000000000${n % 10}`;
const sha = (n) => n.toString(16).padStart(2, '0').repeat(20);
const [A, B, C, D, E, F] = [1, 2, 3, 4, 5, 6].map(guid);
const HUGE = 9007199254740993n; // above 2^53

function parse(model, json = false) {
  const r = addon.parseManifestBuffer(json ? writer.jsonManifest(model) : writer.buildManifest(model));
  assert.ok(!(r instanceof Error), r.message);
  return r;
}

const oldModel = {
  chunkList: {
    chunks: [
      { guid: A, fileSize: 100 },
      { guid: B, fileSize: 200 },
      { guid: C, fileSize: 400 },
    ],
  },
  fileList: {
    dataVersion: 2,
    files: [
      { filename: 'keep.txt', sha: sha(1), parts: [{ guid: A, size: 10 }] },
      { filename: 'content.dat', sha: sha(2), parts: [{ guid: B, size: 50 }] },
      { filename: 'grows.dat', sha: sha(3), parts: [{ guid: B, offset: 50, size: 50 }] },
      { filename: 'gone.bin', sha: sha(4), parts: [{ guid: C, size: 3000 }] },
      { filename: 'run.sh', sha: sha(7), parts: [{ guid: A, size: 5 }] },
      { filename: 'link', symlinkTarget: 'keep.txt', sha: sha(6) },
      { filename: 'voice/de.pak', sha: sha(8), installTags: ['lang-de'], parts: [{ guid: C, size: 9 }] },
      { filename: 'page.html', sha: sha(9), mimeType: 'text/html', parts: [{ guid: A, size: 1 }] },
    ],
  },
};

const newModel = {
  chunkList: {
    chunks: [
      { guid: A, fileSize: 100 },
      { guid: B, fileSize: 200 },
      { guid: C, fileSize: 400 },
      { guid: D, fileSize: 8000 },
      { guid: E, fileSize: HUGE },
      // Listed but used by no file: nothing to download.
      { guid: F, fileSize: 77 },
    ],
  },
  fileList: {
    dataVersion: 2,
    files: [
      { filename: 'keep.txt', sha: sha(1), parts: [{ guid: A, size: 10 }] },
      { filename: 'content.dat', sha: sha(12), parts: [{ guid: B, size: 50 }] },
      { filename: 'grows.dat', sha: sha(3), parts: [{ guid: B, offset: 50, size: 60 }] },
      { filename: 'run.sh', sha: sha(7), flags: 4, parts: [{ guid: A, size: 5 }] },
      { filename: 'link', symlinkTarget: 'content.dat', sha: sha(6) },
      { filename: 'voice/de.pak', sha: sha(8), installTags: ['lang-de', 'voice'], parts: [{ guid: C, size: 9 }] },
      { filename: 'page.html', sha: sha(9), mimeType: 'text/plain', parts: [{ guid: A, size: 1 }] },
      {
        filename: 'paks/hd.pak',
        sha: sha(5),
        installTags: ['hd'],
        parts: [
          { guid: D, size: 1536 },
          { guid: E, size: 1048576 },
          { guid: D, offset: 1536, size: 10 },
        ],
      },
      { filename: 'paks/base.pak', sha: sha(10), parts: [{ guid: D, size: 7 }] },
    ],
  },
};

const OLD = parse(oldModel);
const NEW = parse(newModel);
const names = (files) => files.map((f) => f.filename);

test('a plan selects by tag and glob, takes each chunk once and sums exact sizes', () => {
  const all = planDownload(NEW);
  assert.equal(all.files.length, 9);
  assert.deepEqual(all.chunks.map((c) => c.guid), [A, B, C, D, E]);
  assert.deepEqual(all.unknownChunks, []);
  assert.equal(all.downloadSize, String(100n + 200n + 400n + 8000n + HUGE));
  assert.equal(all.downloadSizeExact, true);

  // No tag chosen: only untagged files.
  const untagged = planDownload(NEW, { tags: [] });
  assert.deepEqual(names(untagged.files), ['keep.txt', 'content.dat', 'grows.dat', 'run.sh', 'link', 'page.html', 'paks/base.pak']);
  assert.deepEqual(untagged.chunks.map((c) => c.guid), [A, B, D]);
  assert.equal(untagged.downloadSize, '8300');
  assert.equal(untagged.downloadSizeExact, true);
  assert.equal(untagged.installSize, 10 + 50 + 60 + 5 + 0 + 1 + 7);

  const hd = planDownload(NEW, { tags: ['hd'], include: ['paks/**'] });
  assert.deepEqual(names(hd.files), ['paks/hd.pak', 'paks/base.pak']);
  assert.deepEqual(hd.chunks.map((c) => c.guid), [D, E]);
  assert.equal(hd.downloadSize, String(8000n + HUGE));

  const noPaks = planDownload(NEW, { exclude: ['*.pak', 'link'] });
  assert.deepEqual(names(noPaks.files), ['keep.txt', 'content.dat', 'grows.dat', 'run.sh', 'page.html']);
  assert.throws(() => planDownload(NEW, { tags: 'hd' }), TypeError);
});

test('a manifest is a parse result or a path alike, and a parse failure is thrown as it is', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-plan-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = (name, bytes) => {
    fs.writeFileSync(path.join(dir, name), bytes);
    return path.join(dir, name);
  };
  const oldPath = file('old.manifest', writer.buildManifest(oldModel));
  const newPath = file('new.manifest', writer.buildManifest(newModel));
  const damaged = writer.buildManifest(oldModel);
  damaged[0] ^= 0xff;
  const damagedPath = file('damaged.manifest', damaged);

  const selection = { tags: ['hd'], include: ['paks/**'] };
  assert.deepEqual(planDownload(newPath, selection), planDownload(NEW, selection));
  assert.deepEqual(diffManifests(oldPath, newPath, selection), diffManifests(OLD, NEW, selection));
  assert.deepEqual(diffManifests(OLD, newPath), diffManifests(OLD, NEW));

  // The failure parseManifestSync returns, thrown: the same whether the
  // caller parsed the file or handed over its path.
  const failure = addon.parseManifestSync(damagedPath);
  assert.ok(failure instanceof Error);
  const same = (err) => err.constructor === failure.constructor && err.code === failure.code && err.message === failure.message;
  for (const call of [
    () => planDownload(damagedPath),
    () => planDownload(failure),
    () => diffManifests(damagedPath, NEW),
    () => diffManifests(OLD, failure),
  ]) {
    assert.throws(call, same);
  }
  assert.throws(() => planDownload(path.join(dir, 'absent.manifest')), /^Error: I\/O: /);
  for (const bad of [null, 42, {}, ['x']]) {
    assert.throws(() => planDownload(bad), { name: 'TypeError', message: 'manifest must be a parse result or the path of a manifest' });
    assert.throws(() => diffManifests(OLD, bad), { name: 'TypeError', message: 'new manifest must be a parse result or the path of a manifest' });
  }
});

test('an unknown option key is a TypeError that names it, before any file is read', () => {
  const cases = [
    [() => planDownload(NEW, { glob: ['*.pak'] }), 'options.glob is not an option of planDownload (its options: tags, include, exclude)'],
    [() => planDownload(NEW, { tags: [], tag: ['hd'] }), 'options.tag is not an option of planDownload (its options: tags, include, exclude)'],
    [() => diffManifests(OLD, NEW, { includes: ['x'] }), 'options.includes is not an option of diffManifests (its options: tags, include, exclude)'],
    // A path that does not exist is not looked at first.
    [() => planDownload('/nonexistent/x.manifest', { signal: null }), 'options.signal is not an option of planDownload (its options: tags, include, exclude)'],
  ];
  for (const [call, message] of cases) assert.throws(call, { name: 'TypeError', message });
  // Keys set to undefined count as given; inherited ones do not.
  assert.throws(() => planDownload(NEW, { glob: undefined }), /^TypeError: options\.glob is not an option of planDownload/);
  assert.equal(planDownload(NEW, Object.create({ glob: ['*.pak'] })).files.length, 9);
  assert.throws(() => planDownload(NEW, 'tags'), { name: 'TypeError', message: 'options must be an object' });
});

test('the tags and globs that select nothing are named', () => {
  const cases = [
    [{}, { tags: [], include: [], exclude: [] }],
    [{ tags: ['hd', 'lang-de', 'nosuchtag'] }, { tags: ['nosuchtag'], include: [], exclude: [] }],
    // Repeats are named once; a slashless pattern matches in any folder.
    [{ tags: ['x', 'x'], include: ['*.pak', 'hd.pak', '*.zip', '*.zip'] }, { tags: ['x'], include: ['*.zip'], exclude: [] }],
    [{ include: ['paks/**'], exclude: ['paks/*.zip', '*.txt'] }, { tags: [], include: [], exclude: ['paks/*.zip'] }],
    // Each pattern on its own: this include matches, even though no file passes both.
    [{ tags: [], include: ['paks/hd.pak'] }, { tags: [], include: [], exclude: [] }],
  ];
  for (const [selection, want] of cases) assert.deepEqual(unmatchedSelection(NEW, selection), want, JSON.stringify(selection));
  // The JSON encoding has no install tags: every tag selects nothing.
  assert.deepEqual(unmatchedSelection(parse(newModel, true), { tags: ['hd'] }).tags, ['hd']);
  assert.throws(() => unmatchedSelection(NEW, { tags: 'hd' }), TypeError);
});

test('a JSON manifest plans the same files, with the chunk sizes marked as assumed', () => {
  const json = parse(newModel, true);
  // That encoding has no install tags, so choosing none still takes every file.
  const plan = planDownload(json, { tags: [] });
  assert.deepEqual(names(plan.files), names(planDownload(NEW).files));
  assert.deepEqual(plan.chunks.map((c) => c.guid).sort(), [A, B, C, D, E]);
  assert.equal(plan.downloadSize, String(5 * 1048576));
  assert.equal(plan.downloadSizeExact, false);
  // A diff against it counts its chunks the same way.
  const d = diffManifests(OLD, json);
  assert.deepEqual(d.chunks.map((c) => c.guid), [D, E]);
  assert.equal(d.downloadSize, String(2 * 1048576));
  assert.equal(d.downloadSizeExact, false);
});

test('a diff names every kind of change and the chunks the old build lacks', () => {
  const d = diffManifests(OLD, NEW);
  assert.deepEqual(names(d.added), ['paks/hd.pak', 'paks/base.pak']);
  assert.deepEqual(names(d.removed), ['gone.bin']);
  assert.deepEqual(
    d.changed.map((c) => [c.filename, c.changes]),
    [
      ['content.dat', ['shaHash']],
      ['grows.dat', ['fileSize']],
      ['run.sh', ['fileMetaFlags']],
      ['link', ['symlinkTarget']],
      ['voice/de.pak', ['installTags']],
      ['page.html', ['mimeType']],
    ],
  );
  assert.equal(d.changed[1].old.fileSize, 50);
  assert.equal(d.changed[1].new.fileSize, 60);
  assert.equal(d.unchanged, 1);
  // A, B and C are in files the old build has; D and E are new.
  assert.deepEqual(d.chunks.map((c) => c.guid), [D, E]);
  assert.equal(d.downloadSize, String(8000n + HUGE));
  assert.equal(d.downloadSizeExact, true);

  const same = diffManifests(NEW, NEW);
  assert.deepEqual([same.added, same.removed, same.changed, same.chunks], [[], [], [], []]);
  assert.equal(same.unchanged, 9);
  assert.equal(same.downloadSize, '0');

  // Tag order alone is no change.
  const reordered = structuredClone(newModel);
  reordered.fileList.files[5].installTags = ['voice', 'lang-de'];
  assert.equal(diffManifests(NEW, parse(reordered)).changed.length, 0);

  // With a selection, both sides are selected alike.
  const untagged = diffManifests(OLD, NEW, { tags: [] });
  assert.deepEqual(names(untagged.added), ['paks/base.pak']);
  assert.deepEqual(untagged.chunks.map((c) => c.guid), [D]);
  assert.equal(untagged.downloadSize, '8000');
});

// ---- property: a diff's file changes turn the old list into the new one -----

/** Two related random models: the second drops, adds and alters files of the first. */
function modelPair(seed) {
  const base = writer.randomModel(seed, { files: 300, chunks: 60, minParts: 0, maxParts: 3 });
  // Texts instead of Buffers, so the model clones as it is.
  for (const c of base.chunkList.chunks) Object.assign(c, { guid: writer.guidText(c.guid), sha: c.sha.toString('hex') });
  for (const f of base.fileList.files) {
    f.sha = f.sha.toString('hex');
    for (const p of f.parts) p.guid = writer.guidText(p.guid);
  }
  const r = writer.prng(seed * 7919);
  const next = structuredClone(base);
  const fresh = () => writer.guidText(r.bytes(16));
  next.chunkList.chunks.push(...Array.from({ length: 10 }, () => ({ guid: fresh(), fileSize: r.int(1, 1 << 20) })));
  const files = [];
  for (const f of next.fileList.files) {
    const roll = r.int(0, 9);
    if (roll === 0) continue; // removed
    if (roll === 1) f.sha = r.bytes(20).toString('hex');
    if (roll === 2) f.parts = [...f.parts, { guid: r.pick(next.chunkList.chunks).guid, size: r.int(1, 999) }];
    if (roll === 3) f.flags ^= 4;
    if (roll === 4) f.installTags = f.installTags.length ? [] : ['optional'];
    if (roll === 5) f.symlinkTarget = f.symlinkTarget ? '' : 'elsewhere';
    if (roll === 6) f.mimeType = `${f.mimeType}; x`;
    files.push(f);
    if (r.int(0, 19) === 0) {
      files.push({ ...structuredClone(f), filename: `${f.filename}.new`, parts: [{ guid: r.pick(next.chunkList.chunks).guid, size: 3 }] });
    }
  }
  next.fileList.files = files;
  return [base, next];
}

// The fields a diff speaks for; the parts follow the content.
const record = (f) => ({
  filename: f.filename,
  shaHash: f.shaHash,
  fileSize: f.fileSize,
  symlinkTarget: f.symlinkTarget,
  fileMetaFlags: f.fileMetaFlags,
  installTags: [...f.installTags].sort(),
  mimeType: f.mimeType,
});

test('applying a diff to the old file list gives the new one, over random model pairs', () => {
  for (let seed = 1; seed <= 12; seed += 1) {
    const [a, b] = modelPair(seed).map((m, i) => parse(m, seed % 4 === 0 && i === 1));
    const d = diffManifests(a, b);
    const applied = new Map(a.fileList.fileManifestList.map((f) => [f.filename, record(f)]));
    for (const f of d.removed) assert.ok(applied.delete(f.filename));
    for (const f of d.added) {
      assert.ok(!applied.has(f.filename));
      applied.set(f.filename, record(f));
    }
    for (const c of d.changed) {
      const before = applied.get(c.filename);
      assert.deepEqual(before, record(c.old));
      const after = record(c.new);
      // Each named change is a real difference, and nothing else differs.
      for (const key of Object.keys(after)) assert.equal(c.changes.includes(key), JSON.stringify(before[key]) !== JSON.stringify(after[key]), `${c.filename} ${key}`);
      applied.set(c.filename, after);
    }
    const want = new Map(b.fileList.fileManifestList.map((f) => [f.filename, record(f)]));
    assert.deepEqual(applied, want, `seed ${seed}`);
    assert.equal(d.unchanged, want.size - d.added.length - d.changed.length);

    // The chunks to fetch: exactly those the new files use and the old ones do not.
    const had = new Set(a.fileList.fileManifestList.flatMap((f) => f.chunkParts.map((p) => p.parentGuid)));
    const needed = new Set(b.fileList.fileManifestList.flatMap((f) => f.chunkParts.map((p) => p.parentGuid)));
    const fetch = [...needed].filter((g) => !had.has(g)).sort();
    assert.deepEqual([...d.chunks.map((c) => c.guid), ...d.unknownChunks].sort(), fetch);
  }
});

test('a chunk that any old file holds is not fetched again, however early that file comes', () => {
  const model = (list) => ({
    chunkList: { chunks: [A, B, C].map((guid) => ({ guid, fileSize: 10 })) },
    fileList: { dataVersion: 2, files: list.map(([filename, n, guids]) => ({ filename, sha: sha(n), parts: guids.map((guid) => ({ guid, size: 1 })) })) },
  });
  const old = parse(model([['first', 1, [C]], ['second', 2, [A]]]));
  const next = parse(model([['first', 1, [C]], ['second', 3, [A, B]], ['third', 4, [C, B]]]));
  const d = diffManifests(old, next);
  assert.deepEqual(d.chunks.map((c) => c.guid), [B]);
  assert.equal(d.downloadSize, '10');
  // A new file made only of a chunk the old build holds.
  assert.deepEqual(diffManifests(old, parse(model([['second', 2, [A]], ['third', 4, [C]]]))).chunks, []);
  // Nothing rechunked or added: no chunk to fetch at all.
  assert.deepEqual(diffManifests(next, next).chunks, []);
});

test('a repeated name pairs its files in order, whether the lists are walked in step or not', () => {
  const files = (...list) => ({
    chunkList: { chunks: [{ guid: A, fileSize: 100 }] },
    fileList: { dataVersion: 2, files: list.map(([filename, n]) => ({ filename, sha: sha(n), parts: [{ guid: A, size: 1 }] })) },
  });
  // In the same order: the first "x" stays, the second changes.
  let d = diffManifests(parse(files(['x', 1], ['y', 2], ['x', 3])), parse(files(['x', 1], ['y', 2], ['x', 4])));
  assert.deepEqual(d.changed.map((c) => [c.filename, c.old.shaHash, c.new.shaHash]), [['x', sha(3), sha(4)]]);
  assert.equal(d.unchanged, 2);
  // An "x" gone before the "y": the one left is compared with the first
  // old "x", and the second old one is removed.
  d = diffManifests(parse(files(['x', 1], ['y', 2], ['x', 3])), parse(files(['y', 2], ['x', 1])));
  assert.deepEqual([d.changed, d.added], [[], []]);
  assert.deepEqual(d.removed.map((f) => [f.filename, f.shaHash]), [['x', sha(3)]]);
  assert.equal(d.unchanged, 2);
  // One more "x" in the new build: added.
  d = diffManifests(parse(files(['x', 1])), parse(files(['x', 1], ['y', 2], ['x', 1])));
  assert.deepEqual(d.added.map((f) => f.filename), ['y', 'x']);
  assert.equal(d.unchanged, 1);
});

// ---- pairing by name: the walk in step against a plain reference -------------

/** The k-th file of a name in the new list goes with the k-th of that name in the old one. */
function referencePairs(before, after) {
  const queues = new Map();
  before.forEach((f, o) => {
    if (!queues.has(f.filename)) queues.set(f.filename, []);
    queues.get(f.filename).push(o);
  });
  return after.map((f) => queues.get(f.filename)?.shift() ?? -1);
}

const entry = (filename) => ({ filename, shaHash: '', fileSize: 0, symlinkTarget: '', fileMetaFlags: 0, mimeType: '', installTags: [], chunkParts: [] });
const numbered = (n, prefix = 'f') => Array.from({ length: n }, (_, k) => `${prefix}/${k}.bin`);

function checkPairs(oldNames, newNames, label) {
  const before = oldNames.map(entry);
  const after = newNames.map(entry);
  const { pair, inStep } = pairByName(before, after);
  assert.deepEqual([...pair], referencePairs(before, after), label);
  return inStep;
}

test('files pair by name as a plain Map of queues would pair them, on every path', () => {
  const base = numbered(5000);
  const shuffled = (list, seed) => {
    const r = writer.prng(seed);
    const out = [...list];
    for (let k = out.length - 1; k > 0; k -= 1) {
      const m = r.int(0, k);
      [out[k], out[m]] = [out[m], out[k]];
    }
    return out;
  };
  const cases = [
    // [label, old names, new names, walked in step]
    ['the same list', base, base, true],
    ['scattered removals and additions', base, base.filter((_, k) => k % 37 !== 5).flatMap((n, k) => (k % 53 === 0 ? [n, `${n}.new`] : [n])), true],
    ['a block of 200 removed', base, [...base.slice(0, 1000), ...base.slice(1200)], true],
    ['a block of 200 added', base, [...base.slice(0, 1000), ...numbered(200, 'g'), ...base.slice(1000)], true],
    ['a file moved to the front', base, [base[4999], ...base.slice(0, 4999)], true],
    ['a block moved further on', base, [...base.slice(0, 1000), ...base.slice(1300), ...base.slice(1000, 1300)], true],
    ['more than an eighth appended', base, [...base, ...numbered(3000, 'g')], true],
    ['everything removed', base, [], true],
    ['nothing before', [], base, true],
    ['both empty', [], [], true],
    ['a repeated name in step', ['a', 'x', 'b', 'x'], ['a', 'x', 'b', 'x'], true],
    ['a repeated old name, one gone before the other', ['x', 'y', 'x'], ['y', 'x'], false],
    ['a repeated new name', ['x', 'z'], ['x', 'y', 'x', 'z'], false],
    ['a repeated name past the end', ['a', 'b'], ['a', 'b', 'c', 'a'], false],
    ['the list reversed', base, [...base].reverse(), false],
    ['the list shuffled', base, shuffled(base, 3), false],
    ['shuffled, with repeated names', [...base, ...base.slice(0, 500)], shuffled([...base, ...base.slice(0, 700)], 4), false],
  ];
  for (const [label, oldNames, newNames, walked] of cases) {
    assert.equal(checkPairs(oldNames, newNames, label), walked, `${label}: walked in step`);
  }
});

test('random edits of a list pair as the reference does', () => {
  let fellBack = 0;
  for (let seed = 1; seed <= 60; seed += 1) {
    const r = writer.prng(seed);
    // Few distinct names, so that repeats are common.
    const pool = numbered(r.int(5, 400));
    const before = Array.from({ length: r.int(0, 600) }, (_, k) => (r.int(0, 9) === 0 ? r.pick(pool) : pool[k % pool.length]));
    const after = [];
    for (const name of before) {
      const roll = r.int(0, 19);
      if (roll === 0) continue;
      if (roll === 1) after.push(`added/${r.int(0, 50)}`);
      if (roll === 2) after.push(r.pick(pool));
      after.push(name);
      if (roll === 3) for (let k = r.int(1, 80); k > 0; k -= 1) after.push(`block/${seed}/${k}`);
    }
    if (!checkPairs(before, after, `seed ${seed}`)) fellBack += 1;
  }
  // Both paths ran.
  assert.ok(fellBack > 0 && fellBack < 60, `${fellBack} of 60 fell back to the Map`);
});
