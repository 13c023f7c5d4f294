'use strict';

// Lifecycle of the module and of parseManifestAsync calls, each case in a
// child process (test/js/fixtures/lifecycle-child.js) so that a crash, a hang
// or a leaked thread shows as that process's exit: the event loop kept alive
// by an outstanding call and released after it, process.exit() with calls
// outstanding, the main thread and workers at once, workers only, workers
// terminated mid-call, and a hundred workers one after another.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const writer = require('../support/writer.js');
const { runWatched } = require('../support/watched_child.js');

// VMP_TEST_ADDON runs these tests against another build of the add-on.
const addonPath = process.env.VMP_TEST_ADDON || path.resolve(__dirname, '..', '..');
const child = path.join(__dirname, 'fixtures', 'lifecycle-child.js');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-lifecycle-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
const large = path.join(dir, 'large.manifest');
const small = path.join(dir, 'small.manifest');
fs.writeFileSync(large, writer.buildManifest(writer.randomModel(21, { files: 15000, chunks: 4000 })));
fs.writeFileSync(small, writer.buildManifest(writer.randomModel(22, { files: 8, chunks: 4 })));

// Runs a scenario; the process must end by itself, with `status`, and print
// one JSON line. Long scenarios print "progress:" lines on standard error as
// they go; one that prints nothing for two minutes is taken as hung.
async function run(scenario, { status = 0, extra = [] } = {}) {
  const r = await runWatched(process.execPath, [child, scenario, addonPath, large, small, ...extra]);
  const stderr = r.stderr.replace(/^progress: .*\n/gm, '');
  assert.equal(r.quiet, null, `${scenario} printed nothing for ${r.quiet} ms; stderr:\n${stderr}`);
  assert.equal(r.signal, null, `${scenario} ended by ${r.signal}; stderr:\n${stderr}`);
  assert.equal(r.status, status, `${scenario} exit code; stderr:\n${stderr}`);
  const lines = r.stdout.trim().split('\n').filter(Boolean);
  assert.equal(lines.length, 1, `${scenario} output:\n${r.stdout}\nstderr:\n${stderr}`);
  // The time from the report (written as the last call settles) to the
  // exit, both on this process's own clock.
  return { report: JSON.parse(lines[0]), exitAfterReportMs: r.exitedAt - r.firstLineAt };
}

test('an outstanding call keeps the process alive, and it exits promptly once the call settles', async () => {
  const { report, exitAfterReportMs } = await run('keep-alive');
  assert.equal(report.parsed, true);
  assert.ok(exitAfterReportMs < 3000, `exited ${exitAfterReportMs.toFixed(0)} ms after settling`);
});

test('calls hold the process exactly while they are outstanding, burst after burst', async () => {
  const { report, exitAfterReportMs } = await run('bursts');
  assert.equal(report.parsed, 100);
  assert.equal(report.last, true);
  assert.ok(exitAfterReportMs < 3000, `exited ${exitAfterReportMs.toFixed(0)} ms after settling`);
});

test('process.exit() with hundreds of calls outstanding ends cleanly with its code', async () => {
  const { report } = await run('exit-outstanding', { status: 7 });
  assert.equal(report.exitingWithCallsOutstanding, true);
});

test('the main thread and several workers use their own instances at once', async () => {
  const { report } = await run('main-and-workers');
  assert.deepEqual(report.exits, [0, 0, 0, 0]);
  assert.equal(report.mainSame, true);
  assert.deepEqual(report.workers, Array(4).fill({ settled: 20, sameAsSync: true, parsed: true }));
});

// Also the defence against hosts (Deno) that drop the messages queued for a
// terminated worker without handing them back: each held a place under the
// process's cap on calls in flight, and once the cap's worth were lost no
// later call of any thread settled.
test('workers terminated mid-call leave the main instance working', async () => {
  const { report } = await run('terminate-mid-call');
  assert.equal(report.exits.length, 5);
  assert.equal(report.mainStillParses, true);
});

test('workers terminated mid-call when only workers ever loaded the module', async () => {
  const { report } = await run('terminate-mid-call-worker-only');
  assert.equal(report.exits.length, 5);
});

test('after a burst of asynchronous calls, failed or not, nothing of ours is left running', async () => {
  const { report } = await run('async-then-quiet');
  assert.equal(report.failed, true);
  assert.equal(report.parsed, 50);
  // The runtime's threads stay; the one that empties the kept buffers leaves.
  assert.ok(report.afterFailed <= report.before, `threads before ${report.before}, after the failed burst ${report.afterFailed}`);
  assert.ok(report.afterMixed <= report.before, `threads before ${report.before}, after the mixed burst ${report.afterMixed}`);
});

test('a hundred workers one after another, loading the module only there', async () => {
  const { report } = await run('workers-one-after-another', { extra: ['100'] });
  assert.equal(report.ok, 100);
  // The runtime stops with each worker's instance: no thread of ours is left
  // behind, however many times it started.
  assert.ok(
    report.threadsAtEnd <= report.threadsAfterFirst + 2,
    `threads after the first worker ${report.threadsAfterFirst}, at the end ${report.threadsAtEnd}`,
  );
});

test('a loop of synchronous calls keeps its buffers between calls only while it runs', async () => {
  const { report } = await run('sync-then-quiet');
  assert.ok(report.same, 'every call gives the same result');
  // One thread keeps them while calls come, and leaves with them a second
  // after the last.
  assert.ok(report.during <= report.before + 1, `threads before ${report.before}, during ${report.during}`);
  assert.equal(report.after, report.before, `threads before ${report.before}, after the quiet spell ${report.after}`);
});
