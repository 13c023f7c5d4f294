'use strict';

// Many outstanding calls on a large manifest: the event loop stays
// responsive, memory is bounded and given back, the pools follow the CPU
// affinity. Each measurement runs in a child process.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const os = require('node:os');

const writer = require('../support/writer.js');
const { addonPath, tempDir, run } = require('./fixtures/hostile-run.js');

const { fixture } = tempDir(test);

test('many outstanding calls: a responsive event loop, bounded memory that is given back, pools by affinity',
  async (t) => {
    const big = fixture('big.manifest', writer.buildManifest(
      writer.randomModel(20240611, { files: 60000, chunks: 20000 })));
    // Unsliced, 30 such results hold the loop for about seven seconds; sliced,
    // the longest wait is a slice plus a collection, some tens of
    // milliseconds on a quiet machine. The margin is for a loaded one.
    await t.test('the event loop never waits long while 30 large results settle', () => {
      const got = run(['gap', big, 30], { timeout: 300000 });
      assert.ok(got.gapMs < 1000, `longest gap ${got.gapMs.toFixed(0)} ms`);
    });
    await t.test('200 outstanding calls peak near what 15 do, and the memory is returned', () => {
      const few = run(['burst', big, 15], { timeout: 300000 });
      const many = run(['burst', big, 200], { timeout: 300000 });
      assert.equal(few.failed || many.failed, false);
      assert.ok(many.peakMiB < 2.5 * few.peakMiB, `peak ${many.peakMiB.toFixed(0)} MiB vs ${few.peakMiB.toFixed(0)} MiB`);
      const kept = (many.afterMiB - many.beforeMiB) / (many.peakMiB - many.beforeMiB);
      // Windows' heap (Wine's, in CI) hands freed pages back more lazily: 42 %
      // was seen there once on an idle machine. Memory kept for good stays
      // near all of the peak, far above either bound.
      const keptBound = process.platform === 'win32' ? 0.5 : 0.35;
      assert.ok(kept < keptBound, `RSS ${many.beforeMiB.toFixed(0)} MiB before, ${many.peakMiB.toFixed(0)} MiB at the peak, ` +
        `${many.afterMiB.toFixed(0)} MiB after`);
      // Reads start threads as calls need them, at most one per call under
      // the cap (one per worker): a burst of 15 may not reach it, one of 200
      // does. Beyond that nothing may grow with the number of calls.
      const cap = Math.max(2, os.availableParallelism?.() ?? os.cpus().length);
      assert.ok(many.threads <= few.threads + cap + 2, `threads ${many.threads} vs ${few.threads}`);
    });
    const taskset = spawnSync('taskset', ['-c', '0', 'true']).status === 0;
    await t.test('the worker pool follows the CPU affinity', { skip: !taskset && 'no taskset' }, () => {
      const got = run(['threads', addonPath], { prefix: ['taskset', '-c', '0,1'] });
      assert.ok(got.started <= 3, `${got.started} threads started on two processors`);
    });
  });
