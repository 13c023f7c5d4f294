'use strict';
// Load on the exports: many outstanding async calls, repeated rounds of mixed
// calls whose resident memory must level off, and worker threads that load
// the add-on, parse and are terminated in the middle of it.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const v8 = require('node:v8');
const vm = require('node:vm');

const indexPath = path.resolve(__dirname, '../../index.js');
const addon = require(indexPath);
const writer = require('../support/writer.js');
const { fileError } = require('../support/platform.js');
const { runWatched } = require('../support/watched_child.js');

const hasAsync = typeof addon.parseManifestAsync === 'function';
const noAsync = !hasAsync && 'parseManifestAsync is not registered';

v8.setFlagsFromString('--expose-gc');
const gc = vm.runInNewContext('gc');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-stress-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

function fixture(name, bytes) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, bytes);
  return file;
}

const smallModel = writer.randomModel(5, { files: 20, chunks: 10 });
const small = writer.buildManifest(smallModel);
const mediumModel = writer.randomModel(6, { files: 500, chunks: 150 });
const medium = writer.buildManifest(mediumModel);

// Damaged inputs with the texts they must give.
const damaged = [
  [writer.buildManifest({ ...smallModel, container: { streamCut: 40 } }),
    'zlib-ng: decompression failed: Truncated input stream'],
  [writer.buildManifest({ ...smallModel, container: { streamFlip: 0 } }),
    'zlib-ng: decompression failed: Adler32 checksum mismatch'],
  [Buffer.from('{}'), 'I/O: Expected 4 bytes for u32 but got 2 bytes'],
  [writer.buildManifest({ ...smallModel, header: { magic: 0x0cc0be44 } }),
    'invalid data: invalid manifest magic number'],
  [writer.buildManifest({ ...smallModel, fileList: { ...smallModel.fileList, count: 1000001 } }),
    'invalid data: File count exceeds reasonable limit'],
];

function expectFailure(got, text) {
  assert.ok(got instanceof Error, `expected an Error object for "${text}"`);
  assert.equal(got.code, 'GenericFailure');
  assert.equal(got.message, text);
}

test('10,000 outstanding parseManifestAsync calls each settle once with their own outcome',
  { skip: noAsync }, async () => {
    const validFile = fixture('small.manifest', small);
    const [badBytes, badText] = damaged[0];
    const badFile = fixture('bad.manifest', badBytes);
    const missing = path.join(dir, 'missing.manifest');
    const expected = addon.parseManifestSync(validFile);
    assert.ok(!(expected instanceof Error));

    const kinds = [];
    const calls = [];
    for (let i = 0; i < 10000; i++) {
      const kind = i % 10 === 9 ? 'missing' : i % 3 === 0 ? 'bad' : 'valid';
      kinds.push(kind);
      calls.push(addon.parseManifestAsync(kind === 'valid' ? validFile : kind === 'bad' ? badFile : missing));
    }
    const settled = await Promise.allSettled(calls);
    for (let i = 0; i < settled.length; i++) {
      const s = settled[i];
      assert.equal(s.status, 'fulfilled', `call ${i} was rejected: ${s.reason}`);
      if (kinds[i] === 'valid') {
        // A full comparison now and then; the rest by shape.
        if (i % 500 === 1) assert.deepStrictEqual(s.value, expected);
        else assert.equal(s.value.fileList.count, expected.fileList.count);
      } else if (kinds[i] === 'bad') {
        expectFailure(s.value, badText);
      } else {
        assert.ok(s.value instanceof Error && s.value.code === 'GenericFailure');
        assert.match(s.value.message, fileError('notFound'));
      }
    }
  });

