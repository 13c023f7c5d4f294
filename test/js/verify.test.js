'use strict';

// verifyInstall against install trees made here: each kind of damage, names
// that must never be looked up, links that must never be followed, a tree
// that changes under the run, cancellation and progress.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const addon = require(ROOT);
const writer = require('../support/writer.js');
const { WINDOWS, posixOnly } = require('../support/platform.js');
const { installPath } = require('../../lib/install_names.js');

const { verifyInstall } = addon;
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-verify-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true, maxRetries: 5 }));

const isLink = (c) => c !== null && typeof c === 'object' && !Buffer.isBuffer(c) && 'link' in c;
const sha1 = (bytes) => crypto.createHash('sha1').update(bytes).digest('hex');
const guid = (n) => `${n.toString(16).padStart(8, '0')}-0000-4000-8000-000000000000`;

/**
 * A parse result for `entries` ([name, content Buffer | { link }, tags?]) made
 * through the writer and the parser, as a user's would be.
 */
function manifestFor(entries, { json = false } = {}) {
  const result = addon.parseManifestBuffer(bytesFor(entries, { json }));
  assert.ok(!(result instanceof Error), result.message);
  return result;
}

/** The encoded manifest of `entries`, as manifestFor parses it. */
function bytesFor(entries, { json = false } = {}) {
  const chunks = [];
  const files = entries.map(([filename, what, installTags = []], i) => {
    if (isLink(what)) return { filename, symlinkTarget: what.link, sha: sha1(''), installTags, parts: [] };
    chunks.push({ guid: guid(i + 1), fileSize: what.length + 100 });
    return { filename, sha: sha1(what), installTags, parts: what.length ? [{ guid: guid(i + 1), size: what.length }] : [] };
  });
  const model = { chunkList: { chunks }, fileList: { dataVersion: 0, files } };
  return json ? Buffer.from(writer.jsonManifest(model)) : writer.buildManifest(model);
}

let treeCount = 0;
function makeTree(files) {
  const dir = path.join(tmp, `tree-${(treeCount += 1)}`);
  fs.mkdirSync(dir);
  for (const [name, content] of Object.entries(files)) {
    const full = path.join(dir, name);
    fs.mkdirSync(path.dirname(full), { recursive: true });
    if (isLink(content)) fs.symlinkSync(content.link, full);
    else if (content !== null && typeof content === 'object' && content.dir) fs.mkdirSync(full, { recursive: true });
    else fs.writeFileSync(full, content);
  }
  return dir;
}

/** Names, kinds, sizes and times of everything under `dir`, links not followed. */
function snapshot(dir) {
  const out = [];
  const walk = (rel) => {
    for (const e of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
      const name = path.join(rel, e.name);
      const st = fs.lstatSync(path.join(dir, name));
      out.push([name, st.mode, st.size, st.mtimeMs, st.ctimeMs]);
      if (e.isDirectory()) walk(name);
    }
  };
  walk('');
  return out.sort();
}

function byName(report) {
  return Object.fromEntries(report.files.map((f) => [f.filename, f]));
}

const hello = Buffer.from('hello, world\n');

test('each kind of damage is reported per file, and nothing is written', { skip: posixOnly('symbolic links and FIFOs as the test makes them') }, async () => {
  const dir = makeTree({
    'ok.txt': hello,
    'Data/deep/ok.bin': Buffer.alloc(3000, 7),
    'short.txt': hello.subarray(1),
    'flipped.txt': Buffer.from('hellO, world\n'),
    'good-link': { link: 'ok.txt' },
    'bad-link': { link: 'elsewhere' },
    'link-for-file': { link: 'ok.txt' },
    'file-for-link': hello,
    'a-folder': { dir: true },
    'empty.dat': Buffer.alloc(0),
  });
  fs.mkdirSync(path.join(dir, 'fifo-dir'));
  assert.equal(spawnSync('mkfifo', [path.join(dir, 'fifo-dir', 'fifo')]).status, 0);
  const manifest = manifestFor([
    ['ok.txt', hello],
    ['Data/deep/ok.bin', Buffer.alloc(3000, 7)],
    ['missing.txt', hello],
    ['short.txt', hello],
    ['flipped.txt', hello],
    ['good-link', { link: 'ok.txt' }],
    ['bad-link', { link: 'ok.txt' }],
    ['link-for-file', hello],
    ['file-for-link', { link: 'ok.txt' }],
    ['a-folder', hello],
    ['fifo-dir/fifo', hello],
    ['empty.dat', Buffer.alloc(0)],
  ]);
  const before = snapshot(dir);
  const report = await verifyInstall(manifest, dir);
  assert.deepEqual(snapshot(dir), before);

  const got = byName(report);
  const want = {
    'ok.txt': 'ok',
    'Data/deep/ok.bin': 'ok',
    'missing.txt': 'missing',
    'short.txt': 'wrong-size',
    'flipped.txt': 'wrong-sha1',
    'good-link': 'ok',
    'bad-link': 'wrong-symlink-target',
    'link-for-file': 'not-regular-file',
    'file-for-link': 'not-symlink',
    'a-folder': 'not-regular-file',
    'fifo-dir/fifo': 'not-regular-file',
    'empty.dat': 'ok',
  };
  assert.deepEqual(Object.fromEntries(Object.entries(got).map(([k, v]) => [k, v.status])), want);
  assert.deepEqual(got['short.txt'], { filename: 'short.txt', status: 'wrong-size', expectedSize: 13, actualSize: 12 });
  assert.equal(got['flipped.txt'].actualSha1, sha1(Buffer.from('hellO, world\n')));
  assert.equal(got['flipped.txt'].expectedSha1, sha1(hello));
  assert.equal(got['bad-link'].actualTarget, 'elsewhere');
  assert.equal(got['bad-link'].expectedTarget, 'ok.txt');
  assert.equal(report.ok, false);
  assert.equal(report.counts.ok, 4);
  assert.equal(report.counts['not-regular-file'], 3);
  assert.equal(report.filesChecked, 12);
  // Hashed: ok.txt, ok.bin, flipped.txt (the short file is refused on its size).
  assert.equal(report.bytesChecked, 13 + 3000 + 13);
});

