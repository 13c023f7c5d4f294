#!/usr/bin/env node
'use strict';

// Loads two builds of the add-on and checks that they answer every input the
// same way: the same result tree (keys in the same order, the same kinds and
// values), or an Error with the same message, code and name, or the same
// thrown error. Inputs are the test-support writer's random models in both
// encodings, and damaged copies of them (cut, flipped, padded, and sections
// damaged inside the payload before it is compressed).
//
//   node scripts/compare-addons.js OLD.node [NEW.node] [--seeds N] [--quick] [--corpus DIR]... [--corpus-only]
//
// --corpus DIR adds every file beneath DIR as an input, whole (the fuzzers'
// seeds and corpora, say); a DIR that does not exist adds nothing.
// --corpus-only takes those files and nothing generated.
//
// Where both builds have manifest views, each input is also opened as a view
// on both, and the views' whole trees and a few records compared.
//
// Either may be a WebAssembly build (build/wasm/vorlen_manifests_parser.wasm).
// NEW defaults to build/Release/vorlen_manifests_parser.node. Exits 1 on the
// first few differences, naming the input of each.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const w = require('../test/support/writer.js');

const root = path.resolve(__dirname, '..');

function parseArgs(argv) {
  const o = { files: [], seeds: 40, quick: false, corpora: [], corpusOnly: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--seeds') o.seeds = Number(argv[++i]);
    else if (a === '--quick') o.quick = true;
    else if (a === '--corpus') o.corpora.push(path.resolve(argv[++i]));
    else if (a === '--corpus-only') o.corpusOnly = true;
    else if (a.startsWith('--')) throw new Error(`unknown option ${a}`);
    else o.files.push(path.resolve(a));
  }
  if (o.files.length < 1 || o.files.length > 2 || !(o.seeds > 0)) {
    process.stderr.write(
      'usage: compare-addons.js OLD.node|OLD.wasm [NEW.node|NEW.wasm] [--seeds N] [--quick] [--corpus DIR]... [--corpus-only]\n',
    );
    process.exit(2);
  }
  if (o.files.length === 1) o.files.push(path.join(root, 'build', 'Release', 'vorlen_manifests_parser.node'));
  return o;
}

// A native add-on, or a WebAssembly build (a .wasm file) through the
// package's own host for it.
function loadBuild(file) {
  if (!file.endsWith('.wasm')) return require(file);
  require('../lib/wasm/host.js').useModule(new WebAssembly.Module(fs.readFileSync(file)));
  return require('../lib/wasm/index.js').makeExports();
}

// ---- what one call gave, in a form that compares exactly --------------------

// The first difference between two values as a path and a reason, or null.
// Keys are compared in order, numbers with Object.is, prototypes by kind.
function difference(a, b, at = '$') {
  const kind = (v) => {
    if (v === null) return 'null';
    if (Array.isArray(v)) return 'array';
    if (v instanceof Error) return 'error';
    return typeof v;
  };
  const ka = kind(a);
  const kb = kind(b);
  if (ka !== kb) return `${at}: ${ka} against ${kb}`;
  if (ka === 'error') {
    for (const key of ['name', 'message', 'code']) {
      if (a[key] !== b[key]) return `${at}.${key}: ${JSON.stringify(a[key])} against ${JSON.stringify(b[key])}`;
    }
    const keys = (e) => Object.getOwnPropertyNames(e).filter((k) => k !== 'stack').join(',');
    if (keys(a) !== keys(b)) return `${at}: error properties [${keys(a)}] against [${keys(b)}]`;
    return null;
  }
  if (ka === 'array') {
    if (a.length !== b.length) return `${at}: length ${a.length} against ${b.length}`;
    for (let i = 0; i < a.length; i++) {
      const d = difference(a[i], b[i], `${at}[${i}]`);
      if (d) return d;
    }
    return null;
  }
  if (ka === 'object') {
    if (Object.getPrototypeOf(a) !== Object.prototype || Object.getPrototypeOf(b) !== Object.prototype) {
      const pa = Object.getPrototypeOf(a)?.constructor?.name;
      const pb = Object.getPrototypeOf(b)?.constructor?.name;
      if (pa !== pb) return `${at}: prototype ${pa} against ${pb}`;
    }
    const ak = Object.keys(a);
    const bk = Object.keys(b);
    if (ak.join('\0') !== bk.join('\0')) return `${at}: keys [${ak}] against [${bk}]`;
    for (const k of ak) {
      const d = difference(a[k], b[k], `${at}.${k}`);
      if (d) return d;
    }
    return null;
  }
  if (!Object.is(a, b)) return `${at}: ${JSON.stringify(a)} against ${JSON.stringify(b)}`;
  return null;
}

