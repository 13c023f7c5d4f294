'use strict';

// The package around the add-on: the command-line tool, the ES module entry,
// the type declarations and the loader's failure message.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const ROOT = path.resolve(__dirname, '..', '..');
const CLI = path.join(ROOT, 'bin', 'vorlen-manifest.js');
const addon = require(ROOT);
const writer = require('../support/writer.js');
const { PLATFORMS, platformsFor, packageName } = require('../../lib/platforms.js');
const { printable } = require('../../lib/terminal_text.js');
const { posixOnly } = require('../support/platform.js');
const { humanSize, groupDigits } = require(CLI);

// A shell starts the host as it is named, without the translation Deno
// applies to a child started as Node; Deno then needs its permissions
// (without them it asks on a terminal and waits).
const HOST_COMMAND = typeof globalThis.Deno !== 'undefined' ? `'${process.execPath}' run -A` : `'${process.execPath}'`;

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-package-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

function write(name, bytes) {
  const file = path.join(tmp, name);
  fs.writeFileSync(file, bytes);
  return file;
}

function cli(args, env = {}) {
  const res = spawnSync(process.execPath, [CLI, ...args], {
    encoding: 'utf8',
    // An undefined value leaves the variable out.
    env: Object.fromEntries(Object.entries({ ...process.env, ...env }).filter(([, v]) => v !== undefined)),
    maxBuffer: 64 << 20,
  });
  assert.equal(res.error, undefined);
  return res;
}

// ---- fixtures: two builds of one application -------------------------------

const guid = (n) => `${n.toString(16).padStart(8, '0')}-0000-4000-8000-00000000000${n % 10}`;
const sha = (n) => n.toString(16).padStart(2, '0').repeat(20);
const [A, B, C, D, E, F] = [1, 2, 3, 4, 5, 6].map(guid);
// Above 2^53: a total summed as Number would be off.
const HUGE = 9007199254740993n;

const meta = {
  dataVersion: 1,
  appId: 4412,
  appName: 'Harbor',
  buildVersion: '2.4.1-r5521',
  launchExe: 'bin/harbor',
  launchCommand: '--safe-mode',
  buildId: 'Qx7-build',
};

const oldModel = {
  meta,
  chunkList: {
    chunks: [
      { guid: A, fileSize: 100 },
      { guid: B, fileSize: 200 },
      { guid: C, fileSize: 400 },
    ],
  },
  fileList: {
    dataVersion: 0,
    files: [
      { filename: 'keep.txt', sha: sha(1), parts: [{ guid: A, size: 10 }] },
      { filename: 'content.dat', sha: sha(2), parts: [{ guid: B, size: 50 }] },
      { filename: 'grows.dat', sha: sha(3), parts: [{ guid: B, offset: 50, size: 50 }] },
      { filename: 'gone.bin', sha: sha(4), flags: 4, parts: [{ guid: C, size: 3000 }] },
    ],
  },
};

const newModel = {
  meta: { ...meta, buildVersion: '2.5.0-r5600' },
  chunkList: {
    chunks: [
      { guid: A, fileSize: 100 },
      { guid: B, fileSize: 200 },
      { guid: D, fileSize: 8000 },
      { guid: E, fileSize: HUGE },
      // Listed but used by no file: nothing to download.
      { guid: F, fileSize: 77 },
    ],
  },
  fileList: {
    dataVersion: 0,
    files: [
      { filename: 'keep.txt', sha: sha(1), parts: [{ guid: A, size: 10 }] },
      { filename: 'content.dat', sha: sha(9), parts: [{ guid: B, size: 50 }] },
      { filename: 'grows.dat', sha: sha(3), parts: [{ guid: B, offset: 50, size: 60 }] },
      {
        filename: 'paks/added.pak',
        sha: sha(5),
        installTags: ['hd', 'de-DE'],
        parts: [
          { guid: D, size: 1536 },
          { guid: E, size: 1048576 },
        ],
      },
      { filename: 'link', symlinkTarget: 'keep.txt', sha: sha(6), parts: [] },
    ],
  },
};

const OLD = write('old.manifest', writer.buildManifest(oldModel));
const NEW = write('new.manifest', writer.buildManifest(newModel));
const DAMAGED = write('damaged.manifest', (() => {
  const bytes = writer.buildManifest(oldModel);
  bytes[0] ^= 0xff;
  return bytes;
})());
const MISSING = path.join(tmp, 'does-not-exist.manifest');

