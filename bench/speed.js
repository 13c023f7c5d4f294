#!/usr/bin/env node
'use strict';

// The speed figures: every comparison measured side by side in one run, each
// in a child process of its own, with that child's peak RSS.
//
//   sweep   parseManifestBuffer of binary manifests of 1k to 500k files
//           against JSON.parse of the JSON text of the very same result, the
//           cost per file, and the native parse against inflate alone
//   json    the JSON route against JSON.parse of the same text, on a document
//           with one chunk per three files, one whose files nearly all have a
//           chunk of their own, and a 100k-file document
//   async   N concurrent parseManifestAsync against N sequential
//           parseManifestSync on the 60k-file manifest (both keep their N
//           results); and many calls on a 1k-file manifest with 64 in flight,
//           issued in waves of 64, as 64 lanes that each await before the
//           next call, and all at once, against a sync loop (every side drops
//           its results); the same through 4 lanes; the host's own floor
//           beside them in the same run: the sync results handed out through
//           64 and through 4 lanes' promises that JavaScript alone settles,
//           and to 64 waiting callbacks;
//           and, for scale, the host alone with 64 promises pending against 4
//
// `npm run bench` runs these after its own targets; alone:
//
//   node bench/speed.js [--quick] [--rounds N] [--addon FILE] [--only sweep,json,async]
//
// --quick takes three rounds, leaves out the 500k-file manifest and makes
// 2,000 small calls instead of 10,000: about a minute instead of several.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance, PerformanceObserver } = require('node:perf_hooks');

const ROOT = path.resolve(__dirname, '..');
const SEED = 20240611;
const SWEEP = [1000, 10000, 60000, 200000, 500000];
const IN_FLIGHT = 64;

const now = () => performance.now();
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const peakRssMiB = () => process.resourceUsage().maxRSS / 1024;
const gc = () => globalThis.gc();

function checked(value) {
  if (value instanceof Error) throw value;
  return value;
}

// The sweep's manifests: one chunk per three files, 3-4 parts per file, as in
// the main benchmark manifest.
function sweepModel(writer, files) {
  return writer.randomModel(SEED, { files, chunks: Math.ceil(files / 3), minParts: 3, maxParts: 4 });
}

// ---- child modes ------------------------------------------------------------

// JSON.parse of the result's own JSON text. A text longer than the host's
// strings allow (the 500k-file result) is cut into the rest of the tree plus
// slices of the file list, parsed one after the other and joined: the same
// characters through the same parser.
function referenceTexts(result) {
  const files = result.fileList ? result.fileList.fileManifestList : [];
  if (files.length <= 250000) return [JSON.stringify(result)];
  const rest = { ...result, fileList: { ...result.fileList, fileManifestList: [] } };
  const texts = [JSON.stringify(rest)];
  const step = 100000;
  for (let i = 0; i < files.length; i += step) texts.push(JSON.stringify(files.slice(i, i + step)));
  return texts;
}
function parseReference(texts) {
  const tree = JSON.parse(texts[0]);
  if (texts.length === 1) return tree;
  const list = tree.fileList.fileManifestList;
  for (let i = 1; i < texts.length; i++) {
    const slice = JSON.parse(texts[i]);
    for (let j = 0; j < slice.length; j++) list.push(slice[j]);
  }
  return tree;
}

// Two operations, alternated, with a collection before each so neither pays
// for the other's garbage; the order flips every round.
function interleaved(rounds, a, b) {
  const ta = [];
  const tb = [];
  for (let i = 0; i < rounds; i++) {
    for (const which of i % 2 ? [b, a] : [a, b]) {
      gc();
      const t = now();
      let kept = which();
      (which === a ? ta : tb).push(now() - t);
      kept = null;
    }
  }
  return { ours: median(ta), reference: median(tb) };
}