// A view hands its files over from its columns and a path is parsed: the
// report is the tree's all the same, finding by finding, for every
// selection, with extra names, refused names and texts that need care.
test('a view and a path give the report of the tree', { skip: posixOnly('symbolic links as the test makes them') }, async () => {
  const dir = makeTree({
    'ok.txt': hello,
    'Data/deep/ok.bin': Buffer.alloc(3000, 7),
    'short.txt': hello.subarray(1),
    'flipped.txt': Buffer.from('hellO, world\n'),
    'good-link': { link: 'ok.txt' },
    'bad-link': { link: 'elsewhere' },
    'nul-link': { link: 'a' },
    'link-for-file': { link: 'ok.txt' },
    'a-folder': { dir: true },
    'Win/back.txt': hello,
    '\u65e5\u672c.txt': hello,
    'stray.log': 'x',
    'Data/stray': 'y',
  });
  const entries = [
    ['ok.txt', hello],
    ['Data/deep/ok.bin', Buffer.alloc(3000, 7), ['hd']],
    ['missing.txt', hello, ['lang-de']],
    ['short.txt', hello],
    ['flipped.txt', hello, ['hd']],
    ['good-link', { link: 'ok.txt' }],
    ['bad-link', { link: 'ok.txt' }, ['lang-de']],
    // A record's target may hold a NUL, which no link's can.
    ['nul-link', { link: 'a\0b' }],
    ['link-for-file', hello],
    ['a-folder', hello],
    ['Win\\back.txt', hello, ['hd']],
    ['\u65e5\u672c.txt', hello],
    ['../escape', hello],
    ['nul.txt', hello, ['hd']],
    ['trailing.', hello],
  ];
  const binary = bytesFor(entries);
  const file = path.join(tmp, 'compared.manifest');
  fs.writeFileSync(file, binary);
  const sources = [
    ['binary', addon.parseManifestBuffer(binary), binary],
    ['json', addon.parseManifestBuffer(bytesFor(entries, { json: true })), bytesFor(entries, { json: true })],
  ];
  const selections = [
    {},
    { extra: true },
    { tags: ['hd'], extra: true },
    { tags: ['lang-de', 'nosuchtag'] },
    { include: ['**/*.txt', 'none/*'], exclude: ['s*'], extra: true },
    { tags: [], exclude: ['*-link'] },
  ];
  for (const [encoding, tree, bytes] of sources) {
    const view = addon.openManifestSync(bytes);
    for (const options of selections) {
      const what = `${encoding} ${JSON.stringify(options)}`;
      const want = await verifyInstall(tree, dir, { ...options, concurrency: 3 });
      assert.deepStrictEqual(await verifyInstall(view, dir, { ...options, concurrency: 3 }), want, `${what}: view`);
      if (encoding === 'binary') {
        assert.deepStrictEqual(await verifyInstall(file, dir, { ...options, concurrency: 3 }), want, `${what}: path`);
      }
    }
    view.close();
  }
  // What the comparisons stand on.
  const full = byName(await verifyInstall(sources[0][1], dir, { extra: true }));
  assert.deepEqual(full['nul-link'], { filename: 'nul-link', status: 'wrong-symlink-target', expectedTarget: 'a\0b', actualTarget: 'a' });
  assert.deepEqual(full['flipped.txt'].expectedSha1, sha1(hello));
  assert.deepEqual([full['../escape'].status, full['nul.txt'].reason], ['refused', 'reserved device name']);
  assert.equal(full['Win\\back.txt'].status, 'ok');
});

