'use strict';

// Install-tool figures for `npm run bench`, each measured side by side in
// one run:
//   - verifyInstall over a generated install of >= 2 GiB in a few thousand
//     files (warm page cache) against parallel sha1sum over the same files,
//     against the machine's single-core SHA-1 speed times the threads, and
//     against SHA-1 over memory on as many processes at once, which says
//     what a shared machine gives that many hashing threads at the moment;
//   - planDownload and diffManifests on 500,000-file manifests.
// The tree is written to a temporary folder at bench time and removed after.
//
//   node bench/toolkit.js [--quick] [--plan-only] [--addon FILE]

const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const { makeVerifyInstall } = require('../lib/verify.js');
const { planDownload, diffManifests } = require('../lib/plan.js');

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}
const gib = (bytes) => (bytes / 2 ** 30).toFixed(2);
const ms = (v) => (v >= 100 ? v.toFixed(0) : v.toFixed(1));

function wall(command, args, opts = {}) {
  const t = process.hrtime.bigint();
  const r = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 1 << 26, ...opts });
  const elapsed = Number(process.hrtime.bigint() - t) / 1e6;
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`${command} ${args.join(' ')} failed (exit ${r.status}):\n${r.stderr}`);
  return { ms: elapsed, stdout: r.stdout };
}

