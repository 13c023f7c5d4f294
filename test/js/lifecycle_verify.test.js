'use strict';

// Workers terminated while verify runs hash, list and report, with parses
// beside them, in a child process (test/js/fixtures/lifecycle-child.js): a
// crash of the whole process shows as the child's signal. Also run by the
// sanitizer stage against an AddressSanitizer build.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const writer = require('../support/writer.js');
const { runWatched } = require('../support/watched_child.js');

// VMP_TEST_ADDON runs these tests against another build of the add-on.
const addonPath = process.env.VMP_TEST_ADDON || path.resolve(__dirname, '..', '..');
const child = path.join(__dirname, 'fixtures', 'lifecycle-child.js');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-lifecycle-verify-'));
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));
const large = path.join(dir, 'large.manifest');
const small = path.join(dir, 'small.manifest');
fs.writeFileSync(large, writer.buildManifest(writer.randomModel(21, { files: 15000, chunks: 4000 })));
fs.writeFileSync(small, writer.buildManifest(writer.randomModel(22, { files: 8, chunks: 4 })));

// A tree for verify runs: a few files large enough to keep the hashing
// threads busy when a worker goes, many small ones, and names the manifest
// lacks so that the listing has something to report.
function verifyTree() {
  const tree = path.join(dir, 'tree');
  const files = [];
  const chunks = [];
  for (let i = 0; i < 300; i++) {
    const size = i < 12 ? 4 << 20 : 1000 + i;
    const bytes = Buffer.alloc(size, i);
    const name = `d${i % 7}/f${i}`;
    fs.mkdirSync(path.join(tree, `d${i % 7}`), { recursive: true });
    fs.writeFileSync(path.join(tree, name), bytes);
    const guid = `${(i + 1).toString(16).padStart(8, '0')}-0000-4000-8000-000000000000`;
    chunks.push({ guid, fileSize: size });
    files.push({
      filename: name,
      sha: crypto.createHash('sha1').update(bytes).digest('hex'),
      parts: [{ guid, size }],
    });
  }
  fs.writeFileSync(path.join(tree, 'stray'), 'not listed');
  const manifest = path.join(dir, 'tree.manifest');
  fs.writeFileSync(manifest, writer.buildManifest({ chunkList: { chunks }, fileList: { files } }));
  return { tree, manifest };
}

test('a hundred workers terminated mid-verify and mid-parse leave the process and its own verify working', async () => {
  const { tree, manifest } = verifyTree();
  const r = await runWatched(process.execPath, [child, 'terminate-mid-verify', addonPath, large, small, manifest, tree, '100']);
  const stderr = r.stderr.replace(/^progress: .*\n/gm, '');
  assert.equal(r.quiet, null, `printed nothing for ${r.quiet} ms; stderr:\n${stderr}`);
  assert.equal(r.signal, null, `ended by ${r.signal}; stderr:\n${stderr}`);
  assert.equal(r.status, 0, `exit code; stderr:\n${stderr}`);
  assert.deepEqual(JSON.parse(r.stdout.trim()), { exits: 100, same: true, checked: 300 });
});
