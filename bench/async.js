#!/usr/bin/env node
'use strict';

// N concurrent parseManifestAsync calls on one large manifest against N
// sequential parseManifestSync calls in the same process (N = available
// processors unless given), with how busy the JavaScript thread was during
// each: event-loop utilisation, 1.0 meaning never idle.
//
//   node bench/async.js [N] [files]
//
// VMP_BENCH_ADDON loads another build of the add-on.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');

const addon = require(process.env.VMP_BENCH_ADDON || path.resolve(__dirname, '..'));
const writer = require('../test/support/writer.js');

const cores = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
const n = Number(process.argv[2] || cores);
const files = Number(process.argv[3] || 60000);

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-bench-async-'));
const file = path.join(dir, 'large.manifest');
fs.writeFileSync(file, writer.buildManifest(writer.randomModel(1, { files, chunks: Math.ceil(files / 3) })));

function measure(run) {
  const elu0 = performance.eventLoopUtilization();
  const t0 = performance.now();
  return Promise.resolve(run()).then(() => ({
    wallMs: performance.now() - t0,
    elu: performance.eventLoopUtilization(elu0).utilization,
  }));
}

async function main() {
  // Warm both paths once so neither pays first-use costs in its figure.
  addon.parseManifestSync(file);
  await addon.parseManifestAsync(file);

  // The sync calls hold the thread from start to end; they run inside one
  // macrotask, so utilisation is measured over a timer that wraps them.
  const sync = await measure(
    () =>
      new Promise((resolve) =>
        setImmediate(() => {
          for (let i = 0; i < n; i++) {
            const v = addon.parseManifestSync(file);
            if (v instanceof Error) throw v;
          }
          resolve();
        }),
      ),
  );
  const async = await measure(async () => {
    const values = await Promise.all(Array.from({ length: n }, () => addon.parseManifestAsync(file)));
    for (const v of values) if (v instanceof Error) throw v;
  });

  const size = fs.statSync(file).size;
  console.log(`manifest: ${files} files, ${(size / 1e6).toFixed(1)} MB; N = ${n} (processors: ${cores})`);
  console.log(`${n} x parseManifestSync, sequential: ${sync.wallMs.toFixed(0)} ms, JS thread busy ${(sync.elu * 100).toFixed(0)}%`);
  console.log(`${n} x parseManifestAsync, concurrent: ${async.wallMs.toFixed(0)} ms, JS thread busy ${(async.elu * 100).toFixed(0)}%`);
  console.log(`wall time ratio async/sync: ${(async.wallMs / sync.wallMs).toFixed(2)}`);
  fs.rmSync(dir, { recursive: true, force: true });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
