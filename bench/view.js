#!/usr/bin/env node
'use strict';
// Manifest views against whole trees, side by side in one process, at 60,000
// and 500,000 files (binary, from the test writer with a fixed seed):
//   open         openManifestSync  vs  JSON.parse of the tree's JSON   goal <= 0.06
//                openManifestSync  vs  the native parse alone          goal <= 1.3
//                openManifestSync  vs  parseManifestBuffer (the native parse plus the tree)
//   heap         heap growth while a view is held  vs  the tree's      goal <= 0.02
//   findFile     per lookup after the first                            goal < 2 us
//   file(i)      every file through file(i)  vs  parseManifestBuffer   goal <= 1.1
//   diff, plan   from bytes: views + tool  vs  parses + tool           goal >= 5x faster
//                (plan of a language's files, and of one folder's)
//
//   node --expose-gc bench/view.js [--rounds N] [--quick]

const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const addon = require(ROOT);
const writer = require(path.join(ROOT, 'test', 'support', 'writer.js'));
const { fileNamesOf } = require(path.join(ROOT, 'lib', 'view.js'));

const arg = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
};
const quick = process.argv.includes('--quick');
const rounds = arg('--rounds', quick ? 3 : 7);
const now = () => Number(process.hrtime.bigint()) / 1e6;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const gc = typeof global.gc === 'function' ? global.gc : () => {};

// Runs the functions interleaved, `rounds` times each; their median times in
// ms. Each timed run follows an untimed one of its own: whatever runs first
// after a large tree pays for the memory the tree hands back (its buffers a
// second after its last conversion, the engine's unmapped pages), up to
// twice the time of a 500,000-file open, and no side is to be charged with
// the other's. An entry is a function or { run, before }: `before()`,
// untimed, makes what `run` takes, dropped after it.
function sideBySide(fns) {
  const times = fns.map(() => []);
  for (let r = 0; r < rounds; r += 1) {
    fns.forEach((fn, k) => {
      const entry = typeof fn === 'function' ? { run: fn } : fn;
      const input = entry.before ? entry.before() : undefined;
      gc();
      entry.run(input);
      gc();
      const t = now();
      entry.run(input);
      times[k].push(now() - t);
    });
  }
  return times.map(median);
}

function heapHeld(make) {
  gc();
  gc();
  const before = process.memoryUsage().heapUsed;
  const held = make();
  gc();
  gc();
  const grown = process.memoryUsage().heapUsed - before;
  if (held && typeof held.close === 'function') held.close();
  return grown;
}

function row(what, value, goal, ok) {
  console.log(`  ${what.padEnd(76)} ${value.padStart(8)}   ${goal.padEnd(8)} ${goal === '' ? '' : ok ? 'met' : 'MISSED'}`);
}