test('an intact tree, from a path or a JSON manifest, is ok; extra files are listed on request', async () => {
  const content = { 'a.txt': hello, 'Bin/tool': Buffer.alloc(70000, 1) };
  const dir = makeTree({ ...content, 'stray.log': 'x', 'Bin/stray': 'y', 'empty-folder': { dir: true } });
  const entries = Object.entries(content);
  const file = path.join(tmp, 'intact.manifest');
  fs.writeFileSync(file, writer.buildManifest({
    chunkList: { chunks: [{ guid: guid(1) }] },
    fileList: {
      dataVersion: 0,
      files: entries.map(([filename, c]) => ({ filename, sha: sha1(c), parts: [{ guid: guid(1), size: c.length }] })),
    },
  }));
  for (const manifest of [file, manifestFor(entries, { json: true })]) {
    const report = await verifyInstall(manifest, dir, { extra: true, concurrency: 2 });
    assert.equal(report.ok, true, JSON.stringify(report.files));
    assert.deepEqual(report.extra, ['Bin/stray', 'stray.log']);
    assert.equal(report.bytesChecked, 13 + 70000);
  }
  assert.equal('extra' in (await verifyInstall(file, dir)), false);
});

test('the tag filter checks untagged files and files with a chosen tag', async () => {
  const dir = makeTree({ 'base.txt': hello, 'de.txt': hello });
  const manifest = manifestFor([
    ['base.txt', hello],
    ['de.txt', hello, ['lang-de']],
    ['fr.txt', hello, ['lang-fr']],
  ]);
  const names = (r) => r.files.map((f) => `${f.filename}:${f.status}`);
  assert.deepEqual(names(await verifyInstall(manifest, dir, { tags: ['lang-de'] })), ['base.txt:ok', 'de.txt:ok']);
  assert.deepEqual(names(await verifyInstall(manifest, dir, { tags: [] })), ['base.txt:ok']);
  assert.deepEqual(names(await verifyInstall(manifest, dir)), ['base.txt:ok', 'de.txt:ok', 'fr.txt:missing']);
});

// Names that leave the folder on some platform. The same content sits at
// the place each would reach, where one can be made, so a name that got
// through would show as "ok".
const REFUSED = [
  ['../outside/secret', 'dot segment'],
  ['/etc/passwd', 'absolute path'],
  ['sub/../../outside/secret', 'dot segment'],
  ['sub\\..\\..\\outside\\secret', 'dot segment'],
  ['..\\outside\\secret', 'dot segment'],
  ['./secret', 'dot segment'],
  ['sub//secret', 'empty path segment'],
  ['C:secret', 'contains a colon'],
  ['C:\\Windows\\win.ini', 'contains a colon'],
  ['c:/secret', 'contains a colon'],
  ['\\\\server\\share\\secret', 'absolute path'],
  ['\\\\?\\C:\\secret', 'absolute path'],
  ['\\\\.\\PhysicalDrive0', 'absolute path'],
  ['//server/share/secret', 'absolute path'],
  ['\\secret', 'absolute path'],
  ['CON', 'reserved device name'],
  ['con', 'reserved device name'],
  ['NUL.txt', 'reserved device name'],
  ['sub/aux.tar.gz', 'reserved device name'],
  ['COM1', 'reserved device name'],
  ['lpt9.log', 'reserved device name'],
  ['COM\u00b9', 'reserved device name'],
  ['CONIN$', 'reserved device name'],
  ['PRN .txt', 'reserved device name'],
  ['secret:stream', 'contains a colon'],
  ['secret::$DATA', 'contains a colon'],
  ['secret.', 'ends with a dot or a space'],
  ['secret ', 'ends with a dot or a space'],
  ['sub./secret', 'ends with a dot or a space'],
  ['... /secret', 'ends with a dot or a space'],
  ['.. /secret', 'ends with a dot or a space'],
  ['a\0b', 'contains a NUL'],
  ['', 'empty name'],
  ['sub/', 'empty path segment'],
];

