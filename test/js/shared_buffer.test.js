'use strict';

// A Buffer over a SharedArrayBuffer that another thread writes to while it is
// parsed: every parse sees the bytes as they were at some moment, or fails;
// none reads beyond them or mixes two states. Runs in a child process, so a
// crash fails the test; the sanitizer stage of CI runs it against an
// AddressSanitizer build, where a read out of bounds is reported even when it
// does not crash.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

// VMP_TEST_ADDON runs this against another build of the add-on.
const addonPath = process.env.VMP_TEST_ADDON || path.resolve(__dirname, '..', '..');
const child = path.join(__dirname, 'fixtures', 'shared-buffer-child.js');

test('a shared Buffer changed by another thread during parses', () => {
  const r = spawnSync(process.execPath, [child, addonPath, '3'], { encoding: 'utf8', timeout: 120000 });
  assert.equal(r.error, undefined, String(r.error));
  assert.equal(r.signal, null, `ended by ${r.signal}; stderr:\n${r.stderr.slice(-3000)}`);
  assert.equal(r.status, 0, `exited with ${r.status}; stderr:\n${r.stderr.slice(-3000)}`);
  const got = JSON.parse(r.stdout.trim().split('\n').pop());
  assert.equal(got.positions, 40);
  assert.deepEqual(got.other, [], 'results that are neither the manifest nor an Error');
  assert.ok(got.intact + got.errors > 0);
});
