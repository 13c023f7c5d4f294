'use strict';

// parseManifestAsync in one process: misuse thrown before any Promise exists,
// read and parse failures fulfilling with Error objects, the same tree as the
// synchronous export, calls settling in the order their work finishes, small
// results ready together settling in one turn of the event loop, each with
// its own call's tree under many lanes, and many outstanding calls each
// settling once. Process and worker lifecycles
// are in lifecycle.test.js.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

// VMP_TEST_ADDON runs these tests against another build of the add-on.
const addonPath = process.env.VMP_TEST_ADDON || path.resolve(__dirname, '..', '..');
const addon = require(addonPath);
const writer = require('../support/writer.js');
const { fileError } = require('../support/platform.js');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-async-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

function fixture(name, bytes) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, bytes);
  return file;
}

const SMALL_MODEL = writer.randomModel(11, { files: 12, chunks: 6 });
const small = fixture('small.manifest', writer.buildManifest(SMALL_MODEL));
const missing = path.join(dir, 'does-not-exist.manifest');

// The thrown error of a synchronous call, for comparison.
function thrownBy(fn) {
  try {
    fn();
  } catch (e) {
    return e;
  }
  assert.fail('expected a throw');
}

test('misuse is thrown by the call itself, exactly as parseManifestSync throws it', () => {
  const circular = {};
  circular.self = circular;
  const cases = [
    ['no argument', []],
    ['undefined', [undefined]],
    ['null', [null]],
    ['number', [42]],
    ['boolean', [true]],
    ['object', [{ a: 1 }]],
    ['named function', [function f() {}]],
    ['arrow function', [() => {}]],
    ['bigint', [10n]],
    ['symbol', [Symbol('s')]],
    ['Buffer', [Buffer.from('x')]],
    ['circular object', [circular]],
  ];
  for (const [name, args] of cases) {
    const expected = thrownBy(() => addon.parseManifestSync(...args));
    let returned;
    const actual = thrownBy(() => {
      returned = addon.parseManifestAsync(...args);
    });
    assert.equal(returned, undefined, `${name}: no Promise is made`);
    assert.equal(actual.constructor, expected.constructor, name);
    assert.equal(actual.code, expected.code, name);
    assert.equal(actual.message, expected.message, name);
  }
  assert.equal(thrownBy(() => addon.parseManifestAsync(42)).code, 'StringExpected');
});

test('the exception raised while describing the argument is the one thrown', () => {
  const boom = new RangeError('no JSON for you');
  const value = { toJSON() { throw boom; } };
  assert.equal(thrownBy(() => addon.parseManifestAsync(value)), boom);
});

test('read and parse failures fulfil with the Error object parseManifestSync returns', async () => {
  const valid = writer.buildManifest(SMALL_MODEL);
  const cases = [
    ['missing file', missing],
    ['a directory', dir],
    ['NUL in the path', `${small}\0tail`],
    ['empty file', fixture('empty.manifest', Buffer.alloc(0))],
    ['cut inside the header', fixture('cut-header.manifest', valid.subarray(0, 20))],
    ['wrong magic', fixture('magic.manifest', writer.buildManifest({ ...SMALL_MODEL, header: { magic: 1 } }))],
    ['damaged zlib stream', fixture('stream.manifest', writer.buildManifest({ ...SMALL_MODEL, container: { streamFlip: 0 } }))],
    ['cut file', fixture('cut.manifest', valid.subarray(0, valid.length - 9))],
    ['not JSON either', fixture('text.manifest', Buffer.from('{"ManifestFileVersion": ,}'))],
  ];
  for (const [name, file] of cases) {
    const expected = addon.parseManifestSync(file);
    assert.ok(expected instanceof Error, `${name}: the fixture is damaged`);
    const promise = addon.parseManifestAsync(file);
    assert.ok(promise instanceof Promise, name);
    const value = await promise; // fulfils: a rejection would throw here
    assert.ok(value instanceof Error, name);
    assert.equal(value.code, 'GenericFailure', name);
    assert.equal(value.message, expected.message, name);
  }
  assert.match((await addon.parseManifestAsync(missing)).message, fileError('notFound'));
});

test('a valid manifest fulfils with the tree parseManifestSync returns', async () => {
  const cases = [
    ['small binary', small],
    ['binary with every section', fixture('mid.manifest', writer.buildManifest(writer.randomModel(5, { files: 400, chunks: 90 })))],
    ['JSON', fixture('json.manifest', writer.jsonManifest(writer.randomModel(6, { files: 30, chunks: 10 })))],
  ];
  for (const [name, file] of cases) {
    const expected = addon.parseManifestSync(file);
    assert.ok(!(expected instanceof Error), `${name}: ${expected.message}`);
    assert.deepStrictEqual(await addon.parseManifestAsync(file), expected, name);
  }
  assert.deepStrictEqual(await addon.parseManifestAsync(small), writer.expectedResult(SMALL_MODEL));
});

test('calls settle in the order their work finishes: a small one can overtake a large one', async (t) => {
  const workers = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  if (workers < 2) {
    t.skip('one worker thread runs the calls in turn');
    return;
  }
  const large = fixture('large.manifest', writer.buildManifest(writer.randomModel(7, { files: 30000, chunks: 8000 })));
  // Two calls at once first, so that two workers are running: the race is
  // between the two parses, not between the start of a thread and a parse.
  await Promise.all([addon.parseManifestAsync(small), addon.parseManifestAsync(small)]);
  const order = [];
  const largeCall = addon.parseManifestAsync(large).then((v) => order.push(['large', v]));
  const smallCall = addon.parseManifestAsync(small).then((v) => order.push(['small', v]));
  await Promise.all([largeCall, smallCall]);
  assert.deepEqual(order.map(([name]) => name), ['small', 'large']);
  for (const [name, value] of order) assert.ok(value && value.header, `${name} parsed`);
});