const children = {
  sweep(addon, args) {
    const bytes = fs.readFileSync(args.binary);
    let texts = referenceTexts(checked(addon.parseManifestBuffer(bytes)));
    const chars = texts.reduce((n, t) => n + t.length, 0);
    const r = interleaved(args.rounds, () => checked(addon.parseManifestBuffer(bytes)), () => parseReference(texts));
    texts = null;
    return { ...r, jsonMB: chars / 1e6 };
  },
  json(addon, args) {
    const bytes = fs.readFileSync(args.json);
    const text = bytes.toString('utf8');
    checked(addon.parseManifestBuffer(bytes));
    return interleaved(args.rounds, () => checked(addon.parseManifestBuffer(bytes)), () => JSON.parse(text));
  },
  // N calls at once against N in a row; both keep their N results until the
  // last one is in, as a caller that needs all of them does.
  async async15(addon, args) {
    const { n, binary } = args;
    checked(addon.parseManifestSync(binary));
    checked(await addon.parseManifestAsync(binary));
    const sync = [];
    const conc = [];
    const elu = [];
    for (let i = 0; i < args.rounds; i++) {
      const order = i % 2 ? ['conc', 'sync'] : ['sync', 'conc'];
      for (const side of order) {
        gc();
        if (side === 'sync') {
          const t = now();
          let kept = [];
          for (let k = 0; k < n; k++) kept.push(checked(addon.parseManifestSync(binary)));
          sync.push(now() - t);
          kept = null;
        } else {
          const e0 = performance.eventLoopUtilization();
          const t = now();
          let kept = await Promise.all(Array.from({ length: n }, () => addon.parseManifestAsync(binary)));
          conc.push(now() - t);
          elu.push(performance.eventLoopUtilization(e0).utilization);
          kept.forEach(checked);
          kept = null;
        }
      }
    }
    return { ours: median(conc), reference: median(sync), elu: median(elu) };
  },
  // Many small calls, every side dropping each result once it is checked
  // (a promise fulfilled with `undefined` keeps nothing, where one from
  // Promise.all of the results would keep the whole wave). The calls are split
  // into blocks; each block runs every way of issuing them in turn (the order
  // rotates), so all sides see the same machine.
  async small(addon, args) {
    const { binary, calls, blocks } = args;
    const drop = (value) => {
      checked(value);
    };
    const lanesOf = async (count, call) => {
      let next = 0;
      const lane = async () => {
        while (next < per) {
          next++;
          checked(await call());
        }
      };
      await Promise.all(Array.from({ length: count }, lane));
    };
    const lanes = (count) => lanesOf(count, () => addon.parseManifestAsync(binary));
    // The host's own floor for the very same results: promises that the
    // JavaScript side alone settles, in the order they were made, from later
    // turns of the event loop, as many a turn as the add-on's slice allows
    // (4 ms), each with a fresh parseManifestSync result. No asynchronous
    // call is made, so whatever 64 of these cost beyond 4 is the host's price
    // of the promises' wait, which no add-on can avoid.
    const hostQueue = () => {
      const waiting = [];
      let scheduled = false;
      const turn = () => {
        scheduled = false;
        const end = now() + 4;
        while (waiting.length > 0 && now() < end) waiting.shift()(addon.parseManifestSync(binary));
        if (waiting.length > 0) {
          scheduled = true;
          setImmediate(turn);
        }
      };
      return (take) => {
        waiting.push(take);
        if (!scheduled) {
          scheduled = true;
          setImmediate(turn);
        }
      };
    };
    const hostSettled = () => {
      const submit = hostQueue();
      return () => new Promise(submit);
    };
    // The same queue handing each result to a waiting callback instead of a
    // Promise: what the wait costs when nothing that waited holds the result.
    const hostCallbacks = (count) =>
      new Promise((done) => {
        const submit = hostQueue();
        let next = 0;
        let running = count;
        const lane = () => {
          if (next >= per) {
            if (--running === 0) done();
            return;
          }
          next++;
          submit((value) => {
            checked(value);
            lane();
          });
        };
        for (let i = 0; i < count; i++) lane();
      });
    const per = Math.ceil(calls / blocks);
    const ways = {
      sync: async () => {
        for (let i = 0; i < per; i++) checked(addon.parseManifestSync(binary));
      },
      waves: async () => {
        for (let i = 0; i < per; i += IN_FLIGHT) {
          const wave = Math.min(IN_FLIGHT, per - i);
          await Promise.all(Array.from({ length: wave }, () => addon.parseManifestAsync(binary).then(drop)));
        }
      },
      lanes: () => lanes(IN_FLIGHT),
      lanes4: () => lanes(4),
      host: () => lanesOf(IN_FLIGHT, hostSettled()),
      host4: () => lanesOf(4, hostSettled()),
      hostCallbacks: () => hostCallbacks(IN_FLIGHT),
      allAtOnce: async () => {
        const pending = [];
        for (let i = 0; i < per; i++) pending.push(addon.parseManifestAsync(binary).then(drop));
        await Promise.all(pending);
      },
    };
    const names = Object.keys(ways);
    const total = Object.fromEntries(names.map((k) => [k, 0]));
    // The collector's pauses within each way's runs: where the time of many
    // calls in flight goes (young collections copying the trees that
    // promises fulfilled after a long wait still hold).
    const pauses = [];
    const observer = new PerformanceObserver((list) => pauses.push(...list.getEntries()));
    observer.observe({ entryTypes: ['gc'] });
    const spans = [];
    for (let i = 0; i < 50; i++) checked(await addon.parseManifestAsync(binary));
    for (let b = 0; b < blocks; b++) {
      for (let k = 0; k < names.length; k++) {
        const name = names[(b + k) % names.length];
        gc();
        const t = now();
        await ways[name]();
        const end = now();
        total[name] += end - t;
        spans.push([name, t, end]);
      }
    }
    await new Promise((resolve) => setImmediate(resolve));
    pauses.push(...observer.takeRecords());
    observer.disconnect();
    const gcMs = Object.fromEntries(names.map((k) => [k, 0]));
    for (const e of pauses) {
      const span = spans.find(([, t, end]) => e.startTime >= t && e.startTime < end);
      if (span) gcMs[span[0]] += e.duration;
    }
    return { total, gcMs, calls: per * blocks };
  },
  // The host alone, no add-on: promises handed out at once and fulfilled
  // later, one per macrotask, each with a freshly built tree of about the
  // size of a 1k-file result, with `count` of them pending at a time. A
  // promise that waits long enough is moved to the old generation, and the
  // value later stored in it is then kept by the young collections until the
  // next full one: the cost per result grows with the number pending.
  async promises(_addon, args) {
    const tree = () => {
      const files = [];
      for (let j = 0; j < 1000; j++) {
        const parts = [];
        for (let k = 0; k < 3; k++) parts.push({ size: j, guid: `g${j}-${k}`, chunk: { group: k, hash: `h${k}`, windowSize: j } });
        files.push({ filename: `f${j}`, shaHash: `s${j}`, parts });
      }
      return { files };
    };
    const run = (count) =>
      new Promise((done) => {
        const waiting = [];
        let settled = 0;
        let issued = 0;
        const call = () => new Promise((resolve) => waiting.push(resolve));
        const drive = () => {
          const resolve = waiting.shift();
          if (resolve) resolve(tree());
          if (++settled < args.calls + count) setImmediate(drive);
        };
        const lane = async () => {
          while (issued < args.calls) {
            issued++;
            await call();
          }
        };
        const t = now();
        setImmediate(drive);
        Promise.all(Array.from({ length: count }, lane)).then(() => done(now() - t));
      });
    const few = [];
    const many = [];
    for (let i = 0; i < args.rounds; i++) {
      gc();
      few.push(await run(4));
      gc();
      many.push(await run(IN_FLIGHT));
    }
    return { ours: median(many), reference: median(few) };
  },
};