test('names that could leave the folder on any platform are refused and never opened', async () => {
  const secret = Buffer.from('outside the tree\n');
  const base = path.join(tmp, 'refusals');
  fs.mkdirSync(path.join(base, 'outside'), { recursive: true });
  fs.writeFileSync(path.join(base, 'outside', 'secret'), secret);
  const dir = path.join(base, 'install');
  fs.mkdirSync(path.join(dir, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'secret'), secret);
  fs.writeFileSync(path.join(dir, 'sub', 'secret'), secret);
  // A folder link out of the tree, and one pointing back inside it: no
  // lookup goes through either. (Not on Windows: the links this test makes
  // need a privilege there.)
  const links = !WINDOWS;
  if (links) {
    fs.symlinkSync(path.join(base, 'outside'), path.join(dir, 'escape'));
    fs.symlinkSync('sub', path.join(dir, 'alias'));
    fs.symlinkSync(path.join(base, 'outside', 'secret'), path.join(dir, 'secret-link'));
  }
  const linked = links ? ['escape/secret', 'alias/secret', 'secret-link'] : [];
  const names = [...REFUSED.map(([n]) => n), ...linked, 'secret', 'sub/secret'];
  const report = await verifyInstall(manifestFor(names.map((n) => [n, secret])), dir);
  const got = report.files.map((f) => [f.filename, f.status, f.reason]);
  assert.deepEqual(got, [
    ...REFUSED.map(([n, why]) => [n, 'refused', why]),
    ...(links ? [
      ['escape/secret', 'refused', 'goes through a symbolic link'],
      ['alias/secret', 'refused', 'goes through a symbolic link'],
      ['secret-link', 'not-regular-file', undefined],
    ] : []),
    ['secret', 'ok', undefined],
    ['sub/secret', 'ok', undefined],
  ]);
  assert.equal(report.counts.refused, REFUSED.length + (links ? 2 : 0));
  // Nothing left to look up at all: the run still ends, with no reads.
  const none = await verifyInstall(manifestFor([['../x', secret]]), dir);
  assert.deepEqual([none.ok, none.counts.refused, none.filesChecked, none.bytesChecked], [false, 1, 0, 0]);
});

test('plain names with dots, spaces and backslashes map onto folders', async () => {
  const cases = [
    ['Data\\Maps\\a.bin', 'Data/Maps/a.bin'],
    ['.hidden', '.hidden'],
    ['a..b', 'a..b'],
    ['my file.txt', 'my file.txt'],
    ['CONSOLE.txt', 'CONSOLE.txt'],
    ['COM10', 'COM10'],
    ['nul-device.txt', 'nul-device.txt'],
    ['\u65e5\u672c/\u8a9e.txt', '\u65e5\u672c/\u8a9e.txt'],
    ['Con\u00e9.txt', 'Con\u00e9.txt'],
  ];
  for (const [name, mapped] of cases) assert.deepEqual(installPath(name), { path: mapped }, name);
  // The native check maps them alike: each is found where it maps to.
  const dir = makeTree(Object.fromEntries(cases.map(([, mapped]) => [mapped, hello])));
  const report = await verifyInstall(manifestFor(cases.map(([name]) => [name, hello])), dir);
  assert.deepEqual(report.files.map((f) => [f.filename, f.status]), cases.map(([name]) => [name, 'ok']));
});

