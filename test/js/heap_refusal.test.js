'use strict';

// Results the JavaScript heap cannot hold are refused with an Error before
// they are built, whatever the heap's size, the encoding or the route, and
// however many results the caller keeps; the heap is never exhausted. Each
// case runs in a child process: a fatal out-of-memory there fails the case
// instead of ending the runner.

const test = require('node:test');
const assert = require('node:assert/strict');

const writer = require('../support/writer.js');
const { tempDir, run } = require('./fixtures/hostile-run.js');

const { fixture } = tempDir(test);

// The child is started with Node's own heap flags; other hosts have their
// own ways (or none) to bound the heap.
const notNode = process.versions.bun !== undefined || typeof globalThis.Deno !== 'undefined';
const skip = notNode ? 'needs a child node with --max-old-space-size' : false;

const refused = /^result too large for the JavaScript heap: about \d+ MiB needed, \d+ MiB free$/;

test('keeping every result of a 30,000-file manifest, from the smallest heaps up', { skip }, async (t) => {
  // About 26 MiB of result per binary parse and 18 MiB per JSON parse.
  const model = writer.randomModel(7, { files: 30000, chunks: 10000 });
  const files = {
    binary: fixture('30k.manifest', writer.buildManifest(model)),
    json: fixture('30k.json', writer.jsonManifest(model, 0)),
  };
  for (const [encoding, file] of Object.entries(files)) {
    for (const route of ['sync', 'async', 'buffer']) {
      await t.test(`${encoding}, ${route}`, () => {
        const seen = [];
        for (const heapMiB of [8, 12, 16, 20, 24, 28, 40, 64, 150]) {
          const got = run(['keep', route, file, 1000], { flags: [`--max-old-space-size=${heapMiB}`] });
          assert.ok(got.refusal, `${heapMiB} MiB: ${got.kept} results kept and none refused`);
          assert.equal(got.refusal.code, 'GenericFailure');
          assert.match(got.refusal.message, refused);
          seen.push(got.kept);
        }
        // The margin refuses nothing a heap plainly holds: once the heap is
        // twice a result, results are kept, the more the larger it is.
        assert.ok(seen[7] >= 1 && seen[8] >= 3, `results kept by heap: ${seen.join(', ')}`);
        for (let i = 1; i < seen.length; i++) assert.ok(seen[i] >= seen[i - 1], `results kept by heap: ${seen.join(', ')}`);
      });
    }
  }
});

test('a 300,000-file manifest under a 150 MiB heap is refused, not fatal', { skip }, async (t) => {
  const model = writer.randomModel(11, { files: 300000, chunks: 60000 });
  const file = fixture('300k.manifest', writer.buildManifest(model));
  for (const route of ['sync', 'async', 'buffer']) {
    await t.test(route, () => {
      const got = run(['keep', route, file, 1], { flags: ['--max-old-space-size=150'] });
      assert.equal(got.kept, 0);
      assert.match(got.refusal?.message ?? '', refused);
    });
  }
});

test('in a worker, the bound is the worker\'s own heap', { skip }, () => {
  const model = writer.randomModel(7, { files: 30000, chunks: 10000 });
  const file = fixture('30k-worker.manifest', writer.buildManifest(model));
  // The WebAssembly build reserves address space for each instance, one
  // per thread: more than the usual ceiling holds for two.
  const got = run(['keepInWorker', file, 24, 1000], { ceilingMiB: 65536 });
  assert.equal(got.exit, 0, JSON.stringify(got));
  assert.match(got.refusal?.message ?? '', refused);
});
