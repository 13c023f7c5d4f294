#!/usr/bin/env node
'use strict';

// `npm run bench`: builds the add-on and the native benchmarks (Release, in
// build-bench), writes the benchmark manifests with the test-support writer
// from a fixed seed, runs every target in a child process of its own and
// prints one table: medians, ratios, goals and each child's peak RSS.
//
//   node bench/run.js [--rounds N] [--quick] [--no-build] [--addon FILE] [--baseline FILE]
//
// Targets
//   1  parseManifestBuffer of the large binary manifest  vs  JSON.parse of the
//      JSON text of the very same result (runs interleaved)           <= 0.5
//   2  native parse alone (Google Benchmark)  vs  inflate + SHA-1 of the same
//      payload with the same libraries                                 <= 1.2
//   3  parseManifestBuffer of a large JSON manifest  vs  JSON.parse of the
//      same text (runs interleaved)                                     <= 1.0
//   4  N = max(4, processors) concurrent parseManifestAsync  vs  N sequential
//      parseManifestSync, wall time                                     <= 0.6
//   5  peak RSS of every child; and what a kept file name retains once the
//      rest of the result is dropped
// Then the speed figures of bench/speed.js (size sweep, JSON shapes, async
// throughput), and the install tools' figures of bench/toolkit.js (verify
// against parallel sha1sum, plan and diff on 500,000 files), and the event
// loop's longest gap and the peak RSS under 15, 100 and 200 outstanding calls
// of bench/responsiveness.js, side by side with --baseline's add-on when one
// is given; then manifest views against whole trees (bench/view.js); last,
// the WebAssembly build against the native add-on and JSON.parse
// (bench/wasm.js). --quick takes three rounds and smaller sweeps.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { nodeHeaderCandidates, findNodeIncludeDir } = require('../scripts/node-headers.js');
const speed = require('./speed.js');

const ROOT = path.resolve(__dirname, '..');
const BUILD = path.join(ROOT, 'build-bench');
const SEED = 20240611;
const SIZES = { files: 60000, chunks: 20000, minParts: 3, maxParts: 4, dataVersion: 2 };
const JSON_FILES = 20000;

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const now = () => Number(process.hrtime.bigint()) / 1e6;
const peakRssMiB = () => process.resourceUsage().maxRSS / 1024;

// ---- child modes: each prints one JSON line ---------------------------------

function loadAddon(file) {
  return require(file);
}

function checked(value) {
  if (value instanceof Error) throw value;
  return value;
}

// Two operations, alternated, with a collection before each so neither pays
// for the other's garbage.
function interleaved(rounds, a, b) {
  const ta = [];
  const tb = [];
  for (let i = 0; i < rounds; i++) {
    globalThis.gc();
    let t = now();
    let kept = a();
    ta.push(now() - t);
    kept = null;
    globalThis.gc();
    t = now();
    kept = b();
    tb.push(now() - t);
    kept = null;
  }
  return { ours: median(ta), reference: median(tb) };
}

const children = {
  // Target 1.
  buffer(addon, args) {
    const bytes = fs.readFileSync(args.binary);
    const text = JSON.stringify(checked(addon.parseManifestBuffer(bytes)));
    const r = interleaved(args.rounds, () => addon.parseManifestBuffer(bytes), () => JSON.parse(text));
    return { ...r, jsonMB: text.length / 1e6 };
  },
  // Target 3.
  json(addon, args) {
    const bytes = fs.readFileSync(args.json);
    const text = bytes.toString('utf8');
    checked(addon.parseManifestBuffer(bytes));
    return interleaved(args.rounds, () => addon.parseManifestBuffer(bytes), () => JSON.parse(text));
  },
  // One call of one kind, for its own peak RSS.
  single(addon, args) {
    const bytes = fs.readFileSync(args.kind === 'json-parse' ? args.text : args.binary);
    const text = args.kind === 'json-parse' ? bytes.toString('utf8') : null;
    const before = peakRssMiB();
    const t = now();
    const value = args.kind === 'json-parse' ? JSON.parse(text) : checked(addon.parseManifestBuffer(bytes));
    const ms = now() - t;
    return { ms, inputMiB: bytes.length / 1048576, beforeMiB: before, kept: typeof value };
  },
  // A kept file name must not keep its neighbours alive.
  retention(addon, args) {
    const bytes = fs.readFileSync(args.binary);
    globalThis.gc();
    globalThis.gc();
    const base = process.memoryUsage().heapUsed + process.memoryUsage().external;
    let result = checked(addon.parseManifestBuffer(bytes));
    const kept = [result.fileList.fileManifestList[12345].filename, result.chunkList.elements[7].guid];
    const full = process.memoryUsage().heapUsed + process.memoryUsage().external - base;
    result = null;
    globalThis.gc();
    globalThis.gc();
    const retained = process.memoryUsage().heapUsed + process.memoryUsage().external - base;
    return { fullMiB: full / 1048576, retainedKiB: retained / 1024, kept: kept.join(' ').length };
  },
};