async function runChild(mode, args) {
  const addon = args.addon ? require(args.addon) : null;
  const out = await children[mode](addon, args);
  process.stdout.write(`${JSON.stringify({ ...out, peakRssMiB: peakRssMiB() })}\n`);
}

// ---- parent -----------------------------------------------------------------

function child(mode, args) {
  const r = spawnSync(
    process.execPath,
    ['--expose-gc', '--max-old-space-size=16384', __filename, '--child', mode, JSON.stringify(args)],
    { cwd: ROOT, encoding: 'utf8', maxBuffer: 1 << 26 },
  );
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`bench child ${mode} failed (exit ${r.status ?? r.signal}):\n${r.stderr}`);
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

// Both in one run, interleaved at random, so that the machine's drift falls
// on both alike.
function nativeRatio(nativeBench, binary, json) {
  if (!nativeBench || !fs.existsSync(nativeBench)) return null;
  const r = spawnSync(nativeBench, [binary, json, '--benchmark_filter=^BM_(ParseBinary|Inflate)$',
    '--benchmark_repetitions=5', '--benchmark_enable_random_interleaving=true',
    '--benchmark_report_aggregates_only=true', '--benchmark_format=json'], { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (r.status !== 0) throw new Error(`${nativeBench} failed:\n${r.stderr}`);
  const { benchmarks } = JSON.parse(r.stdout);
  const median = (name) => benchmarks.find((b) => b.run_name === name && b.aggregate_name === 'median').real_time;
  return { parse: median('BM_ParseBinary'), inflate: median('BM_Inflate') };
}

const fmt = (ms) => (ms >= 100 ? ms.toFixed(0) : ms >= 10 ? ms.toFixed(1) : ms.toFixed(2));
const ratioCell = (r, goal) => `${r.toFixed(2)}${goal === undefined ? '' : r <= goal ? ' met' : ' MISSED'}`;

function table(head, rows) {
  const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => `| ${cells.map((c, i) => String(c).padEnd(widths[i])).join(' | ')} |`;
  return [line(head), line(widths.map((w) => '-'.repeat(w))), ...rows.map(line)].join('\n');
}

function say(text) {
  process.stderr.write(`${text}\n`);
}

// Runs the figures and prints their tables; `opts` as from the command line.
async function run(opts) {
  const quick = opts.quick;
  const rounds = opts.rounds ?? (quick ? 3 : 9);
  const only = new Set(opts.only ?? ['sweep', 'json', 'async']);
  const writer = require('../test/support/writer.js');
  const cores = os.availableParallelism?.() ?? os.cpus().length;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-speed-'));
  const out = [];
  // One row per goal, printed together at the end: what was measured, the
  // ratio, and beside the async rows the host's own cost of the same pattern.
  const goals = [];
  const goal = (what, measured, ratio, limit, floor = '') =>
    goals.push([what, measured, ratio.toFixed(2), `<= ${limit}`, floor, ratio <= limit ? 'met' : 'MISSED']);
  const print = (s) => {
    out.push(s);
    console.log(s);
  };
  try {
    const jsonFor = (name, model) => {
      const file = path.join(dir, `${name}.json.manifest`);
      fs.writeFileSync(file, writer.jsonManifest(model));
      return file;
    };
    const someJson = only.has('sweep') ? jsonFor('tiny', sweepModel(writer, 10)) : null;

    if (only.has('sweep')) {
      const sizes = quick ? SWEEP.filter((n) => n < 500000) : SWEEP;
      const rows = [];
      const perFile = {};
      const refPerFile = {};
      for (const files of sizes) {
        say(`speed: sweep, ${files} files...`);
        const binary = path.join(dir, `sweep-${files}.manifest`);
        fs.writeFileSync(binary, writer.buildManifest(sweepModel(writer, files)));
        // Fewer rounds where one round takes seconds.
        const r = files >= 500000 ? Math.max(3, Math.ceil(rounds / 3)) : files >= 200000 ? Math.max(3, Math.ceil(rounds / 2)) : rounds;
        const c = child('sweep', { addon: opts.addon, binary, rounds: r });
        const native = nativeRatio(opts.nativeBench, binary, someJson);
        fs.rmSync(binary);
        perFile[files] = (c.ours * 1000) / files;
        refPerFile[files] = (c.reference * 1000) / files;
        if (files >= 10000) goal(`tree against JSON.parse of it, ${files / 1000}k files`, `${fmt(c.ours)} / ${fmt(c.reference)} ms`, c.ours / c.reference, 0.25);
        rows.push([
          `${files / 1000}k`, fmt(c.ours), fmt(c.reference), ratioCell(c.ours / c.reference, files >= 10000 ? 0.25 : undefined),
          perFile[files].toFixed(2), native ? (native.parse / native.inflate).toFixed(2) : '-', c.peakRssMiB.toFixed(0),
        ]);
      }
      const grown = sizes.filter((n) => n >= 10000);
      const spread = grown.map((n) => perFile[n]);
      print('parseManifestBuffer of a binary manifest against JSON.parse of its result as JSON (1 chunk per 3 files, 3-4 parts per file)');
      print(table(['files', 'ours ms', 'JSON.parse ms', 'ratio (<= 0.25)', 'us per file', 'native / inflate', 'peak RSS MiB'], rows));
      if (spread.length > 1) {
        const growth = Math.max(...spread) / Math.min(...spread);
        // JSON.parse's own cost per file grows with the tree (the collector
        // copies and promotes more of it); ours is held to that growth.
        const first = grown[0];
        const last = grown[grown.length - 1];
        const ours = perFile[last] / perFile[first];
        const theirs = refPerFile[last] / refPerFile[first];
        print(`per-file cost from ${first / 1000}k to ${last / 1000}k files: max / min ${growth.toFixed(2)}; ` +
          `ours grew ${ours.toFixed(2)}x, JSON.parse ${theirs.toFixed(2)}x`);
        goal(`per-file growth ${first / 1000}k to ${last / 1000}k, against JSON.parse's`,
          `${perFile[first].toFixed(2)} -> ${perFile[last].toFixed(2)} us (JSON.parse ${theirs.toFixed(2)}x)`, ours / theirs, 1.2);
      }
      print('');
    }

    if (only.has('json')) {
      const shapes = [
        ['20k files, 1 chunk per 3 files', { files: 20000, chunks: 6667 }],
        ['20k files, 20k chunks (nearly 1 per file)', { files: 20000, chunks: 20000 }],
        ['100k files, 1 chunk per 3 files', { files: 100000, chunks: 33334 }],
      ];
      const rows = [];
      for (const [name, sizes] of shapes) {
        say(`speed: JSON route, ${name}...`);
        const file = jsonFor('shape', writer.randomModel(SEED, { ...sizes, minParts: 3, maxParts: 4 }));
        const c = child('json', { addon: opts.addon, json: file, rounds });
        rows.push([name, (fs.statSync(file).size / 1048576).toFixed(1), fmt(c.ours), fmt(c.reference), ratioCell(c.ours / c.reference, 0.8), c.peakRssMiB.toFixed(0)]);
        if (sizes.chunks === sizes.files) goal(`JSON route, ${name}`, `${fmt(c.ours)} / ${fmt(c.reference)} ms`, c.ours / c.reference, 0.8);
        fs.rmSync(file);
      }
      print('parseManifestBuffer of a JSON manifest against JSON.parse of the same text');
      print(table(['document', 'MiB', 'ours ms', 'JSON.parse ms', 'ratio (<= 0.8)', 'peak RSS MiB'], rows));
      print('');
    }

    if (only.has('async')) {
      const n = Math.max(4, cores);
      let a = opts.async15;
      if (a === undefined) {
        const big = path.join(dir, 'async-60k.manifest');
        fs.writeFileSync(big, writer.buildManifest(sweepModel(writer, 60000)));
        say(`speed: ${n} concurrent against ${n} sequential calls, 60k files...`);
        a = asyncAgainstSync({ addon: opts.addon, binary: big, n, rounds: Math.max(3, Math.ceil(rounds / 2)) });
        fs.rmSync(big);
      }
      const small = path.join(dir, 'async-1k.manifest');
      fs.writeFileSync(small, writer.buildManifest(sweepModel(writer, 1000)));
      const calls = quick ? 2000 : 10000;
      say(`speed: ${calls} calls on a 1k-file manifest, ${IN_FLIGHT} in flight...`);
      const blocks = quick ? 2 : 5;
      const s = child('small', { addon: opts.addon, binary: small, calls, blocks });
      const t = s.total;
      say('speed: the host alone, promises fulfilled with fresh trees, 64 pending against 4...');
      const hostCalls = quick ? 1000 : 3000;
      const h = { ...child('promises', { calls: hostCalls, rounds: quick ? 1 : 3 }), calls: hostCalls };
      const rows = [
        [`${n} x parseManifestAsync at once, 60k files, results kept`, fmt(a.ours), `${n} x parseManifestSync`, fmt(a.reference),
          ratioCell(a.ours / a.reference, 0.65), a.peakRssMiB.toFixed(0)],
        [`${s.calls} x async, waves of ${IN_FLIGHT}, 1k files`, fmt(t.waves), 'sync loop', fmt(t.sync), ratioCell(t.waves / t.sync, 1 / 1.5), s.peakRssMiB.toFixed(0)],
        [`${s.calls} x async, ${IN_FLIGHT} lanes, 1k files`, fmt(t.lanes), 'sync loop', fmt(t.sync), ratioCell(t.lanes / t.sync, 1 / 1.5), ''],
        [`${s.calls} x async, all at once, 1k files`, fmt(t.allAtOnce), 'sync loop', fmt(t.sync), ratioCell(t.allAtOnce / t.sync, 1 / 1.5), ''],
        [`${s.calls} x async, 4 lanes, 1k files`, fmt(t.lanes4), 'sync loop', fmt(t.sync), ratioCell(t.lanes4 / t.sync, 1 / 1.5), ''],
        [`host alone: sync results through ${IN_FLIGHT} lanes' pending promises`, fmt(t.host), 'sync loop', fmt(t.sync), (t.host / t.sync).toFixed(2), ''],
        ['host alone: the same through 4 lanes', fmt(t.host4), 'sync loop', fmt(t.sync), (t.host4 / t.sync).toFixed(2), ''],
        [`host alone: the same handed to ${IN_FLIGHT} waiting callbacks, no Promise`, fmt(t.hostCallbacks), 'sync loop', fmt(t.sync),
          (t.hostCallbacks / t.sync).toFixed(2), ''],
        [`no add-on: ${IN_FLIGHT} promises pending, each fulfilled with a fresh tree`, fmt(h.ours), '4 pending', fmt(h.reference),
          (h.ours / h.reference).toFixed(2), h.peakRssMiB.toFixed(0)],
      ];
      // The floor of many calls in flight, from the same run and the same
      // results: the 4-lane cost plus what the host alone pays for 64
      // pending promises instead of 4 (the host rows above, which make no
      // asynchronous call). A ratio at or under it is the host's, not ours.
      const hostFloor = (t.lanes4 + t.host - t.host4) / t.sync;
      const floor = `4 lanes + host's ${IN_FLIGHT}-pending price (${fmt(t.host)} - ${fmt(t.host4)} ms): ${hostFloor.toFixed(2)}`;
      goal(`${s.calls} x async, ${IN_FLIGHT} lanes, 1k files, against a sync loop`, `${fmt(t.lanes)} / ${fmt(t.sync)} ms`, t.lanes / t.sync, 1, floor);
      goal(`${s.calls} x async, waves of ${IN_FLIGHT}, against a sync loop`, `${fmt(t.waves)} / ${fmt(t.sync)} ms`, t.waves / t.sync, 1, floor);
      goal(`${s.calls} x async, all at once, against a sync loop`, `${fmt(t.allAtOnce)} / ${fmt(t.sync)} ms`, t.allAtOnce / t.sync, 1, `above the ${IN_FLIGHT}-lane floor: a block's ${Math.ceil(calls / blocks)} all pending`);
      goal(`${s.calls} x async, 4 lanes, against a sync loop`, `${fmt(t.lanes4)} / ${fmt(t.sync)} ms`, t.lanes4 / t.sync, 1, `host alone through 4 lanes: ${(t.host4 / t.sync).toFixed(2)}`);
      print('asynchronous calls against synchronous ones (wall time; goal for the small calls: 1.5x faster, ratio <= 0.67)');
      print(table(['ours', 'ms', 'against', 'ms', 'ratio', 'peak RSS MiB'], rows));
      print(`JavaScript thread busy during the ${n} concurrent calls: ${(a.elu * 100).toFixed(0)}%`);
      const gcShare = (k) => `${((s.gcMs[k] / t[k]) * 100).toFixed(0)}%`;
      print(`garbage collection's share of the small calls' wall time: sync loop ${gcShare('sync')}, waves ${gcShare('waves')}, ` +
        `${IN_FLIGHT} lanes ${gcShare('lanes')}, all at once ${gcShare('allAtOnce')}, 4 lanes ${gcShare('lanes4')}; ` +
        `host alone ${IN_FLIGHT} lanes ${gcShare('host')}, 4 lanes ${gcShare('host4')}, ${IN_FLIGHT} callbacks ${gcShare('hostCallbacks')}`);
      print('');
    }
    if (goals.length > 0) {
      print('each goal, measured in this run');
      print(table(['goal', 'measured', 'ratio', 'limit', "the host's own floor", ''], goals));
      print('');
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return out.join('\n');
}

function option(name) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : undefined;
}

if (require.main === module) {
  if (process.argv[2] === '--child') {
    runChild(process.argv[3], JSON.parse(process.argv[4])).catch((e) => {
      console.error(e);
      process.exit(1);
    });
  } else {
    const build = path.join(ROOT, 'build-bench');
    run({
      quick: process.argv.includes('--quick'),
      rounds: option('--rounds') === undefined ? undefined : Number(option('--rounds')),
      only: option('--only')?.split(','),
      addon: path.resolve(option('--addon') ?? path.join(build, 'Release', 'vorlen_manifests_parser.node')),
      nativeBench: path.join(build, 'bench', 'vmp_bench'),
    }).catch((e) => {
      console.error(e.message ?? e);
      process.exit(1);
    });
  }
}

// N calls of parseManifestAsync at once against N of parseManifestSync in a
// row on one manifest, both keeping their results, in a child process: the
// one measurement of asynchronous against synchronous calls that
// `npm run bench` shows (its target 4, and this file's table).
function asyncAgainstSync({ addon, binary, n, rounds }) {
  return child('async15', { addon, binary, n, rounds });
}

module.exports = { run, asyncAgainstSync };