test('small results that are ready together settle in one turn of the event loop, not one turn each', async (t) => {
  const workers = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  if (workers < 4) {
    t.skip('too few worker threads to have several results ready at once');
    return;
  }
  const n = Math.min(8, workers);
  // Threads started first (the WebAssembly build starts its workers on
  // demand, and a loaded machine may take longer than the hold to start them).
  await Promise.all(Array.from({ length: n }, () => addon.parseManifestAsync(small)));
  let turn = 0;
  let counting = true;
  const count = () => {
    turn++;
    if (counting) setImmediate(count);
  };
  setImmediate(count);
  const turns = new Set();
  const calls = Array.from({ length: n }, () => addon.parseManifestAsync(small).then((v) => {
    turns.add(turn);
    return v;
  }));
  // Holding the thread lets every worker finish first, so all results wait
  // for the thread at once, as under a burst of calls.
  const until = Date.now() + 300;
  while (Date.now() < until);
  const results = await Promise.all(calls);
  counting = false;
  for (const r of results) assert.ok(r.header);
  assert.ok(turns.size <= n / 2, `${n} small results settled over ${turns.size} turns`);
});

test('over a thousand outstanding calls all settle, each once, each with its own outcome', async () => {
  const damaged = fixture('damaged.manifest', Buffer.from('not a manifest at all'));
  const expected = {
    small: addon.parseManifestSync(small),
    missing: addon.parseManifestSync(missing).message,
    damaged: addon.parseManifestSync(damaged).message,
  };
  const kinds = ['small', 'missing', 'damaged'];
  const files = { small, missing, damaged };
  const n = 1500;
  const settled = new Array(n).fill(0);
  const calls = [];
  for (let i = 0; i < n; i++) {
    const kind = kinds[i % kinds.length];
    calls.push(
      addon.parseManifestAsync(files[kind]).then(
        (value) => {
          settled[i]++;
          return [kind, value];
        },
        (error) => {
          settled[i]++;
          return ['rejected', error];
        },
      ),
    );
  }
  const results = await Promise.all(calls);
  assert.ok(settled.every((count) => count === 1));
  results.forEach(([kind, value], i) => {
    assert.equal(kind, kinds[i % kinds.length], `call ${i} was not rejected`);
    if (kind === 'small') {
      assert.deepStrictEqual(value, expected.small);
    } else {
      assert.ok(value instanceof Error);
      assert.equal(value.message, expected[kind]);
    }
  });
  // Every call got its own object tree.
  assert.notEqual(results[0][1], results[3][1]);
});

test('64 lanes over distinct manifests: each call settles with its own file\'s tree, however many settle per slice', async () => {
  // Different sizes and seeds, so a result handed to another call's Promise
  // (within a slice of several) differs from what that call expects.
  const files = [3, 40, 1, 120, 17, 64].map((count, i) =>
    fixture(`lane-${i}.manifest`, writer.buildManifest(writer.randomModel(100 + i, { files: count, chunks: 1 + (count >> 2) }))));
  const expected = files.map((f) => addon.parseManifestSync(f));
  const calls = 600;
  let next = 0;
  let checked = 0;
  const lane = async () => {
    while (next < calls) {
      const which = next++ % files.length;
      assert.deepStrictEqual(await addon.parseManifestAsync(files[which]), expected[which], `call on ${files[which]}`);
      checked++;
    }
  };
  await Promise.all(Array.from({ length: 64 }, lane));
  assert.equal(checked, calls);
});

test('the JavaScript thread stays free while a large manifest is read and parsed', async () => {
  const large = fixture('busy.manifest', writer.buildManifest(writer.randomModel(8, { files: 20000, chunks: 5000 })));
  let ticks = 0;
  const timer = setInterval(() => ticks++, 1);
  let value;
  try {
    value = await addon.parseManifestAsync(large);
  } finally {
    // A call that throws must not leave the interval holding the run open.
    clearInterval(timer);
  }
  assert.ok(value.header);
  // The timer kept firing while the work ran off the thread; only the final
  // conversion into objects holds the thread.
  assert.ok(ticks > 0, 'no timer tick while the call was outstanding');
});

test('loading the add-on again in the same environment leaves both loads working', async (t) => {
  // A second registration in one environment must keep the environment's
  // state (the runtime and the compiled builder) rather than replace it.
  // The very file the package loaded (an override, an own build or a platform package).
  // The WebAssembly build is a module the loader instantiates, not a file
  // require() takes: loading it again is the loader's second run.
  const { addonCandidates, loadAddon } = require('../../lib/load.js');
  const candidate = addonCandidates().find((c) => c.file && fs.existsSync(c.file));
  const load = () => {
    if (candidate.wasm) return loadAddon();
    delete require.cache[candidate.file];
    return require(candidate.file);
  };
  const entry = candidate.wasm ? undefined : require.cache[candidate.file];
  // Hosts that run every test file in one process (Bun) would otherwise give
  // later files another load for the path the package loaded.
  if (entry) t.after(() => {
    require.cache[candidate.file] = entry;
  });
  const first = load();
  const second = load();
  assert.notEqual(first, second);
  const expected = writer.expectedResult(SMALL_MODEL);
  const results = await Promise.all([first, second, first].map((a) => a.parseManifestAsync(small)));
  for (const r of results) assert.deepEqual(r, expected);
  assert.deepEqual(second.parseManifestSync(small), expected);
  assert.deepEqual(first.parseManifestBuffer(fs.readFileSync(small)), expected);
});