async function runChild(mode, args) {
  const addon = loadAddon(args.addon);
  const out = await children[mode](addon, args);
  process.stdout.write(`${JSON.stringify({ ...out, peakRssMiB: peakRssMiB() })}\n`);
}

// ---- parent -------------------------------------------------------------------

function sh(command, args, opts = {}) {
  const r = spawnSync(command, args, { cwd: ROOT, encoding: 'utf8', maxBuffer: 1 << 28, ...opts });
  if (r.error) throw r.error;
  if (r.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed (exit ${r.status ?? r.signal}):\n${r.stderr}`);
  }
  return r;
}

function nodeIncludeDir() {
  const candidates = nodeHeaderCandidates();
  const found = findNodeIncludeDir(candidates);
  if (!found) throw new Error(`node_api.h not found (looked in ${candidates.join(', ')}); set NODE_INCLUDE_DIR`);
  return found;
}

function build() {
  process.stderr.write('building the add-on and the native benchmarks (Release, build-bench)...\n');
  sh('cmake', ['--preset', 'bench', '-B', BUILD, `-DNODE_INCLUDE_DIR=${nodeIncludeDir()}`]);
  sh('cmake', ['--build', BUILD, '-j', String(os.availableParallelism?.() ?? os.cpus().length)]);
}

function child(mode, args) {
  const r = sh(process.execPath, ['--expose-gc', __filename, '--child', mode, JSON.stringify(args)]);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

// The native figures from one run of the benchmark binary, its benchmarks
// interleaved at random so that the machine's drift falls on all of them
// alike: the median real time of each. The peak RSS of each is its own,
// from a short run of it alone.
function nativeBench(binary, json, names) {
  const run = (filter, extra) => {
    const r = sh(path.join(BUILD, 'bench', 'vmp_bench'), [binary, json, `--benchmark_filter=^(${filter})$`,
      '--benchmark_report_aggregates_only=true', '--benchmark_format=json', ...extra]);
    const rss = /peak RSS KiB: (\d+)/.exec(r.stderr);
    return { report: JSON.parse(r.stdout), peakRssMiB: rss ? Number(rss[1]) / 1024 : NaN };
  };
  const { report } = run(names.join('|'), ['--benchmark_repetitions=9', '--benchmark_enable_random_interleaving=true']);
  const out = {};
  for (const name of names) {
    const med = report.benchmarks.find((b) => b.run_name === name && b.aggregate_name === 'median');
    if (!med) throw new Error(`no median for ${name}`);
    out[name] = { ms: med.real_time, peakRssMiB: run(name, ['--benchmark_min_time=0.05']).peakRssMiB };
  }
  return out;
}

function fmt(ms) {
  return ms >= 100 ? ms.toFixed(0) : ms.toFixed(1);
}

async function main() {
  const quick = process.argv.includes('--quick');
  const rounds = Number(option('--rounds', quick ? 3 : 11));
  if (!process.argv.includes('--no-build')) build();
  const addon = path.resolve(option('--addon', path.join(BUILD, 'Release', 'vorlen_manifests_parser.node')));

  const writer = require('../test/support/writer.js');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-bench-'));
  // Target 4, shown again in the speed figures.
  let t4;
  try {
    process.stderr.write(`writing the benchmark manifests (seed ${SEED})...\n`);
    const binary = path.join(dir, 'large.manifest');
    fs.writeFileSync(binary, writer.buildManifest(writer.randomModel(SEED, SIZES)));
    const json = path.join(dir, 'large-json.manifest');
    fs.writeFileSync(json, writer.jsonManifest(writer.randomModel(SEED, { ...SIZES, files: JSON_FILES })));
    const text = path.join(dir, 'large.json');
    fs.writeFileSync(text, JSON.stringify(checked(require(addon).parseManifestBuffer(fs.readFileSync(binary)))));

    const cores = os.availableParallelism?.() ?? os.cpus().length;
    const n = Math.max(4, cores);
    const args = { addon, binary, json, text, rounds, asyncRounds: Math.max(3, Math.ceil(rounds / 2)), n };

    process.stderr.write('target 1: parseManifestBuffer against JSON.parse of the same result...\n');
    const t1 = child('buffer', args);
    process.stderr.write('target 2: native parse against inflate + SHA-1 (Google Benchmark)...\n');
    const native = nativeBench(binary, json, ['BM_ParseBinary', 'BM_InflateAndSha1', 'BM_Inflate', 'BM_ParseJson']);
    const { BM_ParseBinary: parse, BM_InflateAndSha1: floor, BM_Inflate: inflate, BM_ParseJson: parseJson } = native;
    process.stderr.write('target 3: JSON manifest through parseManifestBuffer against JSON.parse...\n');
    const t3 = child('json', args);
    process.stderr.write(`target 4: ${n} concurrent parseManifestAsync against ${n} sequential parseManifestSync...\n`);
    // One implementation (bench/speed.js), measured once: speed.js shows
    // the same figure in its own table below.
    t4 = speed.asyncAgainstSync({ addon, binary, n, rounds: args.asyncRounds });
    process.stderr.write('target 5: peak RSS of single calls, retention of a kept file name...\n');
    const oneBuffer = child('single', { ...args, kind: 'buffer' });
    const oneJsonParse = child('single', { ...args, kind: 'json-parse' });
    const kept = child('retention', args);

    const size = (f) => (fs.statSync(f).size / 1048576).toFixed(1);
    const rows = [
      ['1', 'parseManifestBuffer, binary', t1.ours, 'JSON.parse of its result', t1.reference, 0.5, t1.peakRssMiB],
      ['2', 'native parse, binary', parse.ms, 'inflate + SHA-1', floor.ms, 1.2, parse.peakRssMiB],
      ['3', 'parseManifestBuffer, JSON', t3.ours, 'JSON.parse of the same text', t3.reference, 1.0, t3.peakRssMiB],
      ['4', `${n} x parseManifestAsync`, t4.ours, `${n} x parseManifestSync`, t4.reference, 0.6, t4.peakRssMiB],
    ];
    const head = ['#', 'ours', 'median ms', 'against', 'median ms', 'ratio', 'goal', 'peak RSS MiB'];
    const table = rows.map(([id, a, am, b, bm, goal, rss]) => [
      id, a, fmt(am), b, fmt(bm), (am / bm).toFixed(2), `<= ${goal} ${am / bm <= goal ? 'met' : 'MISSED'}`, rss.toFixed(0),
    ]);
    const widths = head.map((h, i) => Math.max(h.length, ...table.map((r) => String(r[i]).length)));
    const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(widths[i])).join(' | ')} |`;
    console.log(`Node ${process.versions.node}, ${cores} processors, ${os.cpus()[0]?.model ?? 'unknown CPU'}`);
    console.log(
      `binary manifest: ${SIZES.files} files, ${SIZES.chunks} chunks, ${SIZES.minParts}-${SIZES.maxParts} parts per file, ` +
        `file list v${SIZES.dataVersion}, ${size(binary)} MiB compressed; its result as JSON: ${t1.jsonMB.toFixed(0)} MB; ` +
        `JSON manifest: ${JSON_FILES} files, ${size(json)} MiB`,
    );
    console.log(line(head));
    console.log(line(widths.map((w) => '-'.repeat(w))));
    for (const r of table) console.log(line(r));
    console.log(
      `native: inflate alone ${fmt(inflate.ms)} ms (parse / inflate ${(parse.ms / inflate.ms).toFixed(2)}); ` +
        `JSON manifest to Manifest ${fmt(parseJson.ms)} ms`,
    );
    console.log(
      `single call, peak RSS: parseManifestBuffer ${oneBuffer.peakRssMiB.toFixed(0)} MiB ` +
        `(${fmt(oneBuffer.ms)} ms), JSON.parse of the same result ${oneJsonParse.peakRssMiB.toFixed(0)} MiB ` +
        `(${fmt(oneJsonParse.ms)} ms)`,
    );
    console.log(
      `retention: the whole result ${kept.fullMiB.toFixed(0)} MiB of heap; one file name and one GUID kept ` +
        `after dropping it: ${kept.retainedKiB.toFixed(0)} KiB`,
    );
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  console.log('');
  await speed.run({
    async15: t4,
    quick,
    rounds: option('--rounds') === undefined ? undefined : rounds,
    addon,
    nativeBench: path.join(BUILD, 'bench', 'vmp_bench'),
  });
  console.log('');
  await require('./toolkit.js').run({ quick, addon });
  console.log('');
  const baseline = option('--baseline');
  await require('./responsiveness.js').run({ quick, addon, baseline: baseline && path.resolve(baseline) });
  console.log('');
  // Manifest views against whole trees.
  const viewArgs = ['--expose-gc', path.join(__dirname, 'view.js'), '--rounds', String(quick ? 3 : 7), ...(quick ? ['--quick'] : [])];
  process.stdout.write(sh(process.execPath, viewArgs, { env: { ...process.env, VORLEN_MANIFESTS_PARSER_ADDON: addon } }).stdout);
  console.log('');
  // The WebAssembly build against the native add-on and JSON.parse.
  if (fs.existsSync(path.join(ROOT, 'build', 'wasm', 'vorlen_manifests_parser.wasm'))) {
    process.stdout.write(sh(process.execPath, ['--expose-gc', path.join(__dirname, 'wasm.js'), '--rounds', String(quick ? 3 : 9)]).stdout);
  }
}

if (process.argv[2] === '--child') {
  runChild(process.argv[3], JSON.parse(process.argv[4])).catch((e) => {
    console.error(e);
    process.exit(1);
  });
} else {
  main().catch((e) => {
    console.error(e.message ?? e);
    process.exit(1);
  });
}
