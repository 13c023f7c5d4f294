'use strict';

// The command-line tool's new commands and its promises to scripts: exit
// codes, --json shapes, escaping of manifest text, display-width alignment,
// standard input, and `json` on a manifest too large for one string.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');
const CLI = path.join(ROOT, 'bin', 'vorlen-manifest.js');
const addon = require(ROOT);
const writer = require('../support/writer.js');
const { posixOnly } = require('../support/platform.js');

// The WebAssembly build has no install check yet.

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-cli-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

function cli(args, { input, env = {} } = {}) {
  const res = spawnSync(process.execPath, [CLI, ...args], {
    encoding: 'utf8',
    input,
    env: Object.fromEntries(
      Object.entries({ ...process.env, FORCE_COLOR: undefined, NO_COLOR: undefined, ...env }).filter(([, v]) => v !== undefined),
    ),
    maxBuffer: 64 << 20,
  });
  assert.equal(res.error, undefined);
  return res;
}

const sha1 = (bytes) => crypto.createHash('sha1').update(bytes).digest('hex');
const guid = (n) => `${n.toString(16).padStart(8, '0')}-0000-4000-8000-000000000000`;
function write(name, bytes) {
  const file = path.join(tmp, name);
  fs.writeFileSync(file, bytes);
  return file;
}

// Names that would act on a terminal, and names of every width.
const HOSTILE = ['evil\u001b[31mred', 'two\nlines', 'nul\0byte', 'bell\u0007', '\u202etxt.exe', 'back\\slash', 'c1\u009bx'];
const WIDE = ['\u65e5\u672c\u8a9e.txt', '\u{1f3ae}.bin', 'e\u0301clair.txt', 'plain.txt'];
const content = Buffer.from('file body\n');

const model = {
  meta: { dataVersion: 1, appId: 7, appName: 'App\0Name\u001b]0;title\u0007', buildVersion: '1.0\r\n', buildId: 'b' },
  chunkList: { chunks: [{ guid: guid(1), fileSize: 5000 }, { guid: guid(2), fileSize: 7000 }] },
  fileList: {
    dataVersion: 0,
    files: [...HOSTILE, ...WIDE].map((filename, i) => ({
      filename,
      sha: sha1(content),
      installTags: i === 0 ? ['tag\u001bX'] : filename === 'plain.txt' ? ['lang-ja'] : [],
      parts: [{ guid: guid(1 + (i % 2)), size: content.length }],
    })),
  },
};
const MANIFEST = write('hostile.manifest', writer.buildManifest(model));
const parsed = addon.parseManifestSync(MANIFEST);

// Any C0 or C1 control other than the line ends the tool writes itself.
const CONTROL = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u202e]/;

test('human output escapes every control character from the manifest', () => {
  for (const args of [['files', MANIFEST], ['info', MANIFEST], ['diff', MANIFEST, write('empty.manifest', writer.buildManifest({}))]]) {
    const res = cli(args);
    assert.equal(res.status, 0, res.stderr);
    assert.ok(!CONTROL.test(res.stdout), `${args[0]}: ${JSON.stringify(res.stdout)}`);
  }
  const files = cli(['files', MANIFEST]).stdout;
  for (const escaped of ['evil\\x1b[31mred', 'two\\nlines', 'nul\\0byte', 'bell\\x07', '\\u{202e}txt.exe', 'back\\\\slash', 'c1\\x9bx', '[tag\\x1bX]']) {
    assert.ok(files.includes(escaped), `no ${escaped} in:\n${files}`);
  }
  // One record a line, whatever the names hold.
  assert.equal(files.trimEnd().split('\n').length, HOSTILE.length + WIDE.length);
  const info = cli(['info', MANIFEST]).stdout;
  assert.match(info, /^Application +App\\0Name\\x1b\]0;title\\x07 \(app id 7\)$/m);
  assert.match(info, /^Build version +1\.0\\r\\n$/m);
});

