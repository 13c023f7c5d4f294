'use strict';

// The README's code as a user copies it: every JavaScript block runs as
// written in an app that has the package installed (printing what its
// comments say it prints), and every JavaScript and TypeScript block
// typechecks under `strict` against the installed declarations.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { readmeBlocks, moduleKind, expectedOutput } = require('../../scripts/readme-blocks.js');

const ROOT = path.resolve(__dirname, '..', '..');
const PKG = require(path.join(ROOT, 'package.json'));
const ADDON = path.join('build', 'Release', 'vorlen_manifests_parser.node');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-readme-'));
test.after(() => fs.rmSync(tmp, { recursive: true, force: true }));

/**
 * An app with the package installed as a packed tarball would install it:
 * what package.json's `files` ships, with the add-on this checkout built.
 */
function installedApp() {
  const app = path.join(tmp, 'app');
  const pkgDir = path.join(app, 'node_modules', PKG.name);
  for (const entry of ['package.json', 'README.md', 'LICENSE', ...PKG.files, ADDON]) {
    fs.cpSync(path.join(ROOT, entry), path.join(pkgDir, entry), { recursive: true });
  }
  fs.writeFileSync(path.join(app, 'package.json'), `${JSON.stringify({ name: 'readme-app', private: true })}\n`);
  return app;
}

const app = installedApp();
const blocks = readmeBlocks();
const files = blocks
  .filter((b) => b.lang === 'js' || b.lang === 'ts')
  .map((b) => ({ ...b, file: `readme-${b.line}.${b.lang === 'ts' ? 'mts' : moduleKind(b.text)}` }));
for (const f of files) fs.writeFileSync(path.join(app, f.file), f.text);

test('the README has the blocks these checks are about', () => {
  const sections = new Set(files.map((f) => f.section));
  for (const section of ['Quick start', 'Examples', 'Install tools']) assert.ok(sections.has(section), `no code in "${section}"`);
  assert.ok(files.some((f) => f.lang === 'ts'), 'no TypeScript block');
});

test('every JavaScript block of the README runs as written', async (t) => {
  for (const f of files.filter((b) => b.lang === 'js')) {
    await t.test(`${f.section}, line ${f.line}`, () => {
      // The examples' own temporary folders go where this test cleans up.
      const env = { ...process.env, TMPDIR: tmp, TMP: tmp, TEMP: tmp };
      delete env.NODE_OPTIONS;
      const res = spawnSync(process.execPath, [f.file], { cwd: app, env, encoding: 'utf8', timeout: 60_000 });
      assert.equal(res.status, 0, `${f.file} exited ${res.status}:\n${res.stderr}`);
      // The README shows what Node's console prints; Bun's and Deno's format
      // values their own way (strings in arrays in double quotes).
      const ownConsole = process.versions.bun !== undefined || typeof globalThis.Deno !== 'undefined';
      const want = ownConsole ? null : expectedOutput(f.text);
      if (want !== null) assert.equal(res.stdout, want);
    });
  }
});

// TypeScript 7's compiler is a native program in a package per platform; a
// checkout installed on another system has only that system's.
// The compiler's own module rather than its extensionless launcher, which
// Node 18.0 to 20.0 cannot load.
const tsc = path.join(ROOT, 'node_modules', 'typescript', 'lib', 'tsc.js');
const tscNative = `@typescript/typescript-${process.platform}-${process.arch}`;
const tscSkip = process.platform === 'win32' && !fs.existsSync(path.join(ROOT, 'node_modules', tscNative)) && `${tscNative} not installed`;

test('every JavaScript and TypeScript block of the README typechecks under strict', { skip: tscSkip }, () => {
  assert.ok(fs.existsSync(tsc), 'typescript is not installed (run npm ci): the README goes unchecked');
  const config = {
    compilerOptions: {
      strict: true,
      noEmit: true,
      allowJs: true,
      checkJs: true,
      target: 'es2022',
      // A Node.js project's library: the host's globals come from Node's
      // types (its AbortSignal is what verifyInstall's signal must accept).
      lib: ['es2022'],
      module: 'nodenext',
      moduleResolution: 'nodenext',
      // Node's own API, as the users' projects declare it; the package's
      // declarations come from the installed copy.
      typeRoots: [path.join(ROOT, 'node_modules', '@types')],
      types: ['node'],
      skipLibCheck: false,
    },
    files: files.map((f) => f.file),
  };
  fs.writeFileSync(path.join(app, 'tsconfig.json'), JSON.stringify(config, null, 2));
  const res = spawnSync(process.execPath, [tsc, '-p', app], { cwd: app, encoding: 'utf8' });
  // Each complaint names the block by its line in the README.
  const where = `${res.stdout}${res.stderr}`.replace(/readme-(\d+)\.\w+\((\d+),(\d+)\)/g, (_, at, line, col) => `README.md:${Number(at) + Number(line)}:${col}`);
  assert.equal(res.status, 0, where);
});

test("the README's result table is the one the schema gives, and a stale one is named by field", () => {
  const { staleRows, readSchema, withTable } = require('../../scripts/readme-table.js');
  const readme = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8');
  const schema = readSchema();
  const problems = staleRows(readme, schema);
  assert.deepEqual(problems, [], `${problems.join('\n')}\nrun \`npm run readme-table\``);

  const changed = (edit) => {
    const s = structuredClone(schema);
    edit(s.records);
    return s;
  };
  const cases = [
    ['a field added', changed((r) => r.file.push({ key: 'elementCount', kind: 'u32', doc: 'elements' })), /^file\.elementCount: /],
    ['a kind changed', changed((r) => { r.meta.find((f) => f.key === 'isFileData').kind = 'u32'; }), /^meta\.isFileData: /],
    ['a doc changed in a run', changed((r) => { r.header[0].doc = 'other'; }), /^header\.headerSize, header\.dataSizeUncompressed, header\.dataSizeCompressed: /],
    ['a field of a list item taken out', changed((r) => { r.part.splice(1, 1); }), /^a row the schema does not give: \| `    \.parentGuid`/],
  ];
  for (const [name, other, expected] of cases) {
    const got = staleRows(readme, other);
    assert.ok(got.some((p) => expected.test(p)), `${name}: ${got.join('\n') || 'nothing found stale'}`);
    // Rewriting the table from that schema leaves nothing stale.
    assert.deepEqual(staleRows(withTable(readme, other), other), [], name);
  }
  const hash = /^\| `  \.hash` .*\n/m.exec(readme)[0];
  const swapped = readme.replace(hash, '').replace(/^\| `  \.shaHash` .*\n/m, (sha) => sha + hash);
  assert.deepEqual(staleRows(swapped, schema), ["the README's rows are not in the schema's order"]);
});