// ---- the tool ---------------------------------------------------------------

test('info summarises the build', () => {
  const res = cli(['info', NEW]);
  assert.equal(res.status, 0, res.stderr);
  assert.equal(res.stderr, '');
  const lines = res.stdout.split('\n');
  const field = (label) => {
    const line = lines.find((l) => l.startsWith(`${label} `));
    assert.ok(line, `no "${label}" line in:\n${res.stdout}`);
    return line.slice(label.length).trim();
  };
  assert.equal(field('Application'), 'Harbor (app id 4412)');
  assert.equal(field('Build version'), '2.5.0-r5600');
  assert.equal(field('Build id'), 'Qx7-build');
  assert.equal(field('Launch'), 'bin/harbor --safe-mode');
  assert.equal(field('Manifest'), 'binary, version 21, compressed');
  assert.equal(field('Files'), '5');
  assert.equal(field('Chunks'), '5');
  assert.equal(field('Chunk parts'), '5');
  // 10 + 50 + 60 + 1536 + 1048576
  assert.equal(field('Total size'), '1.0 MiB (1,050,232 bytes)');
  // Every value starts in one column.
  const block = lines.slice(0, lines.indexOf(''));
  assert.equal(new Set(block.map((l) => l.search(/(?<= {2})\S/))).size, 1, res.stdout);

  const listed = lines.slice(lines.indexOf('Files by size') + 1).filter(Boolean);
  assert.deepEqual(listed, [
    '  1.0 MiB  paks/added.pak',
    '     60 B  grows.dat',
    '     50 B  content.dat',
    '     10 B  keep.txt',
    '      0 B  link -> keep.txt',
  ]);
});

test('info without metadata, and a JSON manifest', () => {
  // A length prefix beyond the section: the metadata fails, the rest parses.
  const broken = { ...meta, appName: { len: 5000, bytes: Buffer.from('Harbor') } };
  const noMeta = write('nometa.manifest', writer.buildManifest({ ...oldModel, meta: broken }));
  assert.equal('meta' in addon.parseManifestSync(noMeta), false);
  const res = cli(['info', noMeta]);
  assert.equal(res.status, 0, res.stderr);
  assert.match(res.stdout, /^Application +\(no metadata in this manifest\)$/m);
  assert.match(res.stdout, /^Files +4$/m);

  const json = write('old.json', writer.jsonManifest(oldModel));
  const fromJson = cli(['info', json]);
  assert.equal(fromJson.status, 0, fromJson.stderr);
  assert.match(fromJson.stdout, /^Manifest +JSON, version 21$/m);
  assert.match(fromJson.stdout, /^Application +Harbor \(app id 4412\)$/m);
});

test('files lists size, flags, name and install tags, aligned', () => {
  const res = cli(['files', NEW]);
  assert.equal(res.status, 0, res.stderr);
  assert.deepEqual(res.stdout.split('\n'), [
    '   10 B  0x00  keep.txt',
    '   50 B  0x00  content.dat',
    '   60 B  0x00  grows.dat',
    '1.0 MiB  0x00  paks/added.pak    [hd, de-DE]',
    '    0 B  0x00  link -> keep.txt',
    '',
  ]);
  const old = cli(['files', OLD]);
  assert.match(old.stdout, /^2\.9 KiB {2}0x04 {2}gone\.bin$/m);
});

test('files --ndjson prints each file record, without parts, one per line; --json one array of them', () => {
  const res = cli(['files', NEW, '--ndjson']);
  assert.equal(res.status, 0, res.stderr);
  const lines = res.stdout.trimEnd().split('\n');
  const files = addon.parseManifestSync(NEW).fileList.fileManifestList;
  assert.equal(lines.length, files.length);
  lines.forEach((line, i) => {
    const { chunkParts, ...rest } = files[i];
    const parsed = JSON.parse(line);
    assert.deepEqual(parsed, { ...rest, partCount: chunkParts.length });
    assert.deepEqual(Object.keys(parsed), [...Object.keys(rest), 'partCount']);
  });
  const json = cli(['files', NEW, '--json']);
  assert.equal(json.status, 0, json.stderr);
  assert.deepEqual(JSON.parse(json.stdout), lines.map((l) => JSON.parse(l)));
  assert.equal(cli(['files', NEW, '--json', '--ndjson']).status, 2);
});

