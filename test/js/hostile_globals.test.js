'use strict';

// Globals replaced and prototype setters planted before the first call must
// change no result; each case runs in a fresh child process.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');

const writer = require('../support/writer.js');
const { tempDir, run } = require('./fixtures/hostile-run.js');

const { fixture } = tempDir(test);

// Whether the host's own nextTick queue loses callbacks to planted setters,
// without the add-on (Node 18, 20.0, 22.0 and Deno: "callback is not a
// function" from the queue itself).
const PROBE = "for (const i of ['0','1','2','3','4','5']) Object.defineProperty(Array.prototype, i, " +
  "{ set() {}, get() { return 'tampered'; }, configurable: true }); process.nextTick(() => process.stdout.write('ticked'));";
const tickQueueBreaks = spawnSync(process.execPath, ['-e', PROBE], { encoding: 'utf8' }).stdout !== 'ticked';
const smallModel = writer.randomModel(31, { files: 12, chunks: 5 });
const small = fixture('small.manifest', writer.buildManifest(smallModel));

test('globals replaced and prototype setters planted before the first call change no result', async (t) => {
  const expected = writer.expectedResult(smallModel);
  for (const how of ['globals', 'setters']) {
    for (const route of ['sync', 'async']) {
      // Where the host's tick queue breaks, the WebAssembly build's calls
      // (settled through worker messages) and every call in Deno (whose
      // promises settle through it) fail with or without the add-on; the
      // native add-on in Node settles without it.
      // Bun's own Worker constructor throws under a replaced Object (it calls
      // Object.create) and under planted setters ("Type error"), with or
      // without the add-on; the WebAssembly build's asynchronous calls run on
      // workers.
      const wasm = process.env.VORLEN_MANIFESTS_PARSER_WASM === '1';
      const skip = route === 'async' && (
        (how === 'setters' && tickQueueBreaks && (wasm || typeof globalThis.Deno !== 'undefined') &&
          'the host\'s own nextTick queue breaks under planted setters') ||
        (wasm && process.versions.bun !== undefined && 'Bun\'s own Worker constructor breaks under replaced globals and planted setters'));
      await t.test(`${how}, ${route}`, { skip }, () => {
        const got = run(['tampered', how, small, route]);
        assert.equal(got.error, undefined);
        assert.deepEqual(JSON.parse(got.json), JSON.parse(JSON.stringify(expected)));
      });
    }
  }
});

// The WebAssembly build reads files through node:fs, whose Stats objects are
// filled by assignment.
const WASM_FS = process.env.VORLEN_MANIFESTS_PARSER_WASM === '1' && 'the WebAssembly build reads files through node:fs';

test('Proxies in the prototype chains run no trap during a call and change no result', { skip: WASM_FS }, async (t) => {
  const jsonModel = writer.randomModel(32, { files: 9, chunks: 4 });
  const files = [
    small,
    fixture('small.json', writer.jsonManifest(jsonModel)),
    // Parts beyond the literal lists' sizes, and failures on both routes.
    fixture('many-parts.manifest', writer.buildManifest(writer.randomModel(33, { files: 30, chunks: 40 }))),
    fixture('damaged.manifest', writer.buildManifest(smallModel).subarray(0, 60)),
    fixture('damaged.json', '{"ManifestFileVersion": "x", "FileManifestList": 5}'),
  ];
  for (const how of ['count', 'swallow']) {
    await t.test(how, () => {
      const got = run(['proxied', how, ...files]);
      assert.deepEqual(got.differ, [], got.sample);
      assert.equal(got.traps, 0, JSON.stringify(got.names));
    });
  }
});