// Names made of the characters the rule looks at, and of those whose upper
// case a device name could hold ("\u0131" is "I" in upper case): the native
// check and lib/install_names.js (the WebAssembly build's) refuse the same
// names for the same reasons.
test('the native name check and the script one agree on every name', async () => {
  const alphabet = [
    'a', 'c', 'C', 'o', 'O', 'n', 'N', 'u', 'U', 'x', 'X', 'l', 'p', 'P', 'r', 'R', 't', 'T', 'i', 'I', 'k', 'K', 'm', 'M',
    '1', '9', '\u00b9', '\u00b3', '$', '.', '.', ' ', ' ', '/', '/', '\\', ':', '\0', '\u0131', '\u017f', '\u00df',
    '\ufb01', '\u00e9', '\u212a', '\ud800', '\ud83d\ude00',
  ];
  let seed = 7;
  const random = (n) => {
    // mulberry32: every bit of each draw varies.
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
  const devices = ['CON', 'PRN', 'AUX', 'NUL', 'CONIN$', 'CONOUT$', 'CLOCK$', 'COM1', 'LPT\u00b2'];
  const names = [];
  for (let k = 0; k < 3000; k += 1) {
    let name = '';
    if (k % 3 === 0) {
      // A device name with some letters lowered, dotless or swapped, and a tail.
      for (const ch of devices[random(devices.length)]) {
        const r = random(4);
        name += r === 0 ? ch.toLowerCase() : r === 1 && ch === 'I' ? '\u0131' : ch;
      }
      const tail = random(4);
      name += ['', '.txt', ' .log', '  '][tail];
      if (random(3) === 0) name = `dir${random(2) ? '/' : '\\'}${name}`;
    } else {
      for (let n = 1 + random(12); n > 0; n -= 1) name += alphabet[random(alphabet.length)];
    }
    names.push(name);
  }
  const files = names.map((filename) => ({ filename, fileSize: 0, shaHash: '0'.repeat(40), installTags: [] }));
  const report = await verifyInstall({ header: {}, fileList: { fileManifestList: files } }, makeTree({}));
  let refused = 0;
  report.files.forEach((f, i) => {
    const want = installPath(names[i]);
    assert.equal(f.filename, names[i]);
    assert.deepEqual([f.status, f.reason], want.refused ? ['refused', want.refused] : ['missing', undefined], JSON.stringify(names[i]));
    refused += want.refused ? 1 : 0;
  });
  // Both kinds are well represented.
  assert.ok(refused > 500 && refused < 2800, `${refused} refused`);
  assert.ok(names.some((n, i) => n.includes('\u0131') && report.files[i].reason === 'reserved device name'));
});

test('a tree that changes during the run is never followed out of the folder', { skip: posixOnly('symbolic links and FIFOs as the test makes them') }, async (t) => {
  const base = path.join(tmp, 'changing');
  const outside = path.join(base, 'outside');
  fs.mkdirSync(outside, { recursive: true });
  const small = Buffer.from('small file\n');
  // Outside copies differ, so a followed link would show as "wrong-sha1".
  fs.writeFileSync(path.join(outside, 'f'), Buffer.from('SMALL FILE\n'));
  // Hashed first (largest first) and long enough that the first progress
  // report comes while it is still being read.
  const big = Buffer.alloc(384 << 20, 1);
  const files = { big };
  const entries = [['big', big]];
  for (let i = 0; i < 40; i += 1) {
    files[`d${i}/f`] = small;
    files[`g${i}`] = small;
    entries.push([`d${i}/f`, small], [`g${i}`, small]);
  }
  const dir = makeTree(files);
  let doneAtChange;
  let bytesAtChange;
  const report = await verifyInstall(manifestFor(entries), dir, {
    concurrency: 1,
    onProgress(p) {
      if (doneAtChange !== undefined) return;
      doneAtChange = p.filesDone;
      bytesAtChange = p.bytesDone;
      // Folders become links out; files become links to outside files or go away.
      for (let i = 0; i < 40; i += 1) {
        fs.rmSync(path.join(dir, `d${i}`), { recursive: true });
        fs.symlinkSync(outside, path.join(dir, `d${i}`));
        fs.rmSync(path.join(dir, `g${i}`));
        if (i % 2) fs.symlinkSync(path.join(outside, 'f'), path.join(dir, `g${i}`));
      }
    },
  });
  const got = byName(report);
  assert.notEqual(doneAtChange, undefined);
  if (doneAtChange === 0 && bytesAtChange < big.length / 2) {
    // The change came early in the big file's read, so lookups after it
    // saw links where folders were. (Not every one need have: the machine
    // may stall the change itself past the end of that read.)
    // Whether any lookup came after the change depends on how the machine
    // schedules the two threads, so it is reported, not required; the C++
    // suite checks each state the change leaves behind, one at a time.
    const refused = Object.keys(got).filter((name) => name.startsWith('d') && got[name].status === 'refused');
    t.diagnostic(`folders refused after the change: ${refused.length} (${JSON.stringify(report.counts)})`);
  }
  assert.equal(got.big.status, 'ok');
  for (let i = 0; i < 40; i += 1) {
    // Whenever the change came, nothing outside was read (a lookup between
    // a folder's removal and its link's making finds nothing).
    assert.ok(['ok', 'refused', 'missing'].includes(got[`d${i}/f`].status), got[`d${i}/f`].status);
    assert.ok(['ok', 'missing', 'not-regular-file'].includes(got[`g${i}`].status), got[`g${i}`].status);
  }
});

test('cancellation stops the reading soon and rejects with an AbortError', async () => {
  const chunk = crypto.randomBytes(64 << 20);
  const files = {};
  const entries = [];
  for (let i = 0; i < 8; i += 1) {
    files[`f${i}`] = chunk;
    entries.push([`f${i}`, chunk]);
  }
  const dir = makeTree(files);
  const manifest = manifestFor(entries);

  const aborted = new AbortController();
  aborted.abort();
  await assert.rejects(verifyInstall(manifest, dir, { signal: aborted.signal }), { name: 'AbortError' });

  const controller = new AbortController();
  let abortedAt;
  const run = verifyInstall(manifest, dir, {
    concurrency: 1,
    signal: controller.signal,
    onProgress() {
      if (abortedAt === undefined) {
        abortedAt = performance.now();
        controller.abort(new Error('user stop'));
      }
    },
  });
  await assert.rejects(run, (err) => {
    assert.equal(err.name, 'AbortError');
    assert.equal(err.cause.message, 'user stop');
    // Stopped within the file it was reading: the later ones were never read.
    assert.ok(err.bytesChecked < 7 * chunk.length, `${err.bytesChecked} bytes read`);
    assert.ok(err.filesChecked < 8);
    return true;
  });
  assert.ok(abortedAt !== undefined, 'no progress before the end');
  // Generous for a loaded machine; a run left alone reads 512 MiB.
  assert.ok(performance.now() - abortedAt < 2000, `took ${performance.now() - abortedAt} ms after the abort`);
});

test('progress comes at most about ten times a second and ends at the totals', { skip: posixOnly('symbolic links and FIFOs as the test makes them') }, async () => {
  const chunk = crypto.randomBytes(16 << 20);
  const files = {};
  const entries = [];
  for (let i = 0; i < 12; i += 1) {
    files[`f${i}`] = chunk;
    entries.push([`f${i}`, chunk]);
  }
  entries.push(['link', { link: 'f0' }]);
  files.link = { link: 'f0' };
  const dir = makeTree(files);
  const calls = [];
  const started = performance.now();
  const report = await verifyInstall(manifestFor(entries), dir, {
    concurrency: 1,
    onProgress: (p) => calls.push({ ...p, at: performance.now() }),
  });
  const elapsed = performance.now() - started;
  assert.equal(report.ok, true);
  assert.ok(calls.length <= elapsed / 100 + 2, `${calls.length} calls in ${elapsed} ms`);
  const last = calls.at(-1);
  assert.deepEqual(
    { filesDone: last.filesDone, filesTotal: last.filesTotal, bytesDone: last.bytesDone, bytesTotal: last.bytesTotal },
    { filesDone: 13, filesTotal: 13, bytesDone: 12 * chunk.length, bytesTotal: 12 * chunk.length },
  );
  for (let i = 1; i < calls.length; i += 1) {
    assert.ok(calls[i].bytesDone >= calls[i - 1].bytesDone);
    assert.ok(calls[i].filesDone >= calls[i - 1].filesDone);
  }
});

test('misuse is refused before anything is read', async () => {
  const manifest = manifestFor([['a', hello]]);
  const dir = makeTree({ a: hello });
  await assert.rejects(verifyInstall(manifest, dir, { concurrency: 0 }), TypeError);
  await assert.rejects(verifyInstall(manifest, dir, { signal: {} }), TypeError);
  await assert.rejects(verifyInstall(manifest, ''), TypeError);
  await assert.rejects(verifyInstall({}, dir), TypeError);
  await assert.rejects(verifyInstall(path.join(tmp, 'no-such.manifest'), dir), (err) => err.message.startsWith('I/O: '));
  await assert.rejects(verifyInstall(manifest, path.join(tmp, 'no-such-dir')), (err) => err.message.startsWith('I/O: '));
  const boom = new Error('boom');
  await assert.rejects(verifyInstall(manifestFor([['big', Buffer.alloc(64 << 20)]]), makeTree({ big: Buffer.alloc(64 << 20) }), {
    concurrency: 1,
    onProgress() {
      throw boom;
    },
  }), (err) => err === boom);
});

test('extra holds only names the manifest lacks, whatever the selection, at any depth', async () => {
  const deep = Array.from({ length: 300 }, () => 'd').join('/');
  const dir = makeTree({
    'base.txt': hello,
    'de.txt': hello,
    'fr.txt': hello,
    'skip/me.pak': hello,
    [`${deep}/deep.txt`]: hello,
    [`${deep.slice(0, 519)}/stray-260`]: 'x',
    [`${deep}/stray-300`]: 'y',
    'stray.log': 'z',
  });
  const manifest = manifestFor([
    ['base.txt', hello],
    ['de.txt', hello, ['lang-de']],
    ['fr.txt', hello, ['lang-fr']],
    ['skip\\me.pak', hello],
    [`${deep}/deep.txt`, hello],
  ]);
  const want = [`${deep.slice(0, 519)}/stray-260`, `${deep}/stray-300`, 'stray.log'].sort();
  for (const options of [{}, { tags: ['lang-de'] }, { tags: [] }, { exclude: ['**/*.pak'] }, { include: ['nothing'] }]) {
    const report = await verifyInstall(manifest, dir, { ...options, extra: true });
    assert.deepEqual(report.extra, want, JSON.stringify(options));
    assert.deepEqual(report.unlistedFolders, [], JSON.stringify(options));
  }
});

// A folder that cannot be listed is named in the report, not skipped. Root
// reads every folder, so the run is made in a child that gives that up.
test('a folder that cannot be listed is named in the report', { skip: posixOnly('folder permissions as the test sets them') }, async () => {
  const dir = makeTree({ 'a.txt': hello, 'closed/inside': 'x', 'open/stray': 'y' });
  fs.chmodSync(path.join(dir, 'closed'), 0o000);
  try {
    const manifest = path.join(tmp, 'unlisted.manifest');
    fs.writeFileSync(manifest, writer.buildManifest({
      chunkList: { chunks: [{ guid: guid(1) }] },
      fileList: { files: [{ filename: 'a.txt', sha: sha1(hello), parts: [{ guid: guid(1), size: hello.length }] }] },
    }));
    fs.chmodSync(tmp, 0o755);
    fs.chmodSync(dir, 0o755);
    const script = `
      if (process.getuid() === 0) { process.setgid(65534); process.setuid(65534); }
      // The last arguments: Deno's -e puts a script name before them.
      const [manifest, dir] = process.argv.slice(-2);
      require(${JSON.stringify(ROOT)}).verifyInstall(manifest, dir, { extra: true })
        .then((r) => console.log(JSON.stringify(r)));`;
    const r = spawnSync(process.execPath, ['-e', script, manifest, dir], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const report = JSON.parse(r.stdout);
    assert.equal(report.ok, true);
    assert.deepEqual(report.extra, ['open/stray']);
    assert.equal(report.unlistedFolders.length, 1);
    assert.equal(report.unlistedFolders[0].name, 'closed');
    assert.match(report.unlistedFolders[0].error, /ermission denied \(os error 13\)/);
  } finally {
    fs.chmodSync(path.join(dir, 'closed'), 0o755);
  }
});

test('include and exclude globs select as in planDownload; what selects nothing is reported', async () => {
  const dir = makeTree({ 'a.pak': hello, 'b.txt': hello, 'sub/c.pak': hello });
  const manifest = manifestFor([
    ['a.pak', hello],
    ['b.txt', hello],
    ['sub/c.pak', hello, ['hd']],
    ['sub/d.pak', hello, ['lang-fr']],
  ]);
  const cases = [
    [{}, ['a.pak', 'b.txt', 'sub/c.pak', 'sub/d.pak'], { tags: [], include: [], exclude: [] }],
    [{ include: ['**/*.pak'], tags: ['hd'] }, ['a.pak', 'sub/c.pak'], { tags: [], include: [], exclude: [] }],
    [{ exclude: ['sub/**'], tags: ['hd', 'nosuchtag'] }, ['a.pak', 'b.txt'], { tags: ['nosuchtag'], include: [], exclude: [] }],
    [{ include: ['*.txt', '*.none'], exclude: ['*.zip'] }, ['b.txt'], { tags: [], include: ['*.none'], exclude: ['*.zip'] }],
  ];
  for (const [options, files, unmatched] of cases) {
    const report = await verifyInstall(manifest, dir, options);
    assert.deepEqual(report.files.map((f) => f.filename), files, JSON.stringify(options));
    assert.deepEqual(report.unmatched, unmatched, JSON.stringify(options));
    const planned = addon.planDownload(manifest, options).files.map((f) => f.filename);
    assert.deepEqual(planned, files, 'the same selection as planDownload');
  }
});

test('unknown option keys and records no manifest can hold are refused before any file is looked at', async () => {
  const missingDir = path.join(tmp, 'no-such-folder');
  for (const key of ['glob', 'tag', 'Include', 'onprogress']) {
    await assert.rejects(verifyInstall(manifestFor([['a', hello]]), missingDir, { [key]: [] }), (err) => {
      assert.ok(err instanceof TypeError);
      assert.match(err.message, new RegExp(`options\\.${key}\\b`));
      return true;
    });
  }
  const impossible = [
    ['fileSize', Infinity],
    ['fileSize', 2 ** 64],
    ['fileSize', 1e300],
    ['fileSize', -1],
    ['fileSize', 1.5],
    ['fileSize', NaN],
    ['fileSize', '13'],
    ['shaHash', 'not a digest'],
    ['shaHash', 'ab'.repeat(19)],
    ['shaHash', undefined],
  ];
  for (const [key, value] of impossible) {
    const manifest = manifestFor([['a.txt', hello]]);
    manifest.fileList.fileManifestList[0][key] = value;
    await assert.rejects(verifyInstall(manifest, missingDir), (err) => {
      assert.ok(err instanceof TypeError, `${key} ${String(value)}: ${err.message}`);
      assert.match(err.message, new RegExp(`"a\\.txt".*impossible ${key}`));
      return true;
    });
  }
});

test('an abort inside the last progress call rejects', async () => {
  const dir = makeTree({ 'a.txt': hello });
  const manifest = manifestFor([['a.txt', hello]]);
  const controller = new AbortController();
  const seen = [];
  await assert.rejects(
    verifyInstall(manifest, dir, {
      signal: controller.signal,
      onProgress: (p) => {
        seen.push(p.filesDone);
        if (p.filesDone === p.filesTotal) controller.abort();
      },
    }),
    { name: 'AbortError' },
  );
  assert.equal(seen.at(-1), 1);
});

test('the report is made from the records as they were when the call began', async () => {
  const dir = makeTree({ 'a.txt': hello, 'b.txt': 'short' });
  const manifest = manifestFor([['a.txt', hello], ['b.txt', hello]]);
  const list = manifest.fileList.fileManifestList;
  const running = verifyInstall(manifest, dir);
  const [a] = list;
  list.length = 0;
  a.fileSize = 1;
  const report = await running;
  assert.deepEqual(report.files, [
    { filename: 'a.txt', status: 'ok' },
    { filename: 'b.txt', status: 'wrong-size', expectedSize: hello.length, actualSize: 5 },
  ]);
});

// A child process of its own: records whose names take a tenth of a
// millisecond to read, so that the work of each turn shows in the timer's
// longest wait. Fifty calls at once share one budget per turn between them
// (about 15 ms of work here); taking a slice each, they held the loop for
// some 500 ms per turn on a quiet machine.
test('many verify calls at once share one slice of each turn', () => {
  const script = `
    const addon = require(${JSON.stringify(ROOT)});
    // The last arguments: Deno's -e puts a script name before them.
    const [calls, n, dir] = process.argv.slice(-3).map((a, i) => (i < 2 ? Number(a) : a));
    const slow = (name) => () => { const until = performance.now() + 0.1; while (performance.now() < until); return name; };
    const files = Array.from({ length: n }, (_, i) => Object.defineProperty(
      { fileSize: 0, shaHash: '0'.repeat(40), installTags: [] }, 'filename', { get: slow('f' + i), enumerable: true }));
    const manifest = { header: {}, fileList: { fileManifestList: files } };
    let last = performance.now();
    let gap = 0;
    const timer = setInterval(() => { const t = performance.now(); gap = Math.max(gap, t - last); last = t; }, 10);
    const runs = Array.from({ length: calls }, () => addon.verifyInstall(manifest, dir));
    // From the turns after the callers' own, in which each call reads its
    // first few records at once.
    last = performance.now();
    Promise.all(runs).then((reports) => {
      clearInterval(timer);
      const missing = reports.reduce((sum, r) => sum + r.counts.missing, 0);
      console.log(JSON.stringify({ gap: Math.max(gap, performance.now() - last), missing }));
    });`;
  const dir = makeTree({});
  const [calls, n] = [50, 64];
  const r = spawnSync(process.execPath, ['-e', script, String(calls), String(n), dir], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const { gap, missing } = JSON.parse(r.stdout);
  assert.equal(missing, calls * n);
  // A bound with room for a loaded machine.
  assert.ok(gap < 300, `longest wait of a 10 ms timer ${gap.toFixed(0)} ms`);
});

// A child process of its own: the longest wait of a 10 ms timer while a
// verify of many names is set up, run and reported, alone and fifty at once.
test('verify never holds the event loop long, however many names and calls', async () => {
  const script = `
    const addon = require(${JSON.stringify(ROOT)});
    const writer = require(${JSON.stringify(require.resolve('../support/writer.js'))});
    // The last arguments: Deno's -e puts a script name before them.
    const [n, calls, dir, view] = process.argv.slice(-4).map((a, i) => (i < 2 ? Number(a) : i === 3 ? a === 'view' : a));
    const files = [];
    for (let i = 0; i < n; i++) files.push({ filename: 'dir' + (i % 100) + '/file-' + i + '.bin', parts: [] });
    const bytes = writer.buildManifest({ fileList: { files } });
    const manifest = view ? addon.openManifestSync(bytes) : addon.parseManifestBuffer(bytes);
    // The garbage of making the manifest goes first, not inside the measure.
    require('node:vm').runInNewContext('gc')();
    let last = performance.now();
    let gap = 0;
    const timer = setInterval(() => { const t = performance.now(); gap = Math.max(gap, t - last); last = t; }, 10);
    let missing = 0;
    Promise.all(Array.from({ length: calls }, () =>
      addon.verifyInstall(manifest, dir, { extra: true }).then((r) => { missing += r.counts.missing; }))).then(() => {
      clearInterval(timer);
      console.log(JSON.stringify({ gap: Math.max(gap, performance.now() - last), missing }));
    });`;
  const dir = makeTree({});
  // Bounds with room for a loaded machine: on a quiet one these take some
  // tens of milliseconds (a slice, a collection); set up on the JavaScript
  // thread in one go, the first alone held the loop for a quarter second.
  // Windows (and Wine, where CI runs it) starts threads and fires timers
  // more coarsely: 260 ms was seen there on an idle machine for the fifty
  // calls. Set-up on the JavaScript thread still fails by seconds.
  // A view of a million files: some 50 ms on a quiet machine, 160 ms seen
  // at a load average of 80; building its records first held the loop for
  // half a second and more.
  const slack = process.platform === 'win32' ? 2.5 : 1;
  const cases = [[200000, 1, 100 * slack, 'tree'], [20000, 50, 200 * slack, 'tree']];
  if (addon.loadedBuild.kind !== 'wasm') cases.push([1000000, 1, 300 * slack, 'view']);
  for (const [n, calls, bound, kind] of cases) {
    const r = spawnSync(process.execPath, ['--expose-gc', '-e', script, String(n), String(calls), dir, kind], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const { gap, missing } = JSON.parse(r.stdout);
    assert.equal(missing, n * calls);
    assert.ok(gap < bound, `${calls} verify of ${n} names (${kind}): longest wait of a 10 ms timer ${gap.toFixed(0)} ms`);
  }
});