test('json prints the whole result', () => {
  const res = cli(['json', NEW]);
  assert.equal(res.status, 0, res.stderr);
  const printed = JSON.parse(res.stdout);
  const parsed = addon.parseManifestSync(NEW);
  assert.deepEqual(printed, parsed);
  assert.deepEqual(Object.keys(printed), ['header', 'meta', 'chunkList', 'fileList']);
  assert.equal(typeof printed.fileList.fileManifestList[0].fileSize, 'number');
  assert.equal(printed.chunkList.elements[3].fileSize, String(HUGE));
  assert.deepEqual(Object.keys(printed.chunkList.chunkLookup).sort(), [A, B, D, E, F].sort());
});

test('diff: files added, removed and changed, and the chunks to download', () => {
  const res = cli(['diff', OLD, NEW]);
  assert.equal(res.status, 0, res.stderr);
  assert.deepEqual(res.stdout.split('\n'), [
    'Files: 2 added, 1 removed, 2 changed, 1 unchanged',
    '  +           0 B  link -> keep.txt',
    '  +       1.0 MiB  paks/added.pak',
    '  -       2.9 KiB  gone.bin',
    '  ~          50 B  content.dat       (SHA-1)',
    '  ~  50 B -> 60 B  grows.dat         (size)',
    // D and E are new; F is listed but unused; A and B were there before.
    'Chunks to download: 2 of 4 chunks used by NEW, 8.0 PiB (9,007,199,254,748,993 bytes)',
    '',
  ]);

  const same = cli(['diff', NEW, NEW]);
  assert.equal(same.status, 0, same.stderr);
  assert.equal(
    same.stdout,
    'Files: 0 added, 0 removed, 0 changed, 5 unchanged\n' +
      'Chunks to download: 0 of 4 chunks used by NEW, 0 B (0 bytes)\n',
  );
});

test('diff of JSON manifests counts every chunk as 1048576 bytes', () => {
  const oldJson = write('old-route.json', writer.jsonManifest(oldModel));
  const newJson = write('new-route.json', writer.jsonManifest(newModel));
  const res = cli(['diff', oldJson, newJson]);
  assert.equal(res.status, 0, res.stderr);
  assert.match(res.stdout, /^Files: 2 added, 1 removed, 2 changed, 1 unchanged$/m);
  // That encoding has no chunk sizes: the total says it is assumed.
  assert.match(
    res.stdout,
    /^Chunks to download: 2 of 4 chunks used by NEW, 2\.0 MiB \(2,097,152 bytes\), assumed: the JSON encoding gives every chunk 1,048,576 bytes$/m,
  );
});

test('a manifest that fails to parse: message on stderr, exit 1', () => {
  const cases = [
    [['info', DAMAGED], DAMAGED, 'invalid data: invalid manifest magic number'],
    [['files', DAMAGED, '--json'], DAMAGED, 'invalid data: invalid manifest magic number'],
    [['json', DAMAGED], DAMAGED, 'invalid data: invalid manifest magic number'],
    [['diff', OLD, DAMAGED], DAMAGED, 'invalid data: invalid manifest magic number'],
    [['diff', DAMAGED, NEW], DAMAGED, 'invalid data: invalid manifest magic number'],
  ];
  for (const [args, file, message] of cases) {
    const res = cli(args);
    assert.equal(res.status, 1, args.join(' '));
    assert.equal(res.stdout, '', args.join(' '));
    assert.equal(res.stderr, `vorlen-manifest: ${printable(file)}: ${message}\n`, args.join(' '));
  }
  const missing = cli(['info', MISSING]);
  assert.equal(missing.status, 1);
  assert.match(missing.stderr, new RegExp(`^vorlen-manifest: ${printable(MISSING).replace(/[.\\]/g, '\\$&')}: I/O: .+\\n$`));
});

