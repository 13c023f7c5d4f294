'use strict';

// Globals replaced and prototype setters planted before the first call must
// change no result; each case runs in a fresh child process.

const test = require('node:test');
const assert = require('node:assert/strict');

const writer = require('../support/writer.js');
const { tempDir, run } = require('./fixtures/hostile-run.js');

const { fixture } = tempDir(test);
const smallModel = writer.randomModel(31, { files: 12, chunks: 5 });
const small = fixture('small.manifest', writer.buildManifest(smallModel));

test('globals replaced and prototype setters planted before the first call change no result', async (t) => {
  const expected = writer.expectedResult(smallModel);
  for (const how of ['globals', 'setters']) {
    for (const route of ['sync', 'async']) {
      // Deno's own queue of ticks calls through the planted setters and
      // fails with or without the add-on (a setImmediate and a nextTick
      // alone end in "callback is not a function").
      // Node 18.0's process.nextTick queue loses its callbacks to planted
      // setters too; only the WebAssembly build's calls settle through it.
      // Bun's own Worker constructor throws under a replaced Object (it calls
      // Object.create) and under planted setters ("Type error"), with or
      // without the add-on; the WebAssembly build's asynchronous calls run on
      // workers.
      const wasm = process.env.VORLEN_MANIFESTS_PARSER_WASM === '1';
      const skip = route === 'async' && (
        (how === 'setters' && typeof globalThis.Deno !== 'undefined' && 'Deno\'s own tick queue breaks under planted setters') ||
        (how === 'setters' && wasm && /^v18\.0\./.test(process.version) && 'Node 18.0\'s own nextTick queue breaks under planted setters') ||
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