function figures(files) {
  // Only the bytes are kept: the writer's models would weigh on every
  // collection below.
  const build = (edit) => {
    const model = writer.randomModel(20240611, { files, chunks: Math.round(files / 3), minParts: 3, maxParts: 4 });
    edit(model.fileList.files);
    return writer.buildManifest(model);
  };
  const bytes = build(() => {});
  // The next build: a few files changed, a few added and removed.
  const nextBytes = build((list) => {
    for (let k = 0; k < list.length; k += 97) list[k] = { ...list[k], sha: Buffer.alloc(20, k & 255) };
    list.splice(10, 50);
  });
  let tree = addon.parseManifestBuffer(bytes);
  // In pieces: the JSON text of a 500,000-file tree is longer than the
  // host's longest string. Parsing the pieces costs what parsing it whole would.
  // Kept as bytes, outside the heap, and made strings only for JSON.parse's
  // runs: held as strings (a GiB at 500,000 files), they would make every
  // collection that a view's reported memory starts mark and move them.
  let texts = ((files) => {
    const out = [JSON.stringify({ ...tree, fileList: { ...tree.fileList, fileManifestList: [] } })];
    for (let k = 0; k < files.length; k += 100000) out.push(JSON.stringify(files.slice(k, k + 100000)));
    return out.map((t) => Buffer.from(t));
  })(tree.fileList.fileManifestList);
  // Not needed further: a view's native memory, reported to the host,
  // starts a collection, and none of the figures is to be charged with
  // marking a tree kept only to write the texts above.
  tree = null;
  console.log(`\nManifest views at ${files.toLocaleString('en')} files (${(bytes.length / 1048576).toFixed(1)} MiB binary), medians of ${rounds}`);

  // The native parse alone: the same bytes to a Manifest, dropped at once.
  const { parseAlone } = addon.manifestViews;
  const [open, native, parsed, json] = sideBySide([
    () => addon.openManifestSync(bytes).close(),
    () => parseAlone(bytes),
    () => addon.parseManifestBuffer(bytes),
    { before: () => texts.map((t) => t.toString()), run: (strings) => strings.map((t) => JSON.parse(t)) },
  ]);
  const ms = (t) => `${t.toFixed(1)} ms`;
  row(`openManifestSync / JSON.parse of the tree (${ms(open)} / ${ms(json)})`, (open / json).toFixed(3), '<= 0.06', open / json <= 0.06);
  row(`openManifestSync / the native parse alone (${ms(native)})`, (open / native).toFixed(3), '<= 1.3', open / native <= 1.3);
  row(`openManifestSync / parseManifestBuffer (${ms(parsed)})`, (open / parsed).toFixed(3), '', true);

  const viewHeap = heapHeld(() => addon.openManifestSync(bytes));
  const treeHeap = heapHeld(() => addon.parseManifestBuffer(bytes));
  row('heap held by a view / by the tree', (viewHeap / treeHeap).toFixed(4), '<= 0.02', viewHeap / treeHeap <= 0.02);

  // Not needed further either.
  texts = null;
  const view = addon.openManifestSync(bytes);
  const names = fileNamesOf(view, null);
  view.findFile(names[0]);
  const lookups = Math.min(100000, names.length);
  const order = Array.from({ length: lookups }, (_, k) => names[(k * 7919) % names.length]);
  const [find] = sideBySide([
    () => {
      for (const name of order) view.findFile(name);
    },
  ]);
  const us = (find * 1000) / lookups;
  row('findFile after the first, per lookup (us)', us.toFixed(2), '< 2', us < 2);

  const [every, whole] = sideBySide([
    () => {
      for (let i = 0; i < view.fileCount; i += 1) view.file(i);
    },
    () => addon.parseManifestBuffer(bytes),
  ]);
  row('file(i) over every file / parseManifestBuffer', (every / whole).toFixed(3), '<= 1.1', every / whole <= 1.1);
  view.close();

  // A language's files (a third of the build), and one folder's.
  const selection = { tags: ['lang-de'] };
  const narrow = { include: ['Locale/**'], tags: ['lang-de'] };
  const [viewDiff, treeDiff, viewPlan, treePlan, viewNarrow, treeNarrow] = sideBySide([
    () => {
      const [a, b] = [addon.openManifestSync(bytes), addon.openManifestSync(nextBytes)];
      addon.diffManifests(a, b);
      a.close();
      b.close();
    },
    () => addon.diffManifests(addon.parseManifestBuffer(bytes), addon.parseManifestBuffer(nextBytes)),
    () => {
      const v = addon.openManifestSync(bytes);
      addon.planDownload(v, selection);
      v.close();
    },
    () => addon.planDownload(addon.parseManifestBuffer(bytes), selection),
    () => {
      const v = addon.openManifestSync(bytes);
      addon.planDownload(v, narrow);
      v.close();
    },
    () => addon.planDownload(addon.parseManifestBuffer(bytes), narrow),
  ]);
  const pair = (a, b) => `(${ms(a)} / ${ms(b)})`;
  row(`diffManifests: two parses + diff / two views + diff ${pair(treeDiff, viewDiff)}`, `${(treeDiff / viewDiff).toFixed(2)}x`, '>= 5x', treeDiff / viewDiff >= 5);
  row(`planDownload ${JSON.stringify(selection)}: parse + plan / view + plan ${pair(treePlan, viewPlan)}`, `${(treePlan / viewPlan).toFixed(2)}x`, '>= 5x', treePlan / viewPlan >= 5);
  row(`planDownload ${JSON.stringify(narrow)}: ... ${pair(treeNarrow, viewNarrow)}`, `${(treeNarrow / viewNarrow).toFixed(2)}x`, '>= 5x', treeNarrow / viewNarrow >= 5);
}

if (addon.loadedBuild.kind !== 'native') {
  console.log('Manifest views: not measured (the WebAssembly build has none)');
} else {
  for (const files of quick ? [60000] : [60000, 500000]) figures(files);
}