test('usage errors exit 2 with the usage on stderr', () => {
  const cases = [
    [[], /no command given/, 'Usage: vorlen-manifest <command>'],
    [['inspect', OLD], /unknown command "inspect"/, 'Usage: vorlen-manifest <command>'],
    [['info'], /info: missing FILE/, 'Usage: vorlen-manifest info FILE'],
    [['info', OLD, NEW], /info: too many arguments/, 'Usage: vorlen-manifest info FILE'],
    [['json', '--json', OLD], /unknown option "--json" for json/, 'Usage: vorlen-manifest json FILE'],
    [['files', OLD, '--yaml'], /unknown option "--yaml" for files/, 'Usage: vorlen-manifest files FILE [--json]'],
    [['diff', OLD], /diff: missing NEW/, 'Usage: vorlen-manifest diff OLD NEW'],
    [['diff'], /diff: missing OLD and NEW/, 'Usage: vorlen-manifest diff OLD NEW'],
    [['help', 'nope'], /unknown command "nope"/, 'Usage: vorlen-manifest <command>'],
  ];
  for (const [args, message, usage] of cases) {
    const res = cli(args);
    assert.equal(res.status, 2, args.join(' '));
    assert.equal(res.stdout, '', args.join(' '));
    assert.match(res.stderr, message, args.join(' '));
    assert.ok(res.stderr.includes(usage), `${args.join(' ')}:\n${res.stderr}`);
  }
});

test('--help for the tool and for each command', () => {
  const main = cli(['--help']);
  assert.equal(main.status, 0);
  const usages = {
    info: 'Usage: vorlen-manifest info FILE [--json]\n',
    files: 'Usage: vorlen-manifest files FILE [--json] [--ndjson] [--tag TAG]... [--include GLOB]... [--exclude GLOB]...\n',
    json: 'Usage: vorlen-manifest json FILE\n',
    chunks: 'Usage: vorlen-manifest chunks FILE [--json] [--ndjson]\n',
    plan: 'Usage: vorlen-manifest plan FILE [--json] [--tag TAG]... [--include GLOB]... [--exclude GLOB]...\n',
    diff: 'Usage: vorlen-manifest diff OLD NEW [--json] [--tag TAG]... [--include GLOB]... [--exclude GLOB]... [--exit-code]\n',
    verify: 'Usage: vorlen-manifest verify MANIFEST DIR [--json] [--tag TAG]... [--include GLOB]... [--exclude GLOB]... [--extra] [--concurrency N]\n',
  };
  // Every command is in the tool's help, with its arguments and options.
  for (const usage of Object.values(usages)) {
    assert.ok(main.stdout.includes(`  ${usage.slice('Usage: vorlen-manifest '.length)}`), main.stdout);
  }
  for (const [name, usage] of Object.entries(usages)) {
    for (const args of [[name, '--help'], [name, '-h'], ['help', name], [name, OLD, '--bogus', '--help']]) {
      const res = cli(args);
      assert.equal(res.status, 0, args.join(' '));
      assert.ok(res.stdout.startsWith(usage), `${args.join(' ')}:\n${res.stdout}`);
      assert.equal(res.stderr, '');
    }
  }
  // After "--" a word is a file name, not an option.
  const dashed = cli(['info', '--', '--help']);
  assert.equal(dashed.status, 1);
  assert.match(dashed.stderr, /^vorlen-manifest: --help: I\/O: /);
});

test('no colour when stdout is not a terminal, unless forced', () => {
  const cases = [
    [[], {}, false],
    [[], { FORCE_COLOR: '1' }, true],
    [[], { FORCE_COLOR: '0' }, false],
    [['--color=always'], {}, true],
    [['--color=always'], { NO_COLOR: '1' }, true],
    [['--color=never'], { FORCE_COLOR: '1' }, false],
    [['--color', 'auto'], { FORCE_COLOR: '' }, true],
  ];
  for (const [flags, env, coloured] of cases) {
    for (const args of [['info', NEW], ['diff', OLD, NEW], ['files', NEW]]) {
      const res = cli([...args, ...flags], { TERM: 'xterm-256color', FORCE_COLOR: undefined, NO_COLOR: undefined, ...env });
      assert.equal(res.status, 0, res.stderr);
      assert.equal(res.stdout.includes('\u001b['), coloured, `${args.join(' ')} ${flags.join(' ')} ${JSON.stringify(env)}`);
    }
  }
  const bad = cli(['info', NEW, '--color=sometimes']);
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /--color takes auto, always or never/);
});

