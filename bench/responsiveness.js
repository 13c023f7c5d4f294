'use strict';

// The event loop and memory under many outstanding parseManifestAsync calls on
// the 60,000-file manifest: for 15, 100 and 200 calls at once, the longest
// gap between the ticks of a 10 ms interval timer, the wall time, the peak RSS
// and the RSS once the results are dropped and collected. Each figure comes
// from a child process of its own; results are dropped as they settle, as a
// caller handling one manifest at a time would. With a baseline add-on the
// same children run for it too, alternating, so both columns share the
// machine's load. Then the same gap while verifyInstall runs over many names,
// alone and fifty at once. For scale: JSON.parse of the same tree, one
// blocking call.
//
//   node bench/responsiveness.js [--addon FILE] [--baseline FILE] [--quick]
//
// `npm run bench` runs this after its other targets.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const SEED = 20240611;
const SIZES = { files: 60000, chunks: 20000, minParts: 3, maxParts: 4, dataVersion: 2 };
const COUNTS = [15, 100, 200];

// ---- child ---------------------------------------------------------------------

// The longest wait of a 10 ms interval timer from now until stop().
function watchGap() {
  let last = performance.now();
  let gap = 0;
  const timer = setInterval(() => {
    const t = performance.now();
    gap = Math.max(gap, t - last);
    last = t;
  }, 10);
  return {
    stop() {
      clearInterval(timer);
      return Math.max(gap, performance.now() - last);
    },
  };
}

async function outstanding(addonPath, file, n) {
  const addon = require(addonPath);
  const gc = require('node:vm').runInNewContext('gc');
  await addon.parseManifestAsync(file);
  gc();
  await new Promise((resolve) => setTimeout(resolve, 100));
  const beforeMiB = process.memoryUsage.rss() / 1048576;
  const watch = watchGap();
  const t0 = performance.now();
  let failed = 0;
  await new Promise((resolve) => {
    let settled = 0;
    for (let i = 0; i < n; i++) {
      addon.parseManifestAsync(file).then((v) => {
        if (v instanceof Error) failed++;
        if (++settled === n) resolve();
      });
    }
  });
  const wallMs = performance.now() - t0;
  const gap = watch.stop();
  const peakMiB = process.resourceUsage().maxRSS / 1024;
  gc();
  await new Promise((resolve) => setTimeout(resolve, 500));
  gc();
  return { gapMs: gap, wallMs, peakMiB, beforeMiB, afterMiB: process.memoryUsage.rss() / 1048576, failed };
}

// `calls` verifyInstall runs at once over `n` names in an empty folder
// (every name missing: the set-up and the report are what is measured),
// listing extra names; reports dropped as they settle. With `view`, over a
// manifest view rather than the tree.
async function verifyGap(addonPath, n, calls, view = false) {
  // verifyInstall is the package's JavaScript: a bare .node file is loaded
  // through the package, which takes it by the override variable.
  if (addonPath.endsWith('.node')) {
    process.env.VORLEN_MANIFESTS_PARSER_ADDON = addonPath;
    addonPath = path.resolve(__dirname, '..');
  }
  const addon = require(addonPath);
  const writer = require('../test/support/writer.js');
  const files = [];
  for (let i = 0; i < n; i++) files.push({ filename: `dir${i % 100}/sub${i % 7}/file-${i}.bin`, parts: [] });
  const bytes = writer.buildManifest({ fileList: { files } });
  const manifest = view ? addon.openManifestSync(bytes) : addon.parseManifestBuffer(bytes);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-bench-verify-'));
  // The garbage of making the manifest is collected first: its last pause
  // would otherwise land in the measured stretch.
  require('node:vm').runInNewContext('gc')();
  const watch = watchGap();
  const t0 = performance.now();
  let failed = 0;
  await Promise.all(
    Array.from({ length: calls }, () =>
      addon.verifyInstall(manifest, dir, { extra: true }).then((r) => {
        if (r.counts.missing !== n) failed++;
      }),
    ),
  );
  const wallMs = performance.now() - t0;
  const gap = watch.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  return { gapMs: gap, wallMs, failed };
}

