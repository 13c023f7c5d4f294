'use strict';

// Reads that would never end or never start: devices, endless streams,
// oversized files and FIFOs nobody writes. Each runs in a child process with
// a timeout, so a hang fails the test instead of the run.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const writer = require('../support/writer.js');
const { tempDir, run, assertGeneric } = require('./fixtures/hostile-run.js');
const { posixOnly } = require('../support/platform.js');

const { fixture, fifo, dir } = tempDir(test);
const smallModel = writer.randomModel(31, { files: 12, chunks: 5 });
const small = fixture('small.manifest', writer.buildManifest(smallModel));

test('reads are bounded: devices and endless streams stop early, oversized files are refused', async (t) => {
  for (const device of ['/dev/zero', '/dev/urandom']) {
    for (const route of ['sync', 'async']) {
      await t.test(`${device}, ${route}`, { skip: posixOnly('devices under /dev') }, () => {
        const got = run(['call', route, device], { ceilingMiB: 4096, timeout: 30000 });
        // One read of /dev/urandom in 256 starts with '{': a stream that may
        // be a JSON manifest is read up to the JSON ceiling and refused there.
        if (device === '/dev/urandom' && got.error && /^I\/O: stream exceeds/.test(got.error.message)) {
          assertGeneric(got, /^I\/O: stream exceeds the largest manifest \(1073741824 bytes\)$/);
          return;
        }
        assertGeneric(got, /^invalid data: invalid manifest magic number$/);
        assert.ok(got.rssMiB < 500, `RSS ${got.rssMiB} MiB`);
      });
    }
  }
  await t.test('a stream that goes on after the manifest is read as far as its header says',
    { skip: posixOnly('FIFOs') }, () => {
    const pipe = fifo('endless');
    const feeder = spawn('sh', ['-c', `cat '${small}' /dev/zero > '${pipe}'`], { stdio: 'ignore' });
    try {
      const got = run(['call', 'sync', pipe], { ceilingMiB: 4096, timeout: 30000 });
      assert.deepEqual(got.keys, ['header', 'meta', 'chunkList', 'fileList']);
      assert.equal(got.files, 12);
    } finally {
      feeder.kill();
    }
  });
  await t.test('a regular file is read no further than its bound or its header: a sparse tail costs nothing', () => {
    const sparse = 2 ** 32 - 4096;
    const json = path.join(dir, 'sparse.json');
    fs.writeFileSync(json, '{"ManifestFileVersion": "');
    fs.truncateSync(json, sparse);
    const tail = path.join(dir, 'sparse-tail.manifest');
    fs.writeFileSync(tail, writer.buildManifest(smallModel));
    fs.truncateSync(tail, sparse);
    for (const route of ['sync', 'async']) {
      const refused = run(['call', route, json], { ceilingMiB: 4096, timeout: 30000 });
      assertGeneric(refused, new RegExp(`^I/O: file of ${sparse} bytes exceeds the largest manifest \\(1073741824 bytes\\)$`));
      assert.ok(refused.rssMiB < 500, `${route}: RSS ${refused.rssMiB} MiB`);
      const parsed = run(['call', route, tail], { ceilingMiB: 4096, timeout: 30000 });
      assert.equal(parsed.error, undefined, `${route}: ${JSON.stringify(parsed.error)}`);
      assert.equal(parsed.files, 12);
      assert.ok(parsed.rssMiB < 500, `${route}: RSS ${parsed.rssMiB} MiB`);
    }
  });
  await t.test('regular files beyond the largest manifest', () => {
    const binary = path.join(dir, 'huge.manifest');
    fs.writeFileSync(binary, writer.buildManifest(smallModel));
    fs.truncateSync(binary, 2 ** 32);
    const json = path.join(dir, 'huge.json');
    fs.writeFileSync(json, '{');
    fs.truncateSync(json, 2 ** 30 + 1);
    for (const [file, size, limit] of [[binary, 2 ** 32, 2 ** 32 - 2], [json, 2 ** 30 + 1, 2 ** 30]]) {
      const got = run(['call', 'sync', file], { ceilingMiB: 4096, timeout: 30000 });
      assertGeneric(got, new RegExp(`^I/O: file of ${size} bytes exceeds the largest manifest \\(${limit} bytes\\)$`));
    }
  });
});

test('a FIFO that is never written harms no other call, no worker and no exit',
  { skip: posixOnly('FIFOs') }, async (t) => {
  await t.test('70 stuck reads leave room for later calls', () => {
    const got = run(['starve', fifo('starve'), 70, small], { timeout: 60000 });
    assert.deepEqual(got.later.keys, ['header', 'meta', 'chunkList', 'fileList']);
  });
  // The WebAssembly build waits for a FIFO through a net.Socket on its
  // descriptor: Bun's delivers no data from one and Deno's refuses one
  // ("open EEXIST"), with or without the add-on.
  const wasm = process.env.VORLEN_MANIFESTS_PARSER_WASM === '1';
  const noFifoSocket = wasm && (
    (process.versions.bun !== undefined && 'Bun\'s net.Socket on a FIFO delivers no data') ||
    (typeof globalThis.Deno !== 'undefined' && 'Deno\'s net.Socket takes no file descriptor'));
  await t.test('a writer that comes late is waited for', { skip: noFifoSocket }, () => {
    const got = run(['lateWriter', fifo('late'), small], { timeout: 60000 });
    assert.equal(got.files, 12);
  });
  await t.test('a writer already waiting when the call starts is read', { skip: noFifoSocket }, () => {
    const got = run(['earlyWriter', fifo('early'), small], { timeout: 60000 });
    assert.equal(got.writerError, '');
    assert.equal(got.writerStatus, 0);
    assert.equal(got.files, 12);
  });
  for (const mainToo of ['no', 'yes']) {
    await t.test(`worker.terminate() resolves and the process exits (main thread loaded it: ${mainToo})`, () => {
      assert.deepEqual(run(['terminate', fifo(`terminate-${mainToo}`), mainToo], { timeout: 60000 }), { terminated: true });
    });
  }
  await t.test('process.exit() with stuck reads outstanding', () => {
    assert.deepEqual(run(['exitWhileStuck', fifo('exit')], { timeout: 30000 }), { exiting: true });
  });
});