function outcome(fn) {
  try {
    return { returned: fn() };
  } catch (e) {
    return { thrown: e };
  }
}

async function settled(fn) {
  try {
    return { returned: await fn() };
  } catch (e) {
    return { thrown: e };
  }
}

function outcomeDifference(a, b) {
  if ('thrown' in a !== 'thrown' in b) {
    return `${'thrown' in a ? 'throws' : 'returns'} against ${'thrown' in b ? 'throws' : 'returns'}`;
  }
  return 'thrown' in a ? difference(a.thrown, b.thrown, 'thrown') : difference(a.returned, b.returned);
}

// ---- inputs -------------------------------------------------------------------

function smallModel(seed) {
  const r = w.prng(seed * 7919 + 13);
  const sizes = {
    files: r.int(0, 40),
    chunks: r.int(0, 30),
    minParts: r.int(0, 3),
    maxParts: r.int(3, 7),
    dataVersion: r.int(0, 2),
  };
  const model = w.randomModel(seed, sizes);
  model.meta.dataVersion = r.int(0, 2);
  // Texts that are not plain ASCII, some not even valid UTF-8, where the
  // encoding lets them be.
  const odd = ['Ärger', '日本語', Buffer.from([0x66, 0xc3, 0x28, 0x80, 0x41]), Buffer.from([0xed, 0xa0, 0x80]), ''];
  model.meta.appName = r.pick(odd);
  for (const f of model.fileList.files) {
    if (r.int(0, 5) === 0) f.filename = Buffer.concat([Buffer.from(f.filename), Buffer.from([0xff, 0xfe])]);
    if (r.int(0, 7) === 0) f.installTags = [r.pick(odd), 'optional'];
    if (r.int(0, 9) === 0) f.mimeType = r.pick(odd);
  }
  return { model, r };
}

// A model that the JSON encoding can carry: texts only as strings.
function jsonModel(model, r) {
  const clone = (v) => {
    if (Buffer.isBuffer(v)) return Buffer.from(v);
    if (typeof v === 'bigint' || v === null || typeof v !== 'object') return v;
    if (Array.isArray(v)) return v.map(clone);
    return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, clone(x)]));
  };
  const copy = clone(model);
  const text = (v) => (Buffer.isBuffer(v) || v instanceof Uint8Array ? Buffer.from(v).toString('latin1') : v);
  copy.meta.appName = text(copy.meta.appName);
  for (const f of copy.fileList.files) {
    f.filename = text(f.filename);
    if (r.int(0, 3) === 0) f.unixExecutable = r.pick([true, false, null]);
  }
  copy.json = { guidForm: r.pick(['simple', 'hyphenated', 'braced', 'urn']) };
  return copy;
}

function* damaged(label, bytes, r, quick) {
  yield [label, bytes];
  const n = bytes.length;
  const positions = new Set([0, 1, 4, 8, 12, 20, 36, 37, 40, 41, 42, n - 1, n - 2]);
  const extra = quick ? 8 : 40;
  for (let i = 0; i < extra; i++) positions.add(r.int(0, Math.max(0, n - 1)));
  for (const at of [...positions].filter((p) => p >= 0 && p < n).sort((x, y) => x - y)) {
    yield [`${label} cut to ${at}`, bytes.subarray(0, at)];
    const flipped = Buffer.from(bytes);
    flipped[at] ^= 1 << r.int(0, 7);
    yield [`${label} bit flip at ${at}`, flipped];
    const set = Buffer.from(bytes);
    set[at] = r.pick([0x00, 0xff, 0x7f, 0x80, 0x22, 0x5c, 0x7b]);
    yield [`${label} byte ${set[at]} at ${at}`, set];
  }
  yield [`${label} padded after`, Buffer.concat([bytes, Buffer.alloc(r.int(1, 64), 0xee)])];
  yield [`${label} padded before`, Buffer.concat([Buffer.from([0x20]), bytes])];
}

