#!/usr/bin/env node
'use strict';
// Packs every package (scripts/pack.js: the main package and one per
// platform) and installs the tarballs offline the way users do, with npm,
// pnpm (latest) and yarn 4, on a PATH that holds nothing but node, the
// package managers and sh (no compiler, CMake or make). Each install must
// exit 0 and print no warning about install or build scripts; then `require`, `import`
// and the CLI must work, with the add-on taken from the platform package; with
// npm, the README's JavaScript blocks must run as written.
//
//   node scripts/pack-test.js [--only id,id] [--keep] [--managers npm,pnpm,yarn] [--targets here,darwin-arm64,musl]
//
// Each manager installs the app three times: for this machine (the add-on
// from its platform package), and with npm --os=darwin --cpu=arm64 and
// --libc=musl (pnpm's and yarn's supportedArchitectures alike), where no
// prebuilt add-on fits and the WebAssembly build must load without a flag.
//
// A registry would hand the main package's optionalDependencies over by
// name; offline, each app maps those names to the packed tarballs of the
// very same packages (npm `overrides`, pnpm `overrides`, yarn `resolutions`),
// which is the one thing that differs from an install from the registry.
// pnpm and yarn come from the npm registry into build-tools/ (once).
// Prints one line per check and "N passed, N failed".

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { PACKAGE, ADDON_FILE, PLATFORMS, packageName, platformsFor } = require('../lib/platforms.js');
const { readmeBlocks, moduleKind, expectedOutput } = require('./readme-blocks.js');

const ROOT = path.join(__dirname, '..');
const TOOLS = path.join(ROOT, 'build-tools');
const TOOL_PACKAGES = ['pnpm@latest', '@yarnpkg/cli-dist@4'];
const SAMPLE = path.join(ROOT, 'examples', 'sample.manifest');
const TOOLS_THAT_BUILD = ['cmake', 'c++', 'g++', 'gcc', 'cc', 'clang++', 'make', 'ninja'];
const MAX_ADDON_BYTES = 1.5e6;
// The one built file the main package carries: the WebAssembly build, which
// loads wherever no platform package fits.
const SHIPPED_BUILD = 'build/wasm/vorlen_manifests_parser.wasm';
// The build from source in an installed copy, and the header lookup it needs.
const SHIPPED_SCRIPTS = ['scripts/build.js', 'scripts/node-headers.js'];
const MUST_SHIP = ['package.json', 'README.md', 'LICENSE', 'index.js', 'index.mjs', 'index.d.ts', 'index.d.mts',
  'lib/load.js', 'lib/platforms.js', 'lib/wasm/index.js', SHIPPED_BUILD, 'bin/vorlen-manifest.js',
  'examples/sample.manifest', ...SHIPPED_SCRIPTS, 'CMakeLists.txt', 'src/lib.cpp'];
// What an install must not print: a package manager's notice of an install
// or build script it ran, skipped or refused.
const SCRIPT_WARNING = /install script|build script|ignored build|must be built|postinstall|lifecycle|ERR_PNPM|node-gyp|YN0007|YN0009/i;

let passed = 0;
let failed = 0;
function check(name, fn) {
  try {
    const detail = fn();
    passed += 1;
    process.stdout.write(`ok   ${name}${detail ? ` (${detail})` : ''}\n`);
    return true;
  } catch (err) {
    failed += 1;
    process.stdout.write(`FAIL ${name}\n${String(err.message).replace(/^/gm, '     ')}\n`);
    return false;
  }
}

function run(command, args, options = {}) {
  const res = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, stdio: ['ignore', 'pipe', 'pipe'], ...options });
  if (res.error) throw new Error(`${command} ${args.join(' ')}: ${res.error.message}`);
  return res;
}

function runOk(command, args, options) {
  const res = run(command, args, options);
  if (res.status !== 0) {
    throw new Error(`${command} ${args.join(' ')} exited ${res.status}\n${tail(res.stdout)}\n${tail(res.stderr)}`);
  }
  return res;
}

function tail(text, lines = 15) {
  return (text || '').trim().split('\n').slice(-lines).join('\n');
}