test('columns line up by display width for wide and combining characters', () => {
  const res = cli(['files', MANIFEST, '--glob', '*.txt', '--glob', '*.bin']);
  assert.equal(res.status, 0, res.stderr);
  const lines = res.stdout.trimEnd().split('\n');
  assert.equal(lines.length, 4);
  // Display widths: 10 for the Japanese name, 6 for the emoji one, 10 for
  // the one with a combining accent (11 UTF-16 units), 9 for plain.txt. The
  // tags after the last name start two columns past the widest, 10; padding
  // by string length would have made it 11.
  assert.equal(lines[3], '10 B  0x00  plain.txt   [lang-ja]');
  for (const line of lines) assert.ok(line.startsWith('10 B  0x00  '), line);
});

test('--json output keeps the texts exactly', () => {
  const files = JSON.parse(cli(['files', MANIFEST, '--json']).stdout);
  assert.deepEqual(files.map((f) => f.filename), [...HOSTILE, ...WIDE]);
  const info = JSON.parse(cli(['info', MANIFEST, '--json']).stdout);
  assert.deepEqual(info.meta, parsed.meta);
  assert.deepEqual(
    { encoding: info.encoding, fileCount: info.fileCount, chunkCount: info.chunkCount, totalSize: info.totalSize },
    // A sum of 32-bit sizes is a number, as file sizes are.
    { encoding: 'binary', fileCount: 11, chunkCount: 2, totalSize: 11 * content.length },
  );
  const json = cli(['json', MANIFEST]);
  assert.deepEqual(JSON.parse(json.stdout), parsed);
  // JSON.stringify's layout, with the characters that act on a terminal
  // (C1 controls, bidirectional overrides) as \u escapes as well.
  assert.equal(json.stdout, `${JSON.stringify(parsed, null, 2).replace(/[\u009b\u202e]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`)}\n`);
  for (const args of [['json', MANIFEST], ['files', MANIFEST, '--json'], ['files', MANIFEST, '--ndjson'], ['info', MANIFEST, '--json']]) {
    assert.ok(!CONTROL.test(cli(args).stdout), args.join(' '));
  }
  assert.deepEqual(JSON.parse(cli(['chunks', MANIFEST, '--json']).stdout), parsed.chunkList.elements);
  const chunks = cli(['chunks', MANIFEST, '--ndjson']).stdout.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.deepEqual(chunks, parsed.chunkList.elements);
});

test('- reads the manifest from standard input', () => {
  const bytes = fs.readFileSync(MANIFEST);
  const res = spawnSync(process.execPath, [CLI, 'files', '-', '--ndjson'], { input: bytes, encoding: 'utf8' });
  assert.equal(res.status, 0, res.stderr);
  assert.equal(res.stdout, cli(['files', MANIFEST, '--ndjson']).stdout);
  const diff = spawnSync(process.execPath, [CLI, 'diff', '-', MANIFEST, '--exit-code'], { input: bytes, encoding: 'utf8' });
  assert.equal(diff.status, 0, diff.stderr);
  const both = cli(['diff', '-', '-'], { input: '' });
  assert.equal(both.status, 2);
  const damaged = cli(['info', '-'], { input: 'not a manifest' });
  assert.equal(damaged.status, 1);
  assert.match(damaged.stderr, /^vorlen-manifest: -: invalid data: /);
});

test('standard input is read under the parse functions\' bounds', { skip: posixOnly('/dev/zero and /dev/stdin') }, () => {
  // Endless input: a binary stream is read only as far as its header says,
  // so each ends after one header, as a file read by the parser does.
  const sample = fs.readFileSync(MANIFEST);
  const cases = [
    [['info', '-'], 'cat /dev/zero', 'vorlen-manifest: -: invalid data: invalid manifest magic number\n'],
    [['info', '/dev/stdin'], 'cat /dev/zero', 'vorlen-manifest: /dev/stdin: invalid data: invalid manifest magic number\n'],
    [['files', '-', '--ndjson'], `cat '${MANIFEST}' /dev/zero`, ''],
  ];
  for (const [args, source, stderr] of cases) {
    const res = spawnSync('sh', ['-c', `${source} | '${process.execPath}' '${CLI}' ${args.join(' ')}`], { encoding: 'utf8', timeout: 30000 });
    assert.equal(res.signal, null, `${args.join(' ')}: still reading after 30 s`);
    assert.equal(res.stderr, stderr, args.join(' '));
    assert.equal(res.status, stderr ? 1 : 0, args.join(' '));
    if (!stderr) assert.equal(res.stdout, cli(['files', MANIFEST, '--ndjson']).stdout);
  }
  assert.ok(sample.length > 41);

  // A regular file beyond the bound of its kind is refused unread.
  for (const [first, length, bound] of [[sample.subarray(0, 64), 2 ** 32 - 1, 2 ** 32 - 2], [Buffer.from('{'), 2 ** 30 + 1, 2 ** 30]]) {
    const file = path.join(tmp, `sparse-${length}`);
    fs.writeFileSync(file, first);
    fs.truncateSync(file, length);
    const fd = fs.openSync(file, 'r');
    try {
      const res = spawnSync(process.execPath, [CLI, 'info', '-'], { stdio: [fd, 'pipe', 'pipe'], encoding: 'utf8', timeout: 30000 });
      assert.equal(res.stderr, `vorlen-manifest: -: I/O: file of ${length} bytes exceeds the largest manifest (${bound} bytes)\n`);
      assert.equal(res.status, 1);
    } finally {
      fs.closeSync(fd);
      fs.rmSync(file);
    }
  }
});

test('the standard-input reader stops where the native reader does', () => {
  // Small bounds in place of 1 GiB and 4 GiB, so that each edge is cheap.
  const child = `
    const { readManifestFd } = require(${JSON.stringify(path.join(ROOT, 'lib', 'stdin_read.js'))});
    try {
      process.stdout.write(String(readManifestFd(0, { json: 64, binary: 1000 }).length));
    } catch (err) {
      process.stdout.write('! ' + err.message);
    }`;
  const header = (start, uncompressed, compressed, storedAs, total) => {
    const b = Buffer.alloc(total, 0x55);
    b.writeUInt32LE(0x44bec00c, 0);
    b.writeInt32LE(start, 4);
    b.writeInt32LE(uncompressed, 8);
    b.writeInt32LE(compressed, 12);
    b[36] = storedAs;
    return b;
  };
  const cases = [
    ['JSON at the bound', Buffer.from(`{${' '.repeat(63)}`), '64'],
    ['JSON past the bound', Buffer.from(`{${' '.repeat(64)}`), '! I/O: stream exceeds the largest manifest (64 bytes)'],
    ['shorter than a header', Buffer.alloc(20), '20'],
    ['no magic: one header', Buffer.alloc(200), '41'],
    ['stored: to the end of its payload', header(41, 10, 99, 0, 300), '51'],
    ['compressed: the compressed size counts', header(41, 10, 99, 1, 300), '140'],
    ['shorter than it says', header(41, 500, 0, 0, 100), '100'],
    ['reaching past the bound', header(900, 500, 0, 0, 1200), '1000'],
    ['a negative size: one header', header(41, -5, 0, 0, 300), '41'],
  ];
  for (const [what, input, want] of cases) {
    const res = spawnSync(process.execPath, ['-e', child], { input, encoding: 'utf8', timeout: 30000 });
    assert.equal(res.stdout, want, `${what}: ${res.stderr}`);
  }
  // A regular file gives its size in the message, as the parser's read does.
  const file = write('long.json', `{${' '.repeat(100)}`);
  const fd = fs.openSync(file, 'r');
  try {
    const res = spawnSync(process.execPath, ['-e', child], { stdio: [fd, 'pipe', 'pipe'], encoding: 'utf8' });
    assert.equal(res.stdout, '! I/O: file of 101 bytes exceeds the largest manifest (64 bytes)');
  } finally {
    fs.closeSync(fd);
  }
});

test('a manifest through standard input parses as the same file does', () => {
  const sample = fs.readFileSync(MANIFEST);
  const json = Buffer.from(writer.jsonManifest(model));
  const inputs = {
    sample,
    'sample and junk after it': Buffer.concat([sample, Buffer.alloc(5000, 7)]),
    'cut in the header': sample.subarray(0, 30),
    'cut after the header': sample.subarray(0, 41),
    'cut in the payload': sample.subarray(0, 100),
    'JSON': json,
    'JSON and junk after it': Buffer.concat([json, Buffer.from('xyz')]),
    zeros: Buffer.alloc(100),
    empty: Buffer.alloc(0),
  };
  const child = `
    const addon = require(${JSON.stringify(ROOT)});
    const { readManifestFd } = require(${JSON.stringify(path.join(ROOT, 'lib', 'stdin_read.js'))});
    const r = addon.parseManifestBuffer(readManifestFd(0));
    process.stdout.write(JSON.stringify(r instanceof Error ? { error: r.message } : r));`;
  for (const [what, bytes] of Object.entries(inputs)) {
    const file = write('through-stdin', bytes);
    const direct = addon.parseManifestSync(file);
    const want = JSON.stringify(direct instanceof Error ? { error: direct.message } : direct);
    const piped = spawnSync(process.execPath, ['-e', child], { input: bytes, encoding: 'utf8' });
    assert.equal(piped.stdout, want, `${what} through a pipe: ${piped.stderr}`);
    const fd = fs.openSync(file, 'r');
    try {
      const redirected = spawnSync(process.execPath, ['-e', child], { stdio: [fd, 'pipe', 'pipe'], encoding: 'utf8' });
      assert.equal(redirected.stdout, want, `${what} from the file: ${redirected.stderr}`);
    } finally {
      fs.closeSync(fd);
    }
  }
});

// ---- plan and diff --------------------------------------------------------------

// Sizes that round alike (12.2 KiB) but differ.
const A_SIZE = 12529;
const twoBuilds = (() => {
  const base = {
    chunkList: { chunks: [{ guid: guid(1), fileSize: 100 }, { guid: guid(2), fileSize: 200 }, { guid: guid(3), fileSize: 300 }] },
    fileList: {
      dataVersion: 0,
      files: [
        { filename: 'a.bin', sha: sha1('a'), parts: [{ guid: guid(1), size: A_SIZE }] },
        { filename: 'run', sha: sha1('r'), parts: [{ guid: guid(1), size: 4 }] },
        { filename: 'de.pak', sha: sha1('d'), installTags: ['de'], parts: [{ guid: guid(2), size: 9 }] },
      ],
    },
  };
  const next = structuredClone(base);
  next.fileList.files[1].flags = 4;
  next.fileList.files[0].parts = [{ guid: guid(1), size: A_SIZE }, { guid: guid(3), size: 3 }];
  return [write('one.manifest', writer.buildManifest(base)), write('two.manifest', writer.buildManifest(next)), base];
})();

test('plan: selection, chunks and sizes, in text and --json', () => {
  const [one] = twoBuilds;
  const res = cli(['plan', one, '--tag', 'de']);
  assert.equal(res.status, 0, res.stderr);
  assert.deepEqual(res.stdout.split('\n'), [
    'Files: 3 of 3 files, 12.2 KiB (12,542 bytes) installed',
    'Chunks: 2, download 300 B (300 bytes)',
    '',
  ]);
  // The plan as the API gives it: file and chunk records.
  const json = JSON.parse(cli(['plan', one, '--tag', 'fr', '--json']).stdout);
  assert.deepEqual(json, addon.planDownload(addon.parseManifestSync(one), { tags: ['fr'] }));
  assert.deepEqual(json.files.map((f) => f.filename), ['a.bin', 'run']);
  assert.equal(json.installSize, A_SIZE + 4);
  assert.equal(json.chunks[0].fileSize, '100');
  const fromJson = write('one.json', writer.jsonManifest(twoBuilds[2]));
  // Chunk lines: exact sizes from the binary encoding, assumed ones from JSON.
  assert.deepEqual(cli(['chunks', one]).stdout.trimEnd().split('\n').map((l) => l.split(/ {2,}/).slice(0, 2)), [
    [guid(1), '100 B'],
    [guid(2), '200 B'],
    [guid(3), '300 B'],
  ]);
  assert.match(cli(['chunks', fromJson]).stdout, /^[0-9a-f-]{36} {2}\(1 MiB assumed\) {2}[0-9a-f]{40} {2}group 0$/m);
  assert.match(cli(['plan', fromJson]).stdout, /^Chunks: 2, download 2\.0 MiB \(2,097,152 bytes\), assumed: the JSON encoding gives every chunk 1,048,576 bytes$/m);
  assert.deepEqual(JSON.parse(cli(['plan', one, '--include', '*.pak', '--exclude', 'de*', '--json']).stdout).files, []);
});

test('diff: what changed, --exit-code, and --json', () => {
  const [one, two] = twoBuilds;
  const res = cli(['diff', one, two]);
  assert.equal(res.status, 0, res.stderr);
  const lines = res.stdout.split('\n');
  assert.equal(lines[0], 'Files: 0 added, 0 removed, 2 changed, 1 unchanged');
  // A size change too small for the rounded form shows the bytes.
  assert.equal(lines[1], '  ~  12,529 B -> 12,532 B  a.bin  (size)');
  assert.match(lines[2], /^ {2}~ +4 B {2}run +\(flags 0x00 -> 0x04\)$/);
  assert.equal(lines[3], 'Chunks to download: 1 of 3 chunks used by NEW, 300 B (300 bytes)');

  assert.equal(cli(['diff', one, two, '--exit-code']).status, 1);
  assert.equal(cli(['diff', one, one, '--exit-code']).status, 0);
  assert.equal(cli(['diff', one, two, '--json', '--exit-code']).status, 1);
  const json = JSON.parse(cli(['diff', one, two, '--json']).stdout);
  assert.deepEqual(Object.keys(json), ['added', 'removed', 'changed', 'unchanged', 'chunkCount', 'downloadSize', 'downloadSizeExact', 'chunks', 'unknownChunks']);
  assert.deepEqual(json.changed.map((c) => [c.filename, c.changes, c.old.fileMetaFlags, c.new.fileMetaFlags]), [
    ['a.bin', ['fileSize'], 0, 0],
    ['run', ['fileMetaFlags'], 0, 4],
  ]);
  assert.deepEqual(json.chunks, [{ guid: guid(3), fileSize: '300' }]);
  // Tags select on both sides.
  assert.equal(JSON.parse(cli(['diff', one, two, '--json', '--tag', 'de']).stdout).unchanged, 1);
});

test('exit statuses a script can trust, and the loader\'s message in lines', () => {
  const [one, two] = twoBuilds;
  const dir = installTree({});
  const unreadable = path.join(tmp, 'no-such.manifest');
  const noAddon = { VORLEN_MANIFESTS_PARSER_ADDON: path.join(tmp, 'no-such-addon.node') };
  // verify and diff --exit-code answer a question: 2 when they cannot.
  const cases = [
    [['diff', one, one, '--exit-code'], {}, 0],
    [['diff', one, two, '--exit-code'], {}, 1],
    [['diff', unreadable, two, '--exit-code'], {}, 2],
    [['diff', one, two, '--exit-code'], noAddon, 2],
    [['diff', one, two, '--exit-code', '--include', '[z-a]'], {}, 2],
    [['verify', unreadable, dir], {}, 2],
    [['verify', one, path.join(tmp, 'nowhere')], {}, 2],
    [['verify', one, dir], noAddon, 2],
    [['verify', one, dir], {}, 1],
    // The other commands: 1 failed, 2 usage.
    [['diff', unreadable, two], {}, 1],
    [['info', unreadable], {}, 1],
    [['info', one], noAddon, 1],
    [['files', one, '--include', '[z-a]'], {}, 2],
    [['plan', one, '--exclude', ''], {}, 2],
  ];
  for (const [args, env, status] of cases) {
    const res = cli(args, { env });
    assert.equal(res.status, status, `${args.join(' ')} ${JSON.stringify(env)}: ${res.stderr}`);
  }
  // The loader's message line for line, its backslashes as they are (a Windows
  // path's separators; here also in a POSIX name) and only a control escaped.
  const loaderMessage = (env) => {
    try {
      require(path.join(ROOT, 'lib', 'load.js')).loadAddon(ROOT, env);
    } catch (err) {
      return err.message;
    }
    return assert.fail('the loader loaded a file that does not exist');
  };
  for (const [name, shown] of [['no\\such-addon.node', (m) => m], ['no\u001bsuch-addon.node', (m) => m.replace('\u001b', '\\x1b')]]) {
    const env = { VORLEN_MANIFESTS_PARSER_ADDON: path.join(tmp, name) };
    const res = cli(['info', one], { env });
    const lines = res.stderr.trimEnd().split('\n');
    assert.match(lines[0], /^vorlen-manifest: vorlen-manifests-parser: could not load the add-on for /);
    assert.equal(lines[1], 'Tried:');
    assert.ok(lines.length > 4);
    assert.equal(res.stderr, `vorlen-manifest: ${shown(loaderMessage(env))}\n`);
  }
  assert.match(cli(['files', one, '--include', '[z-a]']).stderr, /^vorlen-manifest: files: --include: glob pattern "\[z-a\]" has a range out of order\n/);
});

test('every command that selects files takes --tag, --include and --exclude, and warns of what selects nothing', () => {
  const [one, two] = twoBuilds;
  const names = (stdout) => JSON.parse(stdout).files.map((f) => f.filename);
  // [extra arguments, files selected, warnings]
  const cases = [
    [['--include', '*.bin'], ['a.bin'], []],
    [['--glob', '*.bin', '--include', 'run'], ['a.bin', 'run'], []],
    [['--exclude', '*.pak', '--tag', 'de'], ['a.bin', 'run'], []],
    [['--tag', 'nosuchtag'], ['a.bin', 'run'], ['no file has the install tag "nosuchtag"']],
    [['--include', '*.txt', '--exclude', 'x\u2060y'], [], ['--include "*.txt" matches no file', '--exclude "x\\u{2060}y" matches no file']],
  ];
  for (const [extra, want, warnings] of cases) {
    const stderr = warnings.map((w) => `vorlen-manifest: warning: ${w}\n`).join('');
    const plan = cli(['plan', one, '--json', ...extra]);
    assert.deepEqual([names(plan.stdout), plan.stderr, plan.status], [want, stderr, 0], `plan ${extra.join(' ')}`);
    const files = cli(['files', one, '--json', ...extra]);
    assert.deepEqual([JSON.parse(files.stdout).map((f) => f.filename), files.stderr], [want, stderr], `files ${extra.join(' ')}`);
    const diff = cli(['diff', two, one, '--json', ...extra]);
    const d = JSON.parse(diff.stdout);
    assert.deepEqual([d.changed.map((c) => c.filename).concat(Array(d.unchanged).fill('=')).length, diff.stderr], [want.length, stderr], `diff ${extra.join(' ')}`);
  }
  // verify hands the selection to the API under its own names.
  const seen = path.join(tmp, 'seen-options.json');
  const spy = path.join(tmp, 'verify-spy.js');
  fs.writeFileSync(
    spy,
    `const index = require.resolve(${JSON.stringify(ROOT)});
    const addon = require(index);
    require.cache[index].exports = Object.create(addon, { verifyInstall: { value: async (m, dir, options) => {
      require('node:fs').writeFileSync(${JSON.stringify(seen)}, JSON.stringify(options));
      return addon.verifyInstall(m, dir, { extra: options.extra, signal: options.signal });
    } } });`,
  );
  const res = spawnSync(process.execPath, ['--require', spy, CLI, 'verify', one, installTree({}), '--tag', 'de', '--include', '*.bin', '--glob', 'run', '--exclude', 'x'], { encoding: 'utf8' });
  assert.equal(res.status, 1, res.stderr);
  assert.deepEqual(JSON.parse(fs.readFileSync(seen, 'utf8')), { tags: ['de'], include: ['*.bin', 'run'], exclude: ['x'], extra: false, signal: {} });
});

test('options are read the same on every Node release', () => {
  const [one] = twoBuilds;
  // [words after "files", status, stdout or stderr pattern]
  const cases = [
    [[one, '--include', '*.bin', '--ndjson'], 0, /^\{"filename":"a\.bin"/],
    [[one, '--include=run', '--ndjson'], 0, /^\{"filename":"run"/],
    [['--include', 'run', one, '--ndjson'], 0, /^\{"filename":"run"/],
    [[one, '--include=-x', '--ndjson'], 0, /^$/],
    [[one, '--color', 'never', '--tag=de', '--ndjson'], 0, /"de\.pak"/],
    [['--', one], 0, /a\.bin/],
    [[one, '--include'], 2, /^vorlen-manifest: files: --include needs a value \(write --include=VALUE for one that starts with "-"\)\n/],
    [[one, '--include', '--ndjson'], 2, /--include needs a value/],
    [[one, '--ndjson=yes'], 2, /^vorlen-manifest: files: --ndjson takes no value\n/],
    [[one, '-x'], 2, /^vorlen-manifest: unknown option "-x" for files\n/],
    [[one, '--constructor'], 2, /unknown option "--constructor"/],
    [[one, '--', '--ndjson'], 2, /files: too many arguments/],
  ];
  for (const [words, status, pattern] of cases) {
    const res = cli(['files', ...words]);
    assert.equal(res.status, status, `${words.join(' ')}: ${res.stderr}`);
    assert.match(status === 0 ? res.stdout : res.stderr, pattern, words.join(' '));
  }
});

// ---- verify ---------------------------------------------------------------------

function installTree(files) {
  const dir = fs.mkdtempSync(path.join(tmp, 'install-'));
  for (const [name, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), bytes);
  }
  return dir;
}

// Windows file names cannot hold the control characters of the third name.
test('verify: exit 0 intact, 1 damaged, 2 usage; --json is the report', { skip: posixOnly('control characters in file names') }, () => {
  const names = ['Bin/game', 'Data/a.pak', 'evil\u001b[2J\nname'];
  const m = write(
    'verify.manifest',
    writer.buildManifest({
      chunkList: { chunks: [{ guid: guid(1) }] },
      fileList: { dataVersion: 0, files: names.map((filename) => ({ filename, sha: sha1(content), parts: [{ guid: guid(1), size: content.length }] })) },
    }),
  );
  const intact = installTree(Object.fromEntries(names.map((n) => [n, content])));
  const ok = cli(['verify', m, intact]);
  assert.equal(ok.status, 0, ok.stderr);
  assert.equal(ok.stdout, `Intact: 3 files, 30 B read\n`);

  const damaged = installTree({ 'Bin/game': content, 'Data/a.pak': 'file BODY\n', stray: 'x' });
  const bad = cli(['verify', m, damaged, '--extra']);
  assert.equal(bad.status, 1, bad.stderr);
  assert.ok(!CONTROL.test(bad.stdout), JSON.stringify(bad.stdout));
  const lines = bad.stdout.trimEnd().split('\n');
  assert.match(lines[0], /^ {2}wrong SHA-1 {2}Data\/a\.pak {7,}[0-9a-f]{40}, expected [0-9a-f]{40}$/);
  assert.match(lines[1], /^ {2}missing {6}evil\\x1b\[2J\\nname$/);
  assert.equal(lines[2], '  extra  stray');
  assert.equal(lines[3], 'Damaged: 1 missing, 1 wrong SHA-1; 1 of 3 files, 20 B read intact');

  // The manifest from standard input.
  const piped = spawnSync(process.execPath, [CLI, 'verify', '-', intact], { input: fs.readFileSync(m), encoding: 'utf8' });
  assert.equal(piped.status, 0, piped.stderr);
  assert.equal(piped.stdout, ok.stdout);
  const json = JSON.parse(cli(['verify', m, damaged, '--json']).stdout);
  assert.deepEqual(json.files.map((f) => [f.filename, f.status]), [
    ['Bin/game', 'ok'],
    ['Data/a.pak', 'wrong-sha1'],
    [names[2], 'missing'],
  ]);
  assert.equal(json.ok, false);

  for (const args of [['verify', m], ['verify', m, intact, '--concurrency', '0'], ['verify', m, intact, '--concurrency']]) {
    assert.equal(cli(args).status, 2, args.join(' '));
  }
  const noDir = cli(['verify', m, path.join(tmp, 'nowhere')]);
  assert.equal(noDir.status, 2);
  assert.match(noDir.stderr, /: I\/O: cannot open the folder: /);
});

test('verify: --include/--exclude select, a selection that matches nothing warns, --extra leaves out unselected files', () => {
  const names = ['a.pak', 'b.txt', 'lang/de.pak'];
  const m = write(
    'verify-select.manifest',
    writer.buildManifest({
      chunkList: { chunks: [{ guid: guid(1) }] },
      fileList: {
        files: names.map((filename, i) => ({
          filename,
          sha: sha1(content),
          installTags: i === 2 ? ['lang-de'] : [],
          parts: [{ guid: guid(1), size: content.length }],
        })),
      },
    }),
  );
  const dir = installTree({ 'a.pak': content, 'b.txt': content, 'lang/de.pak': content, stray: 'x' });
  const r = cli(['verify', m, dir, '--include', '*.pak', '--exclude', '*.none', '--tag', 'nosuchtag', '--extra']);
  assert.equal(r.status, 0, r.stderr);
  assert.deepEqual(r.stdout.trimEnd().split('\n'), [
    '  extra  stray',
    'Intact: 1 file, 10 B read',
    '1 name under the folder not in the manifest',
  ]);
  assert.deepEqual(r.stderr.trimEnd().split('\n'), [
    'vorlen-manifest: warning: no file has the install tag "nosuchtag"',
    'vorlen-manifest: warning: --exclude "*.none" matches no file',
  ]);
});

test('verify draws a progress bar when standard error is a terminal', (t) => {
  if (spawnSync('script', ['--version'], { encoding: 'utf8' }).status !== 0) return t.skip('no script(1)');
  const big = Buffer.alloc(256 << 20, 3);
  const m = write(
    'bar.manifest',
    writer.buildManifest({
      chunkList: { chunks: [{ guid: guid(1) }] },
      fileList: { dataVersion: 0, files: [{ filename: 'big', sha: sha1(big), parts: [{ guid: guid(1), size: big.length }] }] },
    }),
  );
  const dir = installTree({ big });
  const res = spawnSync('script', ['-qc', `'${process.execPath}' '${CLI}' verify --concurrency 1 '${m}' '${dir}'`, '/dev/null'], {
    encoding: 'utf8',
  });
  assert.equal(res.status, 0, res.stdout);
  assert.match(res.stdout, /\r\[#*-*\] [01]\/1 files {2}[\d.]+ [KMG]?i?B\/256\.0 MiB {2}[\d.]+ [KMG]?i?B\/s {2}/);
  assert.match(res.stdout, /Intact: 1 file, 256\.0 MiB read/);
});

// ---- the rest of the tool ---------------------------------------------------------

test('--version, help COMMAND and every command in --help', () => {
  const version = cli(['--version']);
  const build = require('../..').loadedBuild;
  const name = build.kind === 'wasm' ? 'WebAssembly build' : `native add-on, ${build.what}`;
  assert.equal(version.stdout, `${require('../../package.json').version} (${name})\n`);
  const help = cli(['--help']).stdout;
  for (const name of ['info', 'files', 'json', 'chunks', 'plan', 'diff', 'verify']) {
    assert.match(help, new RegExp(`^  ${name} `, 'm'));
    const one = cli(['help', name]);
    assert.equal(one.status, 0);
    assert.ok(one.stdout.startsWith(`Usage: vorlen-manifest ${name} `), one.stdout);
  }
});

test('json prints a manifest whose text is too large for one string', async () => {
  // 520 names of 1 MiB: more than a V8 string can hold once written out.
  const name = 'n'.repeat(1 << 20);
  const files = Array.from({ length: 520 }, (_, i) => ({ filename: `${name}${i}` }));
  const file = write('huge-names.manifest', writer.buildManifest({ fileList: { dataVersion: 0, files }, container: { level: 1 } }));
  const child = spawn(process.execPath, [CLI, 'json', file], { stdio: ['ignore', 'pipe', 'pipe'] });
  let bytes = 0;
  let head = '';
  let tail = '';
  let stderr = '';
  child.stdout.on('data', (b) => {
    bytes += b.length;
    if (head.length < 64) head += b.subarray(0, 64).toString();
    tail = (tail + b.subarray(-64).toString()).slice(-64);
  });
  child.stderr.on('data', (b) => {
    stderr += b;
  });
  const status = await new Promise((resolve) => child.on('close', resolve));
  assert.equal(status, 0, stderr);
  assert.ok(bytes > 2 ** 29, `${bytes} bytes`);
  assert.ok(head.startsWith('{\n  "header": {'), head);
  assert.ok(tail.endsWith('\n    ]\n  }\n}\n'), JSON.stringify(tail));
});
