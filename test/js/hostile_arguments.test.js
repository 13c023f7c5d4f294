'use strict';

// A non-string path argument is described briefly, whatever its size.

const test = require('node:test');
const assert = require('node:assert/strict');

const { addonPath, run } = require('./fixtures/hostile-run.js');

const addon = require(addonPath);

test('a non-string path is described briefly whatever its size', async (t) => {
  const thrown = (value) => {
    try {
      addon.parseManifestSync(value);
    } catch (e) {
      return e;
    }
    assert.fail('no throw');
  };
  const cases = [
    [Buffer.alloc(1 << 20), 'Failed to convert JavaScript value `Object Buffer(1048576)` into a UTF-8 string'],
    [new Uint8Array(50e6), 'Failed to convert JavaScript value `Object Uint8Array(50000000)` into a UTF-8 string'],
    // Small ones keep their JSON text.
    [new Float64Array(3), 'Failed to convert JavaScript value `Object {"0":0,"1":0,"2":0}` into a UTF-8 string'],
    [Array(1e6).fill(1), 'Failed to convert JavaScript value `Object Array(1000000)` into a UTF-8 string'],
  ];
  for (const [value, message] of cases) {
    const e = thrown(value);
    assert.equal(e.code, 'StringExpected');
    assert.equal(e.message, message);
  }
  // Plain objects keep their JSON text, cut short when it is long.
  const long = thrown({ key: 'x'.repeat(100000) });
  assert.equal(long.code, 'StringExpected');
  assert.ok(long.message.length < 5000, `${long.message.length} characters`);
  assert.ok(long.message.startsWith('Failed to convert JavaScript value `Object {"key":"xxx'));
  assert.ok(long.message.endsWith('…` into a UTF-8 string'));
  assert.equal(thrown({ a: 1 }).message, 'Failed to convert JavaScript value `Object {"a":1}` into a UTF-8 string');

  await t.test('a 300 MB Buffer, in a child process', () => {
    const got = run(['wrongPath', 'Buffer', 300e6], { flags: ['--max-old-space-size=1024'] });
    assert.equal(got.threw, true);
    assert.equal(got.code, 'StringExpected');
    assert.equal(got.head, 'Failed to convert JavaScript value `Object Buffer(300000000)` into a UTF-8 string');
  });
});

// The internal handles reach callers through the exports: each function must
// refuse a handle of the other kind, or any other object, and not read it as
// its own (that was a crash: a verify handle closed as a view was freed as one).
test('the internal functions refuse every handle but their own', () => {
  const fs = require('node:fs');
  const path = require('node:path');
  const sample = fs.readFileSync(path.join(__dirname, '..', '..', 'examples', 'sample.manifest'));
  const views = addon.manifestViews;
  const viewHandle = views.openSync(sample);
  const expected = views.toObject(viewHandle);
  const verifyHandle = addon.verifyFiles();
  const strangers = [verifyHandle, {}, Object.create(null), [], () => {}, 1, 'x', null, undefined, sample];
  for (const name of Object.getOwnPropertyNames(views)) {
    if (typeof views[name] !== 'function' || name === 'openSync' || name === 'open' || name === 'parseAlone') continue;
    for (const stranger of strangers) {
      try {
        views[name](stranger, stranger, 0, 1);
      } catch {
        // refused: what matters is that nothing was read as a view
      }
    }
  }
  for (const name of Object.getOwnPropertyNames(verifyHandle)) {
    if (typeof verifyHandle[name] !== 'function') continue;
    for (const self of [viewHandle, {}, views]) {
      try {
        verifyHandle[name].call(self, viewHandle, null, 0, 1, true);
      } catch {
        // refused, as above
      }
    }
  }
  // Both handles are untouched.
  assert.deepEqual(views.toObject(viewHandle), expected);
  assert.equal(typeof verifyHandle.cancel, 'function');
  views.close(viewHandle);
});
