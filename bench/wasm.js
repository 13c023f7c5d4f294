#!/usr/bin/env node
'use strict';

// The WebAssembly build side by side with the native add-on and JSON.parse,
// in one process, runs interleaved at random with a collection before each:
//   - parseManifestBuffer of the 60,000-file binary manifest: the WebAssembly
//     build against JSON.parse of the result's JSON text (goal <= 0.5) and
//     against the native add-on (goal <= 2);
//   - the JSON route, on the document shapes of bench/speed.js: the
//     WebAssembly build against JSON.parse of the same text (goal <= 1.0);
//   - views of the binary manifest: openManifestSync, and findFile after the
//     first, against the native add-on's;
//   - the .wasm's size (goal < 1.5 MiB) and one compile and instantiate
//     (goal < 50 ms, measured in a fresh process);
//   - SHA-1 inside the module against the host's node:crypto.
//
//   node --expose-gc bench/wasm.js [--rounds N] [--against OTHER.wasm]
//
// --against runs another build of the module (an older one, say) in the same
// rounds, for a before-and-after measured side by side.

const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const writer = require('../test/support/writer.js');

const ROOT = path.resolve(__dirname, '..');
const WASM = path.join(ROOT, 'build', 'wasm', 'vorlen_manifests_parser.wasm');
const NATIVE = path.join(ROOT, 'build', 'Release', 'vorlen_manifests_parser.node');
const SEED = 20240611;
const SIZES = { files: 60000, chunks: 20000, minParts: 3, maxParts: 4, dataVersion: 2 };
// bench/speed.js's JSON shapes.
const JSON_SHAPES = [
  ['20k files, 1 chunk per 3 files', { files: 20000, chunks: 6667 }],
  ['20k files, 20k chunks', { files: 20000, chunks: 20000 }],
  ['100k files, 1 chunk per 3 files', { files: 100000, chunks: 33334 }],
];
const LOOKUPS = 20000;

const now = () => Number(process.hrtime.bigint()) / 1e6;
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

// Each named operation `rounds` times, in a random order per round.
function interleaved(rounds, ops) {
  const times = Object.fromEntries(Object.keys(ops).map((k) => [k, []]));
  for (let r = 0; r < rounds; r++) {
    const order = Object.keys(ops).sort(() => Math.random() - 0.5);
    for (const k of order) {
      globalThis.gc();
      const t = now();
      let kept = ops[k]();
      times[k].push(now() - t);
      if (kept instanceof Error) throw kept;
      kept = null;
    }
  }
  return Object.fromEntries(Object.entries(times).map(([k, v]) => [k, median(v)]));
}

function loadTime() {
  const script = `
    const t0 = process.hrtime.bigint();
    const host = require(${JSON.stringify(path.join(ROOT, 'lib', 'wasm', 'host.js'))});
    host.warmUp();
    console.log(Number(process.hrtime.bigint() - t0) / 1e6);`;
  const runs = [];
  for (let i = 0; i < 5; i++) {
    const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
    runs.push(Number(r.stdout.trim()));
  }
  return median(runs);
}