test('20 rounds of mixed sync, buffer and async calls: resident memory levels off', async (t) => {
  const files = [fixture('medium.manifest', medium), ...damaged.map(([b], i) => fixture(`d${i}`, b))];
  const texts = [null, ...damaged.map(([, text]) => text)];
  const check = (got, k) => (texts[k] === null ? assert.equal(got.fileList.count, 500) : expectFailure(got, texts[k]));
  const inputs = [medium, ...damaged.map(([b]) => b)];

  const rss = [];
  for (let round = 0; round < 20; round++) {
    for (let i = 0; i < 24; i++) {
      const k = i % inputs.length;
      check(addon.parseManifestSync(files[k]), k);
      check(addon.parseManifestBuffer(inputs[k]), k);
    }
    if (hasAsync) {
      const ks = Array.from({ length: 24 }, (_, i) => i % inputs.length);
      const got = await Promise.all(ks.map((k) => addon.parseManifestAsync(files[k])));
      got.forEach((g, i) => check(g, ks[i]));
    }
    gc();
    await new Promise((r) => setImmediate(r));
    gc();
    rss.push(process.memoryUsage().rss);
  }
  const mib = (b) => (b / 1048576).toFixed(1);
  t.diagnostic(`RSS after each round (MiB): ${rss.map(mib).join(' ')}`);
  // A leak of anything per call grows every round; allocator noise does not.
  const firstHalf = Math.max(...rss.slice(0, 10));
  const secondHalf = Math.max(...rss.slice(10));
  assert.ok(secondHalf - firstHalf < Math.max(16 * 1048576, firstHalf * 0.1),
    `RSS kept growing: ${mib(firstHalf)} MiB in rounds 1-10, ${mib(secondHalf)} MiB in rounds 11-20`);
});

// Runs in a child process, so a crash shows as a failed test and not as a
// dead test runner.
const workersScript = `
const { Worker } = require('node:worker_threads');
// The last arguments: Deno's -e puts a script name before them.
const [indexPath, file, total, concurrency] = process.argv.slice(-4);
const workerCode = \`
  const { parentPort, workerData } = require('node:worker_threads');
  const addon = require(workerData.indexPath);
  const fs = require('node:fs');
  const bytes = fs.readFileSync(workerData.file);
  parentPort.postMessage('loaded');
  const async = typeof addon.parseManifestAsync === 'function';
  let n = 0;
  const spin = () => {
    for (let i = 0; i < 5; i++) {
      addon.parseManifestSync(workerData.file);
      addon.parseManifestBuffer(bytes);
      if (async) addon.parseManifestAsync(workerData.file);
    }
    // Every fourth worker stops on its own with calls still outstanding.
    if (workerData.finish && ++n === 3) return;
    setImmediate(spin);
  };
  spin();
\`;
let started = 0, ended = 0, running = 0;
const launch = () => {
  while (running < Number(concurrency) && started < Number(total)) {
    const id = started++;
    running++;
    const w = new Worker(workerCode, { eval: true, workerData: { indexPath, file, finish: id % 4 === 3 } });
    w.on('message', () => {
      if (id % 4 !== 3) setTimeout(() => w.terminate(), Math.floor(Math.random() * 15));
    });
    w.on('error', (e) => { console.error('worker', id, e); process.exitCode = 1; });
    w.on('exit', () => {
      running--;
      ended++;
      // A sign of life for the parent, which stops a child that goes quiet.
      process.stderr.write('progress: ' + ended + ' ended\\n');
      if (ended === Number(total)) console.log('ended', ended); else launch();
    });
  }
};
launch();
`;

test('100 worker threads load the add-on, parse and are terminated mid-call', async () => {
  const file = fixture('worker.manifest', medium);
  // Hung when a minute passes with no worker ending, however slow the host.
  const r = await runWatched(process.execPath, ['-e', workersScript, indexPath, file, '100', '8'], { quietMs: 60000 });
  const stderr = r.stderr.replace(/^progress: .*\n/gm, '');
  assert.equal(r.quiet, null, `no worker ended for ${r.quiet} ms\n${stderr}`);
  assert.equal(r.signal, null, `child killed by ${r.signal}\n${stderr}`);
  assert.equal(r.status, 0, stderr);
  assert.match(r.stdout, /ended 100/);
});