test('colour on a terminal, unless NO_COLOR is set', (t) => {
  // util-linux `script` gives the tool a terminal for its stdout.
  if (spawnSync('script', ['--version'], { encoding: 'utf8' }).status !== 0) return t.skip('no script(1)');
  const onTerminal = (env) =>
    spawnSync('script', ['-qc', `${HOST_COMMAND} '${CLI}' diff '${OLD}' '${NEW}'`, '/dev/null'], {
      encoding: 'utf8',
      env: { ...process.env, ...env },
    });
  const coloured = onTerminal({ NO_COLOR: '' });
  assert.equal(coloured.status, 0, coloured.stderr);
  assert.ok(coloured.stdout.includes('\u001b[32m+\u001b[0m'), JSON.stringify(coloured.stdout));
  const plain = onTerminal({ NO_COLOR: '1' });
  assert.equal(plain.status, 0, plain.stderr);
  assert.ok(plain.stdout.includes('Files: 2 added'));
  assert.ok(!plain.stdout.includes('\u001b['), JSON.stringify(plain.stdout));
});

test('human sizes and digit groups', () => {
  const sizes = [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KiB'],
    [1536, '1.5 KiB'],
    // 1023.99 KiB would round to "1024.0 KiB": the next unit reads better.
    [1048575, '1.0 MiB'],
    [5 * 2 ** 30, '5.0 GiB'],
    [2n ** 64n - 1n, '16.0 EiB'],
  ];
  for (const [value, text] of sizes) assert.equal(humanSize(value), text, String(value));
  const groups = [
    [0, '0'],
    [999, '999'],
    [1000, '1,000'],
    [1234567n, '1,234,567'],
    [-1234, '-1,234'],
  ];
  for (const [value, text] of groups) assert.equal(groupDigits(value), text, String(value));
});

// ---- module entries -------------------------------------------------------------

// An ES module script in a file inside the package (so its own name resolves
// from there), rather than `--input-type=module -e`, which Deno runs as
// CommonJS.
fs.mkdirSync(path.join(ROOT, 'build'), { recursive: true });
const moduleDir = fs.mkdtempSync(path.join(ROOT, 'build', 'esm-'));
test.after(() => fs.rmSync(moduleDir, { recursive: true, force: true }));
function moduleScript(name, text) {
  const file = path.join(moduleDir, name);
  fs.writeFileSync(file, text);
  return file;
}

test('the ES module entry re-exports the CommonJS functions under their names, and the module as default', () => {
  const script = `
    import * as ns from ${JSON.stringify(pathToFileURL(path.join(ROOT, 'index.mjs')).href)};
    import m from ${JSON.stringify(pathToFileURL(path.join(ROOT, 'index.mjs')).href)};
    import { createRequire } from 'node:module';
    const cjs = createRequire(${JSON.stringify(path.join(ROOT, 'package.json'))})(${JSON.stringify(ROOT)});
    const same = Object.keys(ns).every((k) => k === 'default' || ns[k] === cjs[k]);
    const r = ns.parseManifestSync(${JSON.stringify(NEW)});
    console.log(JSON.stringify({ keys: Object.keys(ns), cjs: Object.keys(cjs), same, defaultIsCjs: m === cjs, files: r.fileList.count }));
  `;
  const res = spawnSync(process.execPath, [moduleScript('entries.mjs', script)], { encoding: 'utf8' });
  assert.equal(res.status, 0, res.stderr);
  const seen = JSON.parse(res.stdout);
  // A namespace lists its names sorted: the default (the CommonJS object), the
  // three parse functions, the install tools and which build loaded, which the
  // CommonJS object carries as non-enumerable properties (its own keys stay
  // the add-on's).
  assert.deepEqual(seen.keys, [
    'ManifestView',
    'default',
    'diffManifests',
    'loadedBuild',
    'openManifest',
    'openManifestSync',
    'parseManifestAsync',
    'parseManifestBuffer',
    'parseManifestSync',
    'planDownload',
    'verifyInstall',
  ]);
  assert.deepEqual(seen.cjs, ['parseManifestSync', 'parseManifestAsync', 'parseManifestBuffer']);
  assert.equal(seen.same, true);
  assert.equal(seen.defaultIsCjs, true);
  assert.equal(seen.files, 5);
});

