'use strict';

// The call protocol of the exports: argument conversion and its error texts,
// Buffer misuse, file-read failures returned as Error objects, and what the
// module puts on its exports object.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const { fileError, posixOnly } = require('../support/platform.js');

const addonPath = path.resolve(__dirname, '..', '..');
const addon = require(addonPath);

// Every export, in registration order.
const ALL_EXPORTS = ['parseManifestSync', 'parseManifestAsync', 'parseManifestBuffer'];

function conversionMessage(description) {
  return `Failed to convert JavaScript value \`${description}\` into a UTF-8 string`;
}

function throwsWith(fn, code, message) {
  let caught;
  try {
    fn();
  } catch (e) {
    caught = e;
  }
  assert.ok(caught instanceof Error, 'expected a thrown Error');
  assert.equal(caught.code, code);
  assert.equal(caught.message, message);
}

function returnedError(value, message) {
  assert.ok(value instanceof Error, `expected a returned Error, got ${typeof value}`);
  assert.equal(value.code, 'GenericFailure');
  if (message instanceof RegExp) assert.match(value.message, message);
  else assert.equal(value.message, message);
}

test('exports object holds exactly the registered functions, in order', () => {
  const keys = Object.keys(addon);
  assert.deepEqual(keys, ALL_EXPORTS);
  for (const name of keys) {
    assert.equal(typeof addon[name], 'function');
    assert.equal(addon[name].name, name);
  }
});

test('non-string path arguments are thrown with a description of the value', async (t) => {
  function named() {}
  const cases = [
    ['no argument', [], 'Undefined'],
    ['undefined', [undefined], 'Undefined'],
    ['null', [null], 'Null'],
    ['integer', [42], 'Number 42 '],
    ['fraction', [1.5], 'Number 1.5 '],
    ['NaN', [NaN], 'Number NaN '],
    ['true', [true], 'Boolean true '],
    ['false', [false], 'Boolean false '],
    ['plain object', [{ a: 1 }], 'Object {"a":1}'],
    ['array', [[1, 'x']], 'Object [1,"x"]'],
    ['String object', [new String('p')], 'Object "p"'],
    ['object with toJSON', [{ toJSON: () => 'j' }], 'Object "j"'],
    ['named function', [named], 'function named(..) '],
    ['anonymous arrow', [() => {}], 'function anonymous(..) '],
    ['bigint', [10n], 'Unknown'],
    ['symbol', [Symbol('s')], 'Symbol'],
  ];
  for (const [label, args, description] of cases) {
    await t.test(label, () => {
      throwsWith(() => addon.parseManifestSync(...args), 'StringExpected', conversionMessage(description));
    });
  }
});

test('an exception raised while describing the argument is thrown as itself', async (t) => {
  await t.test('circular object: the TypeError of JSON.stringify', () => {
    const circular = {};
    circular.self = circular;
    let expected;
    try {
      JSON.stringify(circular);
    } catch (e) {
      expected = e;
    }
    let caught;
    try {
      addon.parseManifestSync(circular);
    } catch (e) {
      caught = e;
    }
    assert.ok(caught instanceof TypeError);
    assert.equal(caught.message, expected.message);
    assert.equal(caught.code, undefined, 'the host exception is not rewrapped');
  });

  await t.test('throwing toJSON: the very same object', () => {
    const boom = new RangeError('boom');
    let caught;
    try {
      addon.parseManifestSync({ toJSON() { throw boom; } });
    } catch (e) {
      caught = e;
    }
    assert.equal(caught, boom);
  });

  await t.test('throwing name getter of a function: the very same object', () => {
    const boom = new Error('no name');
    const fn = function () {};
    Object.defineProperty(fn, 'name', { get() { throw boom; } });
    let caught;
    try {
      addon.parseManifestSync(fn);
    } catch (e) {
      caught = e;
    }
    assert.equal(caught, boom);
  });

  await t.test('a thrown non-Error becomes an Error carrying its text', () => {
    throwsWith(() => addon.parseManifestSync({ toJSON() { throw 42; } }), 'GenericFailure', '42');
  });
});

test('parseManifestBuffer refuses what is not a Buffer', async (t) => {
  // The same on every host, though Deno's Node-API takes a reference to any
  // value.
  const noReference = 'Failed to create reference from Buffer';
  const cases = [
    ['no argument', [], noReference],
    ['string', ['text'], noReference],
    ['number', [7], noReference],
    ['null', [null], noReference],
    ['boolean', [true], noReference],
    ['BigInt', [7n], noReference],
    // Objects that are not views: some releases abort in the host when asked
    // for their bytes, so the kind is asked first.
    ['plain object', [{}], 'Failed to get Buffer pointer and length'],
    ['array', [[1, 2, 3]], 'Failed to get Buffer pointer and length'],
    ['ArrayBuffer', [new ArrayBuffer(8)], 'Failed to get Buffer pointer and length'],
    ['SharedArrayBuffer', [new SharedArrayBuffer(8)], 'Failed to get Buffer pointer and length'],
    ['function', [() => {}], 'Failed to get Buffer pointer and length'],
    ['Buffer-like object', [{ buffer: new ArrayBuffer(8), byteLength: 8, length: 8 }], 'Failed to get Buffer pointer and length'],
  ];
  for (const [label, args, message] of cases) {
    await t.test(label, () => {
      throwsWith(() => addon.parseManifestBuffer(...args), 'InvalidArg', message);
    });
  }
  await t.test('every view is read as bytes', () => {
    const bytes = [0x01, 0x02, 0x03];
    const views = [new Uint8Array(bytes), new Int8Array(bytes)];
    // Deno's Node-API gives the bytes of typed arrays only.
    if (typeof globalThis.Deno === 'undefined') views.push(new DataView(new Uint8Array(bytes).buffer));
    for (const view of views) {
      const got = addon.parseManifestBuffer(view);
      assert.ok(got instanceof Error, view.constructor.name);
      assert.equal(got.message, `I/O: Expected 4 bytes for u32 but got ${view.byteLength} bytes`);
    }
  });
});