function jsonParse(addonPath, file) {
  const text = JSON.stringify(require(addonPath).parseManifestSync(file));
  const t0 = performance.now();
  JSON.parse(text);
  return { ms: performance.now() - t0 };
}

// ---- parent --------------------------------------------------------------------

function child(args) {
  const r = spawnSync(process.execPath, ['--expose-gc', __filename, '--child', JSON.stringify(args)], {
    encoding: 'utf8',
    maxBuffer: 1 << 24,
  });
  if (r.status !== 0 || r.signal) {
    return { crashed: r.signal ?? `exit ${r.status}`, detail: r.stderr.trim().split('\n').slice(-1)[0] };
  }
  return JSON.parse(r.stdout.trim().split('\n').pop());
}

function cell(m) {
  if (m.crashed) return `ended by ${m.crashed}`;
  const failed = m.failed ? `, ${m.failed} failed` : '';
  return `gap ${m.gapMs.toFixed(0)} ms, wall ${(m.wallMs / 1000).toFixed(1)} s, peak ${m.peakMiB.toFixed(0)} MiB, ` +
    `after ${m.afterMiB.toFixed(0)} MiB (before ${m.beforeMiB.toFixed(0)})${failed}`;
}

async function run({ addon, baseline, quick = false }) {
  const writer = require('../test/support/writer.js');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-bench-loop-'));
  try {
    const file = path.join(dir, 'large.manifest');
    fs.writeFileSync(file, writer.buildManifest(writer.randomModel(SEED, SIZES)));
    const counts = quick ? [15, 100] : COUNTS;
    const builds = [['this build', addon], ...(baseline ? [['baseline', baseline]] : [])];
    console.log(`event loop and memory, N outstanding parseManifestAsync on ${SIZES.files} files (10 ms timer):`);
    for (const n of counts) {
      // Alternated per count, so both builds see the same stretch of load.
      for (const [name, build] of builds) {
        const m = child({ mode: 'outstanding', addon: build, file, n });
        console.log(`  N = ${String(n).padStart(3)}  ${name.padEnd(10)}  ${cell(m)}`);
      }
    }
    // The JavaScript side of verify is the package's, so a baseline .node
    // file has no column here.
    console.log('event loop, N verifyInstall at once over M names, all missing (10 ms timer; goal: gap under 50 ms):');
    const verifies = quick
      ? [[1, 100000], [50, 20000], [1, 100000, true]]
      : [[1, 100000], [1, 1000000], [50, 100000], [1, 1000000, true]];
    for (const [n, names, view = false] of verifies) {
      const m = child({ mode: 'verify', addon, names, n, view });
      const text = m.crashed
        ? `ended by ${m.crashed}`
        : `gap ${m.gapMs.toFixed(0)} ms, wall ${(m.wallMs / 1000).toFixed(1)} s${m.failed ? `, ${m.failed} failed` : ''}`;
      console.log(`  N = ${String(n).padStart(3)}  M = ${String(names).padStart(7)}  ${view ? 'view' : 'tree'}  ${text}`);
    }
    const parse = child({ mode: 'json', addon, file });
    console.log(`  for scale: JSON.parse of the same tree blocks the loop for ${parse.ms.toFixed(0)} ms`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function option(name) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? path.resolve(process.argv[at + 1]) : undefined;
}

if (require.main === module) {
  if (process.argv[2] === '--child') {
    const args = JSON.parse(process.argv[3]);
    const work =
      args.mode === 'json'
        ? jsonParse(args.addon, args.file)
        : args.mode === 'verify'
          ? verifyGap(args.addon, args.names, args.n, args.view)
          : outstanding(args.addon, args.file, args.n);
    Promise.resolve(work).then(
      (out) => process.stdout.write(`${JSON.stringify(out)}\n`),
      (e) => {
        console.error(e);
        process.exit(1);
      },
    );
  } else {
    run({
      addon: option('--addon') ?? path.resolve(__dirname, '..'),
      baseline: option('--baseline'),
      quick: process.argv.includes('--quick'),
    }).catch((e) => {
      console.error(e);
      process.exit(1);
    });
  }
}

module.exports = { run };