test('the package name resolves for import and require through its exports map', () => {
  const pkg = require(path.join(ROOT, 'package.json'));
  assert.ok(pkg.exports && pkg.exports['.'], 'package.json has no exports map');
  const conditions = pkg.exports['.'];
  assert.deepEqual(Object.keys(conditions.import)[0], 'types');
  assert.deepEqual(Object.keys(conditions.require)[0], 'types');
  // A package can import itself by name from inside its own folder.
  const script = `import { parseManifestSync } from ${JSON.stringify(pkg.name)};
    const r = parseManifestSync(${JSON.stringify(NEW)}); console.log(r.fileList.count);`;
  const esm = spawnSync(process.execPath, [moduleScript('by-name.mjs', script)], { cwd: ROOT, encoding: 'utf8' });
  assert.equal(esm.status, 0, esm.stderr);
  assert.equal(esm.stdout.trim(), '5');
  const cjs = spawnSync(process.execPath, ['-e', `console.log(Object.keys(require(${JSON.stringify(pkg.name)})).join())`], {
    cwd: ROOT,
    encoding: 'utf8',
  });
  assert.equal(cjs.status, 0, cjs.stderr);
  assert.equal(cjs.stdout.trim(), Object.keys(addon).join());
});

// TypeScript 7's compiler is a native program in a package per platform; a
// checkout installed on another system has only that system's.
const tscNative = `@typescript/typescript-${process.platform}-${process.arch}`;
const tscSkip = process.platform === 'win32' && !fs.existsSync(path.join(ROOT, 'node_modules', tscNative)) && `${tscNative} not installed`;
test('the type declarations compile against their usage files, with and without the host library', { skip: tscSkip }, () => {
  // The compiler's own script, run by this Node: the .bin shim is a shell
  // script on POSIX systems and a .cmd file on Windows.
  // The compiler's own module rather than its extensionless launcher, which
  // Node 18.0 cannot load.
  const tsc = path.join(ROOT, 'node_modules', 'typescript', 'lib', 'tsc.js');
  assert.ok(fs.existsSync(tsc), 'typescript is not installed (run npm ci): the declarations go unchecked');
  // test/types/standalone has only the ES library: no Node.js or DOM types.
  for (const project of ['types', path.join('types', 'standalone')]) {
    const res = spawnSync(process.execPath, [tsc, '-p', path.join(ROOT, 'test', project)], { cwd: ROOT, encoding: 'utf8' });
    assert.equal(res.status, 0, `${project}: ${res.stdout}${res.stderr}`);
  }
});

test('the keys the declarations require are on every result, of either encoding', () => {
  const bare = {};
  // A length prefix beyond the section: the metadata fails, the rest parses.
  const noMeta = { ...oldModel, meta: { ...meta, appName: { len: 5000, bytes: Buffer.from('Harbor') } } };
  const cases = [
    ['binary, empty', writer.buildManifest(bare), ['header', 'meta', 'chunkList', 'fileList']],
    ['binary, metadata damaged', writer.buildManifest(noMeta), ['header', 'chunkList', 'fileList']],
    ['binary, two builds', fs.readFileSync(NEW), ['header', 'meta', 'chunkList', 'fileList']],
    ['JSON, empty', writer.jsonManifest(bare), ['header', 'meta', 'chunkList', 'fileList']],
    ['JSON, a build', writer.jsonManifest(newModel), ['header', 'meta', 'chunkList', 'fileList']],
  ];
  for (const [what, bytes, keys] of cases) {
    const r = addon.parseManifestBuffer(bytes);
    assert.ok(!(r instanceof Error), `${what}: ${r.message}`);
    assert.deepEqual(Object.keys(r), keys, what);
    assert.ok(Array.isArray(r.chunkList.elements) && Array.isArray(r.fileList.fileManifestList), what);
  }
});

// ---- the loader -------------------------------------------------------------------

// A package folder holding a copy of lib/ and whatever else a case needs.
function loaderFixture(name) {
  const dir = fs.mkdtempSync(path.join(tmp, `${name}-`));
  fs.cpSync(path.join(ROOT, 'lib'), path.join(dir, 'lib'), { recursive: true });
  return { dir, load: require(path.join(dir, 'lib', 'load.js')) };
}
const BUILT = path.join(ROOT, 'build', 'Release', 'vorlen_manifests_parser.node');
const FORCED_WASM = process.env.VORLEN_MANIFESTS_PARSER_WASM === '1';
const HERE = platformsFor().map(packageName);

