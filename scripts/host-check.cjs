'use strict';
// Conformance checks run inside one JavaScript host (Node, Bun, Deno) against
// one built add-on. Started by scripts/hosts.js as
//   <host> host-check.cjs CASES.json
// and prints one line "HOSTCHECK <json>" mapping each check to
// "pass", "fail: why" or "skip: why". Kept to what every host offers:
// require of a .node file, Buffer, Promise and (where present) worker_threads.

const fs = require('node:fs');

const EXPORTS = ['parseManifestSync', 'parseManifestAsync', 'parseManifestBuffer'];
const TIMEOUT_MS = 30000;

/** JSON text of a result, with chunkLookup keys sorted (their order is unspecified). */
function canonical(value) {
  return JSON.stringify(value, (key, v) => {
    if (key === 'chunkLookup' && v && typeof v === 'object') {
      const sorted = {};
      for (const k of Object.keys(v).sort()) sorted[k] = v[k];
      return sorted;
    }
    return v;
  });
}

function expectManifest(result, expected, what) {
  if (result instanceof Error) throw new Error(`${what} returned an Error: ${result.message}`);
  if (canonical(result) !== expected) throw new Error(`${what} differs from the reference result`);
}

function expectParseError(result, message, what) {
  if (!(result instanceof Error)) throw new Error(`${what} did not return an Error`);
  if (result.code !== 'GenericFailure') throw new Error(`${what}: code ${result.code}`);
  if (result.message !== message) throw new Error(`${what}: message "${result.message}"`);
}

function withTimeout(promise, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what} timed out`)), TIMEOUT_MS);
    }),
  ]).finally(() => clearTimeout(timer));
}

async function runWorker(cases) {
  let threads;
  try {
    threads = require('node:worker_threads');
  } catch {
    return 'skip: no worker_threads';
  }
  if (typeof threads.Worker !== 'function') return 'skip: no worker_threads';
  const worker = new threads.Worker(__filename, { workerData: cases });
  const reply = await withTimeout(
    new Promise((resolve, reject) => {
      worker.once('message', resolve);
      worker.once('error', reject);
      worker.once('exit', (code) => reject(new Error(`worker exited with ${code} before replying`)));
    }),
    'worker',
  );
  await worker.terminate();
  if (reply !== 'ok') throw new Error(reply);
  return 'pass';
}

async function main(cases) {
  const results = {};
  const check = async (name, fn) => {
    try {
      results[name] = (await fn()) ?? 'pass';
    } catch (err) {
      results[name] = `fail: ${err && err.message ? err.message : String(err)}`;
    }
  };
  let addon;
  await check('load', () => {
    addon = require(cases.addon);
  });
  if (!addon) {
    for (const name of ['exports', 'valid', 'damaged', 'async', 'worker']) results[name] = 'skip: not loaded';
    return results;
  }
  await check('exports', () => {
    const keys = Object.keys(addon);
    if (keys.join() !== EXPORTS.join()) throw new Error(`keys ${keys.join(', ')}`);
    for (const name of keys) {
      if (typeof addon[name] !== 'function') throw new Error(`${name} is not a function`);
    }
  });
  await check('valid', () => {
    expectManifest(addon.parseManifestSync(cases.valid), cases.expected, 'parseManifestSync');
    const bytes = fs.readFileSync(cases.valid);
    expectManifest(addon.parseManifestBuffer(bytes), cases.expected, 'parseManifestBuffer');
  });
  await check('damaged', () => {
    expectParseError(addon.parseManifestSync(cases.damaged), cases.damagedMessage, 'parseManifestSync');
    const bytes = fs.readFileSync(cases.damaged);
    expectParseError(addon.parseManifestBuffer(bytes), cases.damagedMessage, 'parseManifestBuffer');
    let threw = false;
    try {
      addon.parseManifestSync(42);
    } catch (err) {
      threw = err instanceof Error && err.code === 'StringExpected';
    }
    if (!threw) throw new Error('parseManifestSync(42) did not throw StringExpected');
  });
  await check('async', async () => {
    const [good, bad] = await withTimeout(
      Promise.all([addon.parseManifestAsync(cases.valid), addon.parseManifestAsync(cases.damaged)]),
      'parseManifestAsync',
    );
    expectManifest(good, cases.expected, 'parseManifestAsync');
    expectParseError(bad, cases.damagedMessage, 'parseManifestAsync');
  });
  await check('worker', () => runWorker(cases));
  return results;
}

function workerMain(threads) {
  const cases = threads.workerData;
  let reply = 'ok';
  try {
    const addon = require(cases.addon);
    expectManifest(addon.parseManifestSync(cases.valid), cases.expected, 'worker parseManifestSync');
  } catch (err) {
    reply = err && err.message ? err.message : String(err);
  }
  threads.parentPort.postMessage(reply);
}

let threads;
try {
  threads = require('node:worker_threads');
} catch {
  threads = null;
}

if (threads && !threads.isMainThread && threads.workerData && threads.workerData.addon) {
  workerMain(threads);
} else {
  const cases = JSON.parse(fs.readFileSync(process.argv[process.argv.length - 1], 'utf8'));
  main(cases).then(
    (results) => {
      process.stdout.write(`HOSTCHECK ${JSON.stringify(results)}\n`);
      process.exit(0);
    },
    (err) => {
      process.stderr.write(`${err && err.stack ? err.stack : err}\n`);
      process.exit(3);
    },
  );
}