// The payload damaged before it is stored, so the sections themselves see
// the damage rather than the inflater.
function* payloadDamage(label, model, r, quick) {
  const payload = w.encodePayload(model);
  const n = payload.length;
  const tries = quick ? 6 : 30;
  for (let i = 0; i < tries; i++) {
    const p = Buffer.from(payload);
    const at = r.int(0, Math.max(0, n - 1));
    let what;
    switch (r.int(0, 3)) {
      case 0:
        p[at] ^= 1 << r.int(0, 7);
        what = `bit flip at ${at}`;
        break;
      case 1:
        p.writeUInt32LE(r.pick([0, 1, 0xffffffff, 0x40000001, r.int(0, 4096)]), Math.min(at, Math.max(0, n - 4)));
        what = `u32 set at ${at}`;
        break;
      case 2:
        what = `cut to ${at}`;
        yield [`${label} payload ${what}`, w.buildManifest({ ...model, container: { storage: 'stored', payload: p.subarray(0, at) } })];
        continue;
      default:
        p[at] = r.int(0, 255);
        what = `byte at ${at}`;
    }
    const storage = r.pick(['zlib', 'stored', 'offset9']);
    yield [`${label} payload ${what} (${storage})`, w.buildManifest({ ...model, container: { storage, payload: p } })];
  }
}

function* inputs(o) {
  if (o.corpusOnly) {
    for (const dir of o.corpora) yield* corpusFiles(dir);
    return;
  }
  for (let seed = 1; seed <= o.seeds; seed++) {
    const { model, r } = smallModel(seed);
    for (const storage of ['zlib', 'stored', 'offset9']) {
      const file = w.buildManifest({ ...model, container: { storage, level: r.pick([1, 6, 9]) } });
      yield* damaged(`seed ${seed} binary ${storage}`, file, r, o.quick);
    }
    yield* payloadDamage(`seed ${seed}`, model, r, o.quick);
    const jm = jsonModel(model, r);
    yield* damaged(`seed ${seed} JSON`, w.jsonManifest(jm, r.pick([0, 2, '\t'])), r, o.quick);
  }
  // One large model of each encoding, whole.
  const big = w.randomModel(4242, { files: o.quick ? 3000 : 20000, chunks: 5000 });
  yield ['large binary', w.buildManifest(big)];
  yield ['large JSON', w.jsonManifest(big)];
  yield ['empty', Buffer.alloc(0)];
  yield ['one brace', Buffer.from('{')];
  for (const dir of o.corpora) yield* corpusFiles(dir);
}