test('the loader names every place it tried and how to build', () => {
  const { dir, load } = loaderFixture('empty');
  const own = path.join(dir, 'build', 'Release', 'vorlen_manifests_parser.node');
  assert.throws(
    () => load.loadAddon(dir, {}),
    (err) => {
      assert.ok(err instanceof Error);
      assert.equal(err.code, 'ERR_ADDON_NOT_LOADED');
      const lines = err.message.split('\n');
      assert.equal(lines[1], 'Tried:');
      assert.equal(lines[2], `  own build (${own}): not found`);
      assert.deepEqual(lines.slice(3, 3 + HERE.length), HERE.map((name) => `  ${name}: not installed`));
      const wasm = path.join(dir, 'build', 'wasm', 'vorlen_manifests_parser.wasm');
      assert.equal(lines[3 + HERE.length], `  WebAssembly build (${wasm}): not found`);
      assert.deepEqual(err.tried.map((t) => t.what), ['own build', ...HERE, 'WebAssembly build']);
      for (const needed of ['npm run build', `node "${path.join(dir, 'scripts', 'build.js')}"`, 'CMake', 'C++20', 'libdeflate-dev', 'zlib1g-dev', 'libssl-dev']) {
        assert.ok(err.message.includes(needed), `no "${needed}" in:\n${err.message}`);
      }
      return true;
    },
  );
});

// A package folder with an own build and an installed platform package, each
// a link to the real add-on or a file that does not load.
function orderFixture(name, { own, platform }) {
  const { dir, load } = loaderFixture(name);
  const place = (file, what) => {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (what === 'real') fs.symlinkSync(BUILT, file);
    if (what === 'broken') fs.writeFileSync(file, 'not a shared object\n');
  };
  place(path.join(dir, 'build', 'Release', 'vorlen_manifests_parser.node'), own);
  const pkgDir = path.join(dir, 'node_modules', HERE[0]);
  fs.mkdirSync(pkgDir, { recursive: true });
  fs.writeFileSync(path.join(pkgDir, 'package.json'), JSON.stringify({ name: HERE[0], version: '0.0.0', main: 'vorlen_manifests_parser.node' }));
  place(path.join(pkgDir, 'vorlen_manifests_parser.node'), platform);
  return { dir, load, candidates: load.addonCandidates(dir, {}) };
}

test('the loader prefers an own build, then the platform package, and goes past one that does not load', { skip: posixOnly('symbolic links the test makes') }, (t) => {
  if (HERE.length === 0) return t.skip(`no platform package for ${process.platform}-${process.arch}`);
  const real = require(BUILT);
  const cases = [
    { own: 'none', platform: 'real', loads: HERE[0] },
    { own: 'broken', platform: 'real', loads: HERE[0] },
    { own: 'real', platform: 'real', loads: 'own build' },
    { own: 'real', platform: 'broken', loads: 'own build' },
    { own: 'broken', platform: 'broken', loads: null },
    { own: 'none', platform: 'none', loads: null },
  ];
  for (const [i, c] of cases.entries()) {
    const { dir, load, candidates } = orderFixture(`order${i}`, c);
    assert.deepEqual(candidates.map((x) => x.what), ['own build', ...HERE, 'WebAssembly build']);
    if (c.loads) {
      assert.equal(load.loadAddon(dir, {}), real, JSON.stringify(c));
      continue;
    }
    assert.throws(() => load.loadAddon(dir, {}), (err) => {
      const reasons = err.tried.filter((x) => x.what !== 'WebAssembly build').map((x) => x.reason);
      // A file that is there but does not load is reported with its own error.
      if (c.own === 'broken') assert.ok(reasons.every((r) => r !== 'not found' && r !== 'not installed'), reasons.join());
      else assert.equal(reasons[0], 'not found');
      return true;
    }, JSON.stringify(c));
  }
});