function main() {
  if (typeof globalThis.gc !== 'function') {
    const r = spawnSync(process.execPath, ['--expose-gc', __filename, ...process.argv.slice(2)], { stdio: 'inherit' });
    process.exit(r.status ?? 1);
  }
  const rounds = Number(option('--rounds', 9));
  const native = require(NATIVE);
  require(path.join(ROOT, 'lib', 'wasm', 'host.js')).warmUp();
  const wasm = require(path.join(ROOT, 'lib', 'wasm', 'index.js')).makeExports();
  const againstFile = option('--against', undefined);
  let against;
  if (againstFile !== undefined) {
    // A second copy of the host, with its own compiled module and instance.
    const hostFile = require.resolve(path.join(ROOT, 'lib', 'wasm', 'host.js'));
    const kept = require.cache[hostFile];
    delete require.cache[hostFile];
    against = require(hostFile);
    require.cache[hostFile] = kept;
    against.useModule(new WebAssembly.Module(fs.readFileSync(againstFile)));
    against.warmUp();
  }
  const withAgainst = (ops, input) => (against === undefined ? ops : { ...ops, against: () => against.parseBytes(input) });

  const binary = writer.buildManifest(writer.randomModel(SEED, SIZES));
  const treeText = JSON.stringify(native.parseManifestBuffer(binary));

  const tree = interleaved(rounds, withAgainst({
    wasm: () => wasm.parseManifestBuffer(binary),
    native: () => native.parseManifestBuffer(binary),
    jsonParse: () => JSON.parse(treeText),
  }, binary));
  const json = JSON_SHAPES.map(([name, sizes]) => {
    const jsonManifest = Buffer.from(writer.jsonManifest(writer.randomModel(SEED, { ...SIZES, ...sizes })));
    const jsonText = jsonManifest.toString('utf8');
    const times = interleaved(rounds, withAgainst({
      wasm: () => wasm.parseManifestBuffer(jsonManifest),
      native: () => native.parseManifestBuffer(jsonManifest),
      jsonParse: () => JSON.parse(jsonText),
    }, jsonManifest));
    return { name, mib: jsonManifest.length / 1048576, ...times };
  });

  // Views through the package's own wrapper, one per build.
  const { makeViews } = require(path.join(ROOT, 'lib', 'view.js'));
  const views = { wasm: makeViews(wasm), native: makeViews(native) };
  const names = JSON.parse(treeText).fileList.fileManifestList.map((f) => f.filename);
  const open = interleaved(rounds, {
    wasm: () => views.wasm.openManifestSync(binary).close(),
    native: () => views.native.openManifestSync(binary).close(),
  });
  const held = { wasm: views.wasm.openManifestSync(binary), native: views.native.openManifestSync(binary) };
  for (const v of Object.values(held)) v.findFile(names[0]);
  const find = interleaved(rounds, Object.fromEntries(Object.entries(held).map(([k, v]) => [k, () => {
    for (let i = 0; i < LOOKUPS; i++) v.findFile(names[(i * 7919) % names.length]);
  }])));
  for (const v of Object.values(held)) v.close();

  const payload = crypto.randomBytes(64 << 20);
  const sha = interleaved(Math.min(rounds, 5), {
    host: () => crypto.createHash('sha1').update(payload).digest(),
  });

  const size = fs.statSync(WASM).size;
  const load = loadTime();
  const ratio = (a, b) => (a / b).toFixed(2);
  const ms = (v) => `${v.toFixed(1)} ms`;
  const lines = [
    `WebAssembly build (${SIZES.files} files, result JSON ${(treeText.length / 1e6).toFixed(0)} MB; ${rounds} rounds, medians)`,
    `  tree, binary:  wasm ${ms(tree.wasm)}, native ${ms(tree.native)}, JSON.parse ${ms(tree.jsonParse)}`,
    `    wasm / JSON.parse ${ratio(tree.wasm, tree.jsonParse)} (goal <= 0.5); wasm / native ${ratio(tree.wasm, tree.native)} (goal <= 2)`,
    ...json.flatMap((j) => [
      `  JSON route, ${j.name} (${j.mib.toFixed(1)} MiB): wasm ${ms(j.wasm)}, native ${ms(j.native)}, JSON.parse ${ms(j.jsonParse)}`,
      `    wasm / JSON.parse ${ratio(j.wasm, j.jsonParse)} (goal <= 1.0); wasm / native ${ratio(j.wasm, j.native)}`,
    ]),
    `  view, binary: openManifestSync wasm ${ms(open.wasm)}, native ${ms(open.native)} (wasm / native ${ratio(open.wasm, open.native)}); ` +
      `findFile wasm ${((find.wasm / LOOKUPS) * 1000).toFixed(2)} us, native ${((find.native / LOOKUPS) * 1000).toFixed(2)} us a lookup`,
    `  .wasm ${(size / 1024).toFixed(0)} KiB (goal < 1536 KiB); compile + instantiate ${ms(load)} in a fresh process (goal < 50 ms)`,
    `  SHA-1 of 64 MiB through node:crypto: ${ms(sha.host)} (${(64 / (sha.host / 1000)).toFixed(0)} MiB/s)`,
  ];
  if (against !== undefined) {
    lines.push(
      `  against ${againstFile}: tree ${ms(tree.against)} (/ JSON.parse ${ratio(tree.against, tree.jsonParse)}), ` +
        json.map((j) => `JSON route, ${j.name} ${ms(j.against)} (/ JSON.parse ${ratio(j.against, j.jsonParse)})`).join(', ') +
        `; this build / that one: tree ${ratio(tree.wasm, tree.against)}, JSON route ` +
        json.map((j) => ratio(j.wasm, j.against)).join(', '),
    );
  }
  process.stdout.write(`${lines.join('\n')}\n`);
}

main();