test('file-read failures are returned, never thrown', async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-args-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const empty = path.join(dir, 'empty');
  fs.writeFileSync(empty, '');

  const cases = [
    ['missing file', path.join(dir, 'missing'), fileError('notFound')],
    ['missing folder on the way', path.join(dir, 'no', 'such'), fileError('folderNotFound')],
    ['a directory', dir, fileError('isDirectory')],
    ['a file under a file', path.join(empty, 'x'), fileError('notDirectory')],
    // The prefix before the NUL names a real directory: opening it would
    // report "Is a directory" instead.
    ['NUL after an existing path', `${dir}\0tail`, 'I/O: file name contained an unexpected NUL byte'],
    ['empty file', empty, 'I/O: Expected 4 bytes for u32 but got 0 bytes'],
  ];
  for (const [label, p, message] of cases) {
    await t.test(label, () => returnedError(addon.parseManifestSync(p), message));
  }

  const unreadableSkip = posixOnly('POSIX permissions') || (process.getuid?.() === 0 && 'root reads every file');
  await t.test('unreadable file', { skip: unreadableSkip }, () => {
    const locked = path.join(dir, 'locked');
    fs.writeFileSync(locked, 'x');
    fs.chmodSync(locked, 0);
    returnedError(addon.parseManifestSync(locked), 'I/O: Permission denied (os error 13)');
  });

  // A sparse file far larger than memory: the read must fail cleanly before it
  // starts, not crash. No manifest is that large, so it is refused unread.
  await t.test('file larger than memory', (t2) => {
    const huge = path.join(dir, 'huge');
    fs.writeFileSync(huge, '');
    try {
      fs.truncateSync(huge, 2 ** 43);
    } catch (e) {
      t2.skip(`cannot make a sparse 8 TiB file here: ${e.code}`);
      return;
    }
    returnedError(addon.parseManifestSync(huge),
      'I/O: file of 8796093022208 bytes exceeds the largest manifest (4294967294 bytes)');
  });

  // Windows itself drops trailing spaces and dots from file names.
  await t.test('the path is used byte for byte (no trimming, no normalisation)',
    { skip: posixOnly('names ending in a space') }, () => {
    const odd = path.join(dir, ' spaced\u00e9 ');
    fs.writeFileSync(odd, '');
    returnedError(addon.parseManifestSync(odd), 'I/O: Expected 4 bytes for u32 but got 0 bytes');
    returnedError(addon.parseManifestSync(odd.trim()), fileError('notFound'));
  });
});

test('arguments after the first are ignored', () => {
  const missing = path.join(os.tmpdir(), 'vmp-surely-missing-file');
  const alone = addon.parseManifestSync(missing);
  const extra = addon.parseManifestSync(missing, 1, { a: 2 });
  assert.equal(extra.message, alone.message);
  assert.equal(extra.code, alone.code);
  const fromBuffer = addon.parseManifestBuffer(Buffer.alloc(0), 'ignored');
  returnedError(fromBuffer, 'I/O: Expected 4 bytes for u32 but got 0 bytes');
});

test('a worker thread that loads the module gets its own working exports', async () => {
  const code = `
    const { parentPort, workerData } = require('node:worker_threads');
    const addon = require(workerData.addonPath);
    let thrown = null;
    try { addon.parseManifestSync(); } catch (e) { thrown = { code: e.code, message: e.message }; }
    const returned = addon.parseManifestBuffer(Buffer.alloc(0));
    parentPort.postMessage({
      keys: Object.keys(addon),
      thrown,
      returned: { code: returned.code, message: returned.message, isError: returned instanceof Error },
    });
  `;
  const run = () =>
    new Promise((resolve, reject) => {
      const worker = new Worker(code, { eval: true, workerData: { addonPath } });
      let message;
      worker.once('message', (m) => (message = m));
      worker.once('error', reject);
      worker.once('exit', (exitCode) => (exitCode === 0 ? resolve(message) : reject(new Error(`exit ${exitCode}`))));
    });

  const [first, second] = await Promise.all([run(), run()]);
  for (const result of [first, second]) {
    assert.deepEqual(result.keys, Object.keys(addon));
    assert.deepEqual(result.thrown, { code: 'StringExpected', message: conversionMessage('Undefined') });
    assert.deepEqual(result.returned, {
      code: 'GenericFailure',
      message: 'I/O: Expected 4 bytes for u32 but got 0 bytes',
      isError: true,
    });
  }
  // The main thread's instance is untouched by the workers coming and going.
  returnedError(addon.parseManifestBuffer(Buffer.alloc(0)), 'I/O: Expected 4 bytes for u32 but got 0 bytes');
});