test('the WebAssembly build is tried last, and the variable takes it alone', { skip: posixOnly('symbolic links the test makes') }, () => {
  const { dir, load } = loaderFixture('wasm');
  const link = (from, to) => {
    fs.mkdirSync(path.dirname(to), { recursive: true });
    fs.symlinkSync(from, to);
  };
  link(path.join(ROOT, 'build', 'wasm', 'vorlen_manifests_parser.wasm'), path.join(dir, 'build', 'wasm', 'vorlen_manifests_parser.wasm'));
  link(path.join(ROOT, 'src'), path.join(dir, 'src'));
  const sample = path.join(ROOT, 'examples', 'sample.manifest');
  const native = require(BUILT).parseManifestSync(sample);

  const fallback = load.loadAddon(dir, {});
  assert.deepEqual(load.loadedBuild(), { what: 'WebAssembly build', kind: 'wasm', file: path.join(dir, 'build', 'wasm', 'vorlen_manifests_parser.wasm') });
  assert.deepEqual(Object.keys(fallback), ['parseManifestSync', 'parseManifestAsync', 'parseManifestBuffer']);
  assert.deepEqual(fallback.parseManifestSync(sample), native);

  // With an own build in place, only the variable reaches the WebAssembly build.
  link(BUILT, path.join(dir, 'build', 'Release', 'vorlen_manifests_parser.node'));
  assert.equal(load.loadAddon(dir, {}), require(BUILT));
  assert.equal(load.loadedBuild().kind, 'native');
  assert.deepEqual(load.addonCandidates(dir, { [load.WASM_VAR]: '1' }).map((c) => c.what), ['WebAssembly build']);
  const forced = load.loadAddon(dir, { [load.WASM_VAR]: '1' });
  assert.equal(load.loadedBuild().kind, 'wasm');
  assert.deepEqual(forced.parseManifestBuffer(fs.readFileSync(sample)), native);
});

test('an explicit add-on file in the environment is the only one tried', () => {
  const { dir, load } = loaderFixture('override');
  const env = { [load.OVERRIDE_VAR]: BUILT };
  assert.equal(load.loadAddon(dir, env), require(BUILT));
  const broken = path.join(dir, 'broken.node');
  fs.writeFileSync(broken, 'not a shared object\n');
  assert.throws(() => load.loadAddon(dir, { [load.OVERRIDE_VAR]: broken }), (err) => {
    assert.deepEqual(err.tried.map((t) => t.what), [load.OVERRIDE_VAR]);
    assert.ok(err.message.includes(broken));
    return true;
  });
});

test('the platform table and the package agree', () => {
  const pkg = require(path.join(ROOT, 'package.json'));
  assert.equal(pkg.license, 'MIT');
  assert.ok(fs.existsSync(path.join(ROOT, 'LICENSE')));
  assert.equal(pkg.scripts.install, undefined);
  assert.equal(pkg.scripts.postinstall, undefined);
  const ids = PLATFORMS.map((p) => p.id);
  assert.equal(new Set(ids).size, ids.length);
  for (const p of PLATFORMS) {
    assert.match(p.id, /^[a-z0-9]+-[a-z0-9]+(-[a-z]+)?$/);
    assert.ok(p.os && p.cpu, p.id);
    if (p.toolchain) assert.ok(fs.existsSync(path.join(ROOT, p.toolchain)), p.toolchain);
  }
  for (const f of pkg.files) assert.ok(fs.existsSync(path.join(ROOT, f)), `files lists ${f}, which is missing`);
  // A registry search shows the description and matches the keywords: it
  // names every platform there is a prebuilt add-on for.
  const shown = { linux: 'Linux', win32: 'Windows', darwin: 'macOS' };
  for (const p of PLATFORMS) {
    assert.match(pkg.description, new RegExp(`\\b${shown[p.os]}\\b[^;]*\\b${p.cpu}\\b`), `the description does not name ${p.id}`);
    if (p.libc === 'glibc') assert.match(pkg.description, /glibc 2\.28 or newer/);
  }
  assert.ok(Array.isArray(pkg.keywords) && pkg.keywords.length > 0 && pkg.keywords.every((k) => typeof k === 'string' && k !== ''), 'keywords');
});

test('the package entry is the add-on exports object itself', { skip: FORCED_WASM && 'the WebAssembly build is forced' }, () => {
  assert.equal(addon, require(BUILT));
  assert.deepEqual(Object.keys(addon), ['parseManifestSync', 'parseManifestAsync', 'parseManifestBuffer']);
});


test('every file of scripts/ and bench/ is documented in CONTRIBUTING.md', () => {
  const root = path.join(__dirname, '..', '..');
  const contributing = fs.readFileSync(path.join(root, 'CONTRIBUTING.md'), 'utf8');
  const files = ['scripts', 'bench'].flatMap((d) => fs.readdirSync(path.join(root, d)).map((f) => `${d}/${f}`));
  const missing = files.filter((f) => !contributing.includes(`\`${f}\``));
  assert.deepEqual(missing, [], `CONTRIBUTING.md does not document ${missing.join(', ')}`);
});