function* corpusFiles(dir) {
  if (!fs.existsSync(dir)) return;
  const pending = [dir];
  while (pending.length > 0) {
    const at = pending.pop();
    for (const e of fs.readdirSync(at, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const file = path.join(at, e.name);
      if (e.isDirectory()) pending.push(file);
      else if (e.isFile()) yield [path.relative(root, file), fs.readFileSync(file)];
    }
  }
}

// What a view of `bytes` gives: the Error of a damaged input, or its whole
// tree and, at a few places, its records and lookups. Thrown errors are part
// of the outcome.
function viewOutcome(addon, bytes) {
  const views = addon.manifestViews;
  return outcome(() => {
    const handle = views.openSync(bytes);
    if (handle instanceof Error) return handle;
    try {
      const head = views.head(handle);
      const seen = { header: head.header, meta: head.meta, fileCount: head.fileCount, chunkCount: head.chunkCount };
      seen.tree = views.toObject(handle);
      const chunks = views.chunks(handle);
      const elements = Array.from({ length: chunks.count }, (_, k) => chunks.at(k));
      seen.chunks = elements.slice(0, 64);
      const files = views.files(handle, 0, Math.min(head.fileCount, 64));
      seen.files = Array.from({ length: files.count }, (_, k) => files.at(k, elements, undefined));
      const names = head.fileCount > 0 ? views.fileNames(handle, null) : [];
      seen.found = names.slice(0, 64).map((n) => views.findFile(handle, n));
      seen.foundChunks = seen.chunks.map((c) => views.findChunk(handle, c.guid));
      return seen;
    } finally {
      views.close(handle);
    }
  });
}

// ---- the run --------------------------------------------------------------------

async function main() {
  const o = parseArgs(process.argv.slice(2));
  for (const f of o.files) {
    if (!fs.existsSync(f)) throw new Error(`no add-on at ${f}`);
  }
  // Two files, so the host loads two separate modules.
  const [oldAddon, newAddon] = o.files.map(loadBuild);
  const differences = [];
  let count = 0;
  const kinds = { results: 0, errors: 0, thrown: 0 };
  const withViews = oldAddon.manifestViews !== undefined && newAddon.manifestViews !== undefined;
  let viewCount = 0;
  const tally = (out) => {
    if ('thrown' in out) kinds.thrown += 1;
    else if (out.returned instanceof Error) kinds.errors += 1;
    else kinds.results += 1;
    return out;
  };
  const note = (label, d) => {
    if (d && differences.length < 10) differences.push(`${label}: ${d}`);
  };

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-compare-'));
  try {
    let i = 0;
    for (const [label, bytes] of inputs(o)) {
      count += 1;
      note(label, outcomeDifference(
        tally(outcome(() => oldAddon.parseManifestBuffer(bytes))),
        outcome(() => newAddon.parseManifestBuffer(bytes)),
      ));
      if (withViews) {
        viewCount += 1;
        note(`${label} (view)`, outcomeDifference(viewOutcome(oldAddon, bytes), viewOutcome(newAddon, bytes)));
      }
      // The file routes on a sample: they share the parse with the buffer
      // route and differ only in how the bytes arrive.
      if (i++ % 17 === 0) {
        const file = path.join(dir, 'm');
        fs.writeFileSync(file, bytes);
        note(`${label} (sync)`, outcomeDifference(
          outcome(() => oldAddon.parseManifestSync(file)),
          outcome(() => newAddon.parseManifestSync(file)),
        ));
        note(`${label} (async)`, outcomeDifference(
          await settled(() => oldAddon.parseManifestAsync(file)),
          await settled(() => newAddon.parseManifestAsync(file)),
        ));
      }
      if (differences.length >= 10) break;
    }
    // Misuse: what is thrown and what the Promise rejects with.
    const misuse = [[], [42], [null], [{}], ['x', 'y'], [Symbol('s')], [new Uint8Array(3)], [Buffer.from('{}')],
      [path.join(dir, 'missing')]];
    for (const name of ['parseManifestSync', 'parseManifestBuffer', 'parseManifestAsync']) {
      for (const args of misuse) {
        count += 1;
        const label = `${name}(${args.map((a) => typeof a).join(', ')})`;
        note(label, outcomeDifference(
          await settled(() => oldAddon[name](...args)),
          await settled(() => newAddon[name](...args)),
        ));
      }
    }
    note('export names', difference(Object.keys(oldAddon), Object.keys(newAddon)));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }

  if (differences.length > 0) {
    process.stderr.write(`compare-addons: the two add-ons differ:\n  ${differences.join('\n  ')}\n`);
    process.exit(1);
  }
  process.stdout.write(
    `compare-addons: ${count} inputs (buffer route: ${kinds.results} results, ${kinds.errors} returned ` +
      `errors, ${kinds.thrown} thrown${withViews ? `; ${viewCount} also opened as views` : ''}), ` +
      'same outcome from both add-ons\n',
  );
}

main().catch((e) => {
  process.stderr.write(`${e.stack}\n`);
  process.exit(2);
});