/** A few thousand files of mixed sizes adding up to `total` bytes, and their manifest. */
function writeTree(writer, dir, total) {
  const pool = crypto.randomBytes(64 << 20);
  const rng = writer.prng(7);
  const files = [];
  let written = 0;
  let i = 0;
  while (written < total) {
    // Mostly 16 KiB to 1 MiB, now and then a large one, as real installs have.
    const size = rng.int(0, 99) === 0 ? rng.int(8 << 20, 32 << 20) : rng.int(16 << 10, 1 << 20);
    const start = rng.int(0, pool.length - size);
    const body = pool.subarray(start, start + size);
    const name = `Data/${String(i % 37).padStart(2, '0')}/file_${String(i).padStart(5, '0')}.bin`;
    fs.mkdirSync(path.join(dir, path.dirname(name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), body);
    files.push({ filename: name, sha: crypto.createHash('sha1').update(body).digest('hex'), size });
    written += size;
    i += 1;
  }
  const guid = '00000001-0000-4000-8000-000000000000';
  const model = {
    chunkList: { chunks: [{ guid, fileSize: 1 }] },
    fileList: { dataVersion: 0, files: files.map((f) => ({ filename: f.filename, sha: f.sha, parts: [{ guid, size: f.size }] })) },
  };
  return { count: files.length, bytes: written, manifest: writer.buildManifest(model) };
}

/** Single-core SHA-1 speed of this machine, bytes a second, over data in memory. */
function sha1Speed() {
  const data = crypto.randomBytes(256 << 20);
  const times = [];
  for (let r = 0; r < 5; r += 1) {
    const t = process.hrtime.bigint();
    crypto.createHash('sha1').update(data).digest();
    times.push(Number(process.hrtime.bigint() - t) / 1e9);
  }
  return data.length / median(times);
}

async function verifyChild([addonFile, manifestFile, dir, threads]) {
  const t0 = process.hrtime.bigint();
  const addon = require(addonFile);
  const verifyInstall = makeVerifyInstall(addon);
  const manifest = addon.parseManifestSync(manifestFile);
  const t1 = process.hrtime.bigint();
  const report = await verifyInstall(manifest, dir, { concurrency: Number(threads) });
  const t2 = process.hrtime.bigint();
  if (!report.ok) throw new Error(`the bench tree does not verify: ${JSON.stringify(report.counts)}`);
  process.stdout.write(JSON.stringify({ loadMs: Number(t1 - t0) / 1e6, verifyMs: Number(t2 - t1) / 1e6, bytes: report.bytesChecked }));
}

function verifyFigures({ addon, quick, writer, cores }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-bench-tree-'));
  try {
    const total = quick ? 512 << 20 : 2 ** 31 + (64 << 20);
    process.stderr.write(`verify: writing a ${gib(total)} GiB install tree...\n`);
    const tree = path.join(dir, 'install');
    fs.mkdirSync(tree);
    const made = writeTree(writer, tree, total);
    const manifest = path.join(dir, 'install.manifest');
    fs.writeFileSync(manifest, made.manifest);
    const rounds = quick ? 3 : 7;
    const split = Math.max(1, Math.ceil(made.count / (cores * 4)));
    // As the issue words it: one xargs run, which hands all names to one
    // sha1sum when they fit on one command line; and the same split into
    // batches so that all N processes have work.
    const literal = ['-c', `find '${tree}' -type f -print0 | xargs -0 -P ${cores} sha1sum > /dev/null`];
    const batched = ['-c', `find '${tree}' -type f -print0 | xargs -0 -P ${cores} -n ${split} sha1sum > /dev/null`];
    const ours = [__filename, '--verify-child', addon, manifest, tree, String(cores)];
    const single = [__filename, '--verify-child', addon, manifest, tree, '1'];
    // Warm the page cache with both.
    wall('sh', batched);
    wall(process.execPath, ours);
    const rows = { ours: [], inProcess: [], batched: [], literal: [], ratioBatched: [], ratioLiteral: [], parallel: [] };
    const haveOpenssl = spawnSync('openssl', ['version']).status === 0;
    for (let r = 0; r < rounds; r += 1) {
      // What the machine gives N hashing processes right now (it is shared):
      // SHA-1 over memory in 1 MiB blocks on `cores` processes at once.
      if (haveOpenssl) {
        const out = wall('openssl', ['speed', '-multi', String(cores), '-seconds', '1', '-bytes', '1048576', '-evp', 'sha1']).stdout;
        const k = /^sha1\s+([\d.]+)k\s*$/m.exec(out);
        if (k) rows.parallel.push(Number(k[1]) * 1000);
      }
      const a = wall(process.execPath, ours);
      const b = wall('sh', batched);
      const c = wall('sh', literal);
      rows.ours.push(a.ms);
      rows.inProcess.push(JSON.parse(a.stdout).verifyMs);
      rows.batched.push(b.ms);
      rows.literal.push(c.ms);
      rows.ratioBatched.push(a.ms / b.ms);
      rows.ratioLiteral.push(a.ms / c.ms);
    }
    const oneThread = median(Array.from({ length: quick ? 1 : 3 }, () => JSON.parse(wall(process.execPath, single).stdout).verifyMs));
    const speed = sha1Speed();
    const inProcess = median(rows.inProcess);
    const ideal = made.bytes / (speed * cores) * 1000;
    const parallel = rows.parallel.length
      ? `  SHA-1 over memory on ${cores} processes at once (openssl speed -multi), interleaved: ${gib(median(rows.parallel))} GiB/s; ` +
        `verify call / that ${(made.bytes / (inProcess / 1000) / median(rows.parallel)).toFixed(2)} of its throughput ` +
        `(goal >= 0.9 ${made.bytes / (inProcess / 1000) / median(rows.parallel) >= 0.9 ? 'met' : 'MISSED'})`
      : '  (openssl not installed: no parallel in-memory SHA-1 figure)';
    return [
      `verify: ${made.count} files, ${gib(made.bytes)} GiB, warm page cache, ${cores} threads / processes, ${rounds} rounds interleaved`,
      `  verifyInstall, whole process (load, parse, verify): ${ms(median(rows.ours))} ms; the verify call alone ${ms(inProcess)} ms ` +
        `(${gib(made.bytes / (inProcess / 1000))} GiB/s)`,
      `  find | xargs -0 -P ${cores} -n ${split} sha1sum: ${ms(median(rows.batched))} ms; ratio ours / that ${median(rows.ratioBatched).toFixed(2)} ` +
        `(goal <= 1.0 ${median(rows.ratioBatched) <= 1 ? 'met' : 'MISSED'})`,
      `  find | xargs -0 -P ${cores} sha1sum (one batch): ${ms(median(rows.literal))} ms; ratio ours / that ${median(rows.ratioLiteral).toFixed(2)}`,
      `  single-core SHA-1 in memory ${gib(speed)} GiB/s x ${cores} = ${ms(ideal)} ms for these bytes; ` +
        `verify call / that ${(inProcess / ideal).toFixed(2)} (goal <= 1.1 ${inProcess / ideal <= 1.1 ? 'met' : 'MISSED'}); ` +
        `one verify thread ${gib(made.bytes / (oneThread / 1000))} GiB/s`,
      parallel,
    ];
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function planFigures({ addon, quick, writer }) {
  const files = quick ? 100000 : 500000;
  process.stderr.write(`plan and diff: writing three ${files}-file manifests...\n`);
  const sizes = { files, chunks: files / 3, minParts: 1, maxParts: 3, dataVersion: 2 };
  const build = (edit) => {
    const model = writer.randomModel(11, sizes);
    edit?.(model);
    return writer.buildManifest(model);
  };
  const a = addon.parseManifestBuffer(build());
  // The next build: a tenth of the files with new content, a few gone.
  const bytes = build((model) => {
    const rng = writer.prng(12);
    model.fileList.files = model.fileList.files.filter(() => rng.int(0, 99) !== 0);
    for (const f of model.fileList.files) if (rng.int(0, 9) === 0) f.sha = rng.bytes(20);
  });
  const b = addon.parseManifestBuffer(bytes);
  // As an update usually is: a tenth of the files with new content in new
  // chunks, a few gone, a few added among the others. And the same build
  // listed in another order (by name), where the walk in step gives up and
  // every name goes through a Map.
  let sortedBytes;
  const c = addon.parseManifestBuffer(
    build((model) => {
      const rng = writer.prng(13);
      const fresh = Array.from({ length: files / 30 }, () => ({ guid: rng.bytes(16), sha: rng.bytes(20), fileSize: rng.int(40000, 1048576) }));
      model.chunkList.chunks.push(...fresh);
      const next = [];
      for (const f of model.fileList.files) {
        const roll = rng.int(0, 99);
        if (roll === 0) continue;
        if (roll < 10) Object.assign(f, { sha: rng.bytes(20), parts: [{ guid: rng.pick(fresh).guid, size: rng.int(1, 1 << 20) }] });
        next.push(f);
        if (roll === 99) next.push({ ...f, filename: `${f.filename}.added`, parts: [{ guid: rng.pick(fresh).guid, size: 1 }] });
      }
      model.fileList.files = [...next].sort((x, y) => (x.filename < y.filename ? -1 : 1));
      sortedBytes = writer.buildManifest(model);
      model.fileList.files = next;
    }),
  );
  const cSorted = addon.parseManifestBuffer(sortedBytes);
  sortedBytes = null;
  const rounds = quick ? 3 : 7;
  const time = (fn) => {
    const t = process.hrtime.bigint();
    fn();
    return Number(process.hrtime.bigint() - t) / 1e6;
  };
  const rows = { plan: [], planTagged: [], diff: [], update: [], reordered: [], parse: [] };
  for (let r = 0; r < rounds; r += 1) {
    rows.plan.push(time(() => planDownload(b)));
    rows.planTagged.push(time(() => planDownload(b, { tags: ['lang-de'], exclude: ['**/*.mp4'] })));
    rows.diff.push(time(() => diffManifests(a, b)));
    rows.update.push(time(() => diffManifests(a, c)));
    rows.reordered.push(time(() => diffManifests(a, cSorted)));
    rows.parse.push(time(() => addon.parseManifestBuffer(bytes)));
  }
  const d = diffManifests(a, b);
  const u = diffManifests(a, c);
  const m = Object.fromEntries(Object.entries(rows).map(([k, v]) => [k, median(v)]));
  return [
    `plan and diff: ${files}-file manifests, ${rounds} rounds interleaved`,
    `  planDownload (every file) ${ms(m.plan)} ms; with a tag and a glob ${ms(m.planTagged)} ms`,
    `  diffManifests, a tenth with new content ${ms(m.diff)} ms (${d.changed.length} changed, ${d.removed.length} removed); ` +
      `parseManifestBuffer of the new build ${ms(m.parse)} ms; diff / parse ${(m.diff / m.parse).toFixed(2)}`,
    `  diffManifests, a tenth rechunked and some added ${ms(m.update)} ms (${u.changed.length} changed, ${u.added.length} added, ` +
      `${u.removed.length} removed, ${u.chunks.length} chunks to fetch); the same new build listed in another order ${ms(m.reordered)} ms`,
  ];
}

async function run({ quick = false, planOnly = false, addon }) {
  const writer = require('../test/support/writer.js');
  const cores = os.availableParallelism?.() ?? os.cpus().length;
  const lines = [...(planOnly ? [] : verifyFigures({ addon, quick, writer, cores })), ...planFigures({ addon: require(addon), quick, writer })];
  console.log(lines.join('\n'));
}

if (process.argv[2] === '--verify-child') {
  verifyChild(process.argv.slice(3)).catch((e) => {
    console.error(e);
    process.exit(1);
  });
} else if (require.main === module) {
  const at = process.argv.indexOf('--addon');
  const addon = path.resolve(at > 0 ? process.argv[at + 1] : path.join(ROOT, 'build', 'Release', 'vorlen_manifests_parser.node'));
  run({ quick: process.argv.includes('--quick'), planOnly: process.argv.includes('--plan-only'), addon }).catch((e) => {
    console.error(e);
    process.exit(1);
  });
}

module.exports = { run, writeTree };