function tarList(tarball) {
  return runOk('tar', ['-tzf', tarball]).stdout.split('\n').filter(Boolean).map((f) => f.replace(/^package\//, ''));
}

/** pnpm and yarn 4 from the npm registry, installed once into build-tools/. */
function toolBins() {
  const bin = (rel) => path.join(TOOLS, 'node_modules', rel);
  const want = { pnpm: bin('.bin/pnpm'), yarn: bin('@yarnpkg/cli-dist/bin/yarn.js') };
  if (!Object.values(want).every((f) => fs.existsSync(f))) {
    fs.mkdirSync(TOOLS, { recursive: true });
    fs.writeFileSync(path.join(TOOLS, 'package.json'), '{ "private": true }\n');
    runOk('npm', ['install', '--no-audit', '--no-fund', '--loglevel=error', ...TOOL_PACKAGES], { cwd: TOOLS });
  }
  const npm = run('sh', ['-c', 'command -v npm']).stdout.trim();
  const npx = run('sh', ['-c', 'command -v npx']).stdout.trim();
  if (!npm || !npx) throw new Error('npm or npx not found on PATH');
  return { npm: fs.realpathSync(npm), npx: fs.realpathSync(npx), pnpm: fs.realpathSync(want.pnpm), yarn: fs.realpathSync(want.yarn) };
}

/** A folder holding only node, the package managers and a shell (npx runs commands through one). */
function bareToolsDir(work, bins) {
  const dir = path.join(work, 'bare-bin');
  fs.mkdirSync(dir);
  fs.symlinkSync(process.execPath, path.join(dir, 'node'));
  fs.symlinkSync('/bin/sh', path.join(dir, 'sh'));
  for (const [name, file] of Object.entries(bins)) fs.symlinkSync(file, path.join(dir, name));
  return dir;
}

function bareEnv(dir, home) {
  const env = { PATH: dir, HOME: home, LANG: 'C.UTF-8', npm_config_update_notifier: 'false' };
  // yarn: no network, no telemetry, and a lockfile may be
  // written (CI=true would make installs immutable).
  Object.assign(env, { YARN_ENABLE_NETWORK: '0', YARN_ENABLE_TELEMETRY: '0',
    YARN_ENABLE_IMMUTABLE_INSTALLS: '0', YARN_ENABLE_PROGRESS_BARS: '0' });
  return env;
}

// The platforms an app is installed for: this machine's, where its platform
// package loads, and two that no prebuilt add-on fits, where the package
// must choose its WebAssembly build without being told. Each manager is told
// the target its own way (npm's flags, pnpm's and yarn's
// supportedArchitectures); the app then runs here, as on a machine of that
// kind.
const TARGETS = [
  { id: 'here', label: '', npm: [] },
  { id: 'darwin-arm64', label: ' for darwin arm64', npm: ['--os=darwin', '--cpu=arm64'], os: 'darwin', cpu: 'arm64' },
  { id: 'musl', label: ' for musl', npm: ['--libc=musl'], libc: 'musl' },
];

function supportedArchitectures(target) {
  const lists = [];
  if (target.os) lists.push(['os', target.os]);
  if (target.cpu) lists.push(['cpu', target.cpu]);
  if (target.libc) lists.push(['libc', target.libc]);
  return lists.length === 0 ? [] : ['supportedArchitectures:', ...lists.map(([k, v]) => `  ${k}: [${JSON.stringify(v)}]`)];
}

/** An app that depends on the main tarball, with the platform names mapped to theirs. */
function makeApp(work, manager, tarballs, target = TARGETS[0]) {
  const dir = path.join(work, `app-${manager}-${target.id}`);
  fs.mkdirSync(dir);
  const platforms = Object.fromEntries(tarballs.platforms.map((p) => [p.name, `file:${p.file}`]));
  const pkg = { name: `pack-test-${manager}`, version: '1.0.0', private: true, type: 'module', dependencies: { [PACKAGE]: `file:${tarballs.main}` } };
  if (manager === 'npm') pkg.overrides = platforms;
  if (manager === 'yarn') pkg.resolutions = platforms;
  if (manager === 'pnpm') {
    const lines = ['overrides:', ...Object.entries(platforms).map(([k, v]) => `  ${k}: ${JSON.stringify(v)}`),
      ...supportedArchitectures(target)];
    fs.writeFileSync(path.join(dir, 'pnpm-workspace.yaml'), `${lines.join('\n')}\n`);
  }
  fs.writeFileSync(path.join(dir, 'package.json'), `${JSON.stringify(pkg, null, 2)}\n`);
  if (manager === 'yarn') {
    fs.writeFileSync(path.join(dir, 'yarn.lock'), '');
    const rc = supportedArchitectures(target);
    if (rc.length > 0) fs.writeFileSync(path.join(dir, '.yarnrc.yml'), `${rc.join('\n')}\n`);
  }
  return dir;
}

const INSTALL = {
  npm: ['npm', ['install', '--offline', '--no-audit', '--no-fund']],
  pnpm: ['pnpm', ['install', '--offline']],
  yarn: ['yarn', ['install']],
};
// How each manager runs node and the package's CLI in the app (yarn's
// default Plug'n'Play install needs its own runner).
const NODE = { npm: ['node', []], pnpm: ['node', []], yarn: ['yarn', ['node']] };
const CLI = {
  npm: (app) => [path.join(app, 'node_modules', '.bin', 'vorlen-manifest'), []],
  pnpm: (app) => [path.join(app, 'node_modules', '.bin', 'vorlen-manifest'), []],
  yarn: () => ['yarn', ['vorlen-manifest']],
};

function resolveBin(env, name) {
  return name.includes('/') ? name : path.join(env.PATH, name);
}

/**
 * require, import and the CLI in the installed app; returns a summary. The
 * build must come from this machine's platform package, or with `wasm` from
 * the WebAssembly build, chosen without a flag.
 */
function useInstalled(manager, app, env, wasm = false) {
  const [nodeCmd, nodeArgs] = NODE[manager];
  // Scripts in files of the app, as users write them (a module loader hook
  // such as yarn's does not see code given with -e).
  const script = (name, text) => {
    fs.writeFileSync(path.join(app, name), text);
    return runOk(resolveBin(env, nodeCmd), [...nodeArgs, name, SAMPLE], { cwd: app, env }).stdout.trim().split('\n').pop();
  };
  const seen = JSON.parse(script('check-require.cjs', `
    const path = require('node:path'); const fs = require('node:fs');
    const m = require(${JSON.stringify(PACKAGE)});
    const r = m.parseManifestSync(process.argv[2]); if (r instanceof Error) throw r;
    const load = require(path.join(path.dirname(require.resolve(${JSON.stringify(PACKAGE)})), 'lib', 'load.js'));
    const from = load.addonCandidates().find((c) => c.file && fs.existsSync(c.file));
    console.log(JSON.stringify({ keys: Object.keys(m), files: r.fileList.count, from: from && from.what, loaded: m.loadedBuild.what }));\n`));
  const expected = wasm ? ['WebAssembly build'] : platformsFor().map(packageName);
  if (!expected.includes(seen.from) || seen.loaded !== seen.from) {
    throw new Error(`the add-on came from ${seen.loaded} (first found: ${seen.from}), not ${expected.join(' or ')}`);
  }
  const esm = script('check-import.mjs', `
    import m, { parseManifestBuffer } from ${JSON.stringify(PACKAGE)};
    import { readFileSync } from 'node:fs';
    const r = parseManifestBuffer(readFileSync(process.argv[2])); if (r instanceof Error) throw r;
    if (m.parseManifestBuffer !== parseManifestBuffer) throw new Error('default export differs');
    console.log(r.fileList.count);\n`);
  if (Number(esm) !== seen.files) throw new Error(`import saw ${esm} files, require ${seen.files}`);
  // The install tools, the native verify entry included: an empty folder
  // lacks every file of the sample.
  const tools = JSON.parse(script('check-tools.cjs', `
    const fs = require('node:fs'); const os = require('node:os'); const path = require('node:path');
    const m = require(${JSON.stringify(PACKAGE)});
    const r = m.parseManifestSync(process.argv[2]); if (r instanceof Error) throw r;
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-installed-'));
    m.verifyInstall(r, dir).then((v) => {
      fs.rmSync(dir, { recursive: true, force: true });
      console.log(JSON.stringify({ plan: m.planDownload(r).files.length, diff: m.diffManifests(r, r).unchanged, missing: v.counts.missing }));
    });\n`));
  for (const [what, n] of Object.entries(tools)) {
    if (n !== seen.files) throw new Error(`${what} saw ${n} files, require ${seen.files}`);
  }
  const [cliCmd, cliArgs] = CLI[manager](app);
  const cli = runOk(resolveBin(env, cliCmd), [...cliArgs, 'info', SAMPLE], { cwd: app, env });
  if (!/^Files\s+\d/m.test(cli.stdout)) throw new Error(`unexpected CLI output:\n${cli.stdout}`);
  return `add-on from ${seen.from}; ${seen.files} files via require, import, the install tools and the CLI`;
}

/**
 * The README's JavaScript blocks, every section's, run as written in an
 * installed app (printing what their comments say), and the quick start's
 * shell commands with the output shown after them.
 */
function readmeSnippets(app, env) {
  const blocks = readmeBlocks();
  // The examples' temporary folders go where this run cleans up.
  const tmp = path.join(app, 'tmp');
  fs.mkdirSync(tmp, { recursive: true });
  env = { ...env, TMPDIR: tmp };
  let ran = 0;
  for (const [i, b] of blocks.entries()) {
    if (b.lang === 'js') {
      const file = path.join(app, `readme-${b.line}.${moduleKind(b.text)}`);
      fs.writeFileSync(file, b.text);
      const res = runOk(path.join(env.PATH, 'node'), [file], { cwd: app, env });
      const want = expectedOutput(b.text);
      if (want !== null && res.stdout !== want) throw new Error(`README line ${b.line} printed:\n${res.stdout}\nits comments say:\n${want}`);
      ran += 1;
    } else if (b.lang === 'sh' && b.section === 'Quick start') {
      const res = runOk('/bin/sh', ['-c', b.text], { cwd: app, env });
      const next = blocks[i + 1];
      if (next && next.lang === '' && res.stdout !== next.text) {
        throw new Error(`\`${b.text.trim()}\` printed:\n${res.stdout}\nREADME shows:\n${next.text}`);
      }
      ran += 1;
    }
  }
  return `${ran} README snippets ran as written`;
}

/** The loader's advice for an installed copy, followed with the machine's compiler. */
function buildInstalled(app, env) {
  const pkgDir = path.join(app, 'node_modules', PACKAGE);
  runOk(process.execPath, [path.join(pkgDir, 'scripts', 'build.js')], { cwd: app, env: { ...process.env, HOME: env.HOME } });
  const probe = path.join(app, 'check-own-build.cjs');
  fs.writeFileSync(probe, `
    const fs = require('node:fs'); const path = require('node:path');
    const load = require(path.join(path.dirname(require.resolve(${JSON.stringify(PACKAGE)})), 'lib', 'load.js'));
    const m = require(${JSON.stringify(PACKAGE)});
    const r = m.parseManifestSync(process.argv[2]); if (r instanceof Error) throw r;
    console.log(load.addonCandidates().find((c) => c.file && fs.existsSync(c.file)).what);\n`);
  const from = runOk(path.join(env.PATH, 'node'), [probe, SAMPLE], { cwd: app, env }).stdout.trim();
  if (from !== 'own build') throw new Error(`loaded from ${from}`);
  return `node_modules/${PACKAGE}/scripts/build.js built build/Release/, and it loads ahead of the platform package`;
}

function main() {
  const argv = process.argv.slice(2);
  const opt = (name) => {
    const i = argv.indexOf(name);
    return i >= 0 ? argv[i + 1] : undefined;
  };
  const managers = (opt('--managers') || 'npm,pnpm,yarn').split(',');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vmp-pack-'));
  const keep = argv.includes('--keep');
  try {
    const dist = path.join(work, 'dist');
    let report;
    if (!check('pack every package', () => {
      const args = [path.join(__dirname, 'pack.js'), '--out', dist, '--json'];
      if (opt('--only')) args.push('--only', opt('--only'));
      if (argv.includes('--no-build')) args.push('--no-build');
      report = JSON.parse(runOk(process.execPath, args, { cwd: ROOT, stdio: ['ignore', 'pipe', 'inherit'] }).stdout);
      return [report.main, ...report.platforms].map((t) => `${path.basename(t.file)} ${(t.size / 1024).toFixed(0)} KiB`).join(', ');
    })) return;

    check('main tarball ships what a user needs and nothing else', () => {
      const files = new Set(tarList(report.main.file));
      const missing = MUST_SHIP.filter((f) => !files.has(f));
      if (missing.length) throw new Error(`missing: ${missing.join(', ')}`);
      const stray = [...files].filter(
        (f) => f !== SHIPPED_BUILD && !SHIPPED_SCRIPTS.includes(f) && /^(test|build[^/]*|bench|fuzz|prebuilds|node_modules|\.hosts|scripts)\/|^\.|\.node$/.test(f),
      );
      if (stray.length) throw new Error(`should not ship: ${stray.slice(0, 10).join(', ')}`);
      const pkg = JSON.parse(runOk('tar', ['-xzOf', report.main.file, 'package/package.json']).stdout);
      if (pkg.scripts && (pkg.scripts.install || pkg.scripts.postinstall || pkg.scripts.preinstall)) throw new Error('has an install script');
      const want = Object.fromEntries(PLATFORMS.map((p) => [packageName(p), pkg.version]));
      if (JSON.stringify(pkg.optionalDependencies) !== JSON.stringify(want)) {
        throw new Error(`optionalDependencies ${JSON.stringify(pkg.optionalDependencies)}, expected ${JSON.stringify(want)}`);
      }
      return `${files.size} files, no install script, optionalDependencies ${Object.keys(want).join(', ')} at ${pkg.version}`;
    });

    for (const p of report.platforms) {
      check(`${p.name}: only the add-on, stripped, ${p.glibc ? `GLIBC_${p.glibc} at most` : 'checked'}`, () => {
        const files = tarList(p.file).sort();
        const want = ['LICENSE', 'README.md', ADDON_FILE, 'package.json'].sort();
        if (JSON.stringify(files) !== JSON.stringify(want)) throw new Error(`holds ${files.join(', ')}`);
        const pkg = JSON.parse(runOk('tar', ['-xzOf', p.file, 'package/package.json']).stdout);
        const row = PLATFORMS.find((r) => r.id === p.id);
        if (pkg.os[0] !== row.os || pkg.cpu[0] !== row.cpu || (row.libc && pkg.libc[0] !== row.libc)) throw new Error(`os/cpu/libc ${pkg.os} ${pkg.cpu} ${pkg.libc}`);
        if (p.addonSize >= MAX_ADDON_BYTES) throw new Error(`the add-on is ${p.addonSize} bytes`);
        return `${(p.addonSize / 1024).toFixed(0)} KiB add-on; os ${pkg.os}, cpu ${pkg.cpu}${pkg.libc ? `, libc ${pkg.libc}` : ''}`;
      });
    }

    if (platformsFor().length === 0) throw new Error(`no platform package for ${process.platform}-${process.arch} to install here`);
    const hostPlatforms = new Set(platformsFor().map((p) => p.id));
    if (!report.platforms.some((p) => hostPlatforms.has(p.id))) throw new Error('the platform package for this machine was not packed');

    const bins = toolBins();
    const bare = bareToolsDir(work, bins);
    const home = path.join(work, 'home');
    fs.mkdirSync(home);
    const env = bareEnv(bare, home);
    check('bare PATH has no build tools', () => {
      const found = TOOLS_THAT_BUILD.filter((t) => run('/bin/sh', ['-c', `command -v ${t}`], { env }).status === 0);
      if (found.length) throw new Error(`found on the bare PATH: ${found.join(', ')}`);
      const versions = managers.map((m) => `${m} ${runOk(path.join(bare, m), ['--version'], { env, cwd: home }).stdout.trim()}`);
      return versions.join(', ');
    });

    const tarballs = { main: report.main.file, platforms: report.platforms };
    const targets = TARGETS.filter((t) => !opt('--targets') || opt('--targets').split(',').includes(t.id));
    for (const target of targets) {
      for (const manager of managers) installAndUse(work, manager, tarballs, target, bare, env);
    }
  } finally {
    if (keep) process.stdout.write(`kept ${work}\n`);
    else fs.rmSync(work, { recursive: true, force: true });
  }
}

// One app installed by `manager` for `target`, and used.
function installAndUse(work, manager, tarballs, target, bare, env) {
  const app = makeApp(work, manager, tarballs, target);
  const wasm = target.id !== 'here';
  const name = `${manager}${target.label}`;
  const installed = check(`${name}: offline install exits 0 with no script warning`, () => {
    const [cmd, args] = INSTALL[manager];
    const res = run(path.join(bare, cmd), manager === 'npm' ? [...args, ...target.npm] : args, { cwd: app, env });
    const output = `${res.stdout}${res.stderr}`.trim();
    if (res.status !== 0) throw new Error(`exited ${res.status}\n${tail(output, 30)}`);
    const warning = output.split('\n').find((line) => SCRIPT_WARNING.test(line));
    if (warning) throw new Error(`printed: ${warning}\n${tail(output, 30)}`);
    return `printed: ${JSON.stringify(output.split('\n').map((l) => l.trim()).filter(Boolean).slice(-6).join(' | '))}`;
  });
  if (!installed) return;
  check(`${name}: require, import, the install tools and the CLI without a compiler`, () => useInstalled(manager, app, env, wasm));
  if (manager === 'npm') {
    check(`${name}: the README's code blocks`, () => readmeSnippets(app, env));
    if (!wasm) check('npm: a build from source in the installed copy is what loads', () => buildInstalled(app, env));
  }
}

try {
  main();
} catch (err) {
  failed += 1;
  process.stdout.write(`FAIL ${err.message}\n`);
}
process.stdout.write(`pack-test: ${passed} passed, ${failed} failed\n`);
process.exitCode = failed ? 1 : 0;
