#!/usr/bin/env node
'use strict';
// Builds the release add-on of every platform in lib/platforms.js, stages one
// package per platform plus the main package (with the platform packages as
// exact-version optionalDependencies) under build-packages/, and packs them.
//
//   node scripts/pack.js [--out DIR] [--only id,id] [--no-build]
//
// --out: where the tarballs go (default dist/). --only: a subset of the
// platform ids ("host" for the one this machine runs). --no-build: reuse the
// add-ons already in build-release/. Prints one line per tarball; with
// --json, a JSON report on stdout instead (build output goes to stderr).
//
// A release build links against the older C library of a Debian sysroot
// (scripts/sysroot.sh), is stripped, and must not need a GLIBC_ version
// above the platform's floor.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { findNodeIncludeDir } = require('./node-headers.js');
const { PACKAGE, ADDON_FILE, PLATFORMS, packageName } = require('../lib/platforms.js');

const ROOT = path.join(__dirname, '..');
const STAGE = path.join(ROOT, 'build-packages');
const MANIFEST = require(path.join(ROOT, 'package.json'));
const DEBIAN_ARCH = { x64: 'amd64', arm64: 'arm64' };
const GLIBC_FLOOR = '2.28';

function fail(message) {
  process.stderr.write(`pack: ${message}\n`);
  process.exit(1);
}

function run(command, args, options = {}) {
  const res = spawnSync(command, args, { cwd: ROOT, encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (res.error) fail(`${command}: ${res.error.message}`);
  if (res.status !== 0) {
    fail(`${command} ${args.join(' ')} exited ${res.status}\n${res.stdout || ''}${res.stderr || ''}`);
  }
  return res;
}

function nodeIncludeDir() {
  const found = findNodeIncludeDir();
  if (!found) fail('node_api.h not found (set NODE_INCLUDE_DIR)');
  return found;
}

function compareVersions(a, b) {
  const pa = a.split('.').map(Number);
  const pb = b.split('.').map(Number);
  for (let i = 0; i < Math.max(pa.length, pb.length); i += 1) {
    if ((pa[i] || 0) !== (pb[i] || 0)) return (pa[i] || 0) - (pb[i] || 0);
  }
  return 0;
}

/** The highest GLIBC_x.y version that `file` needs (objdump -T), or null. */
function maxGlibc(file) {
  const res = run('objdump', ['-T', file]);
  const versions = [...res.stdout.matchAll(/\bGLIBC_([0-9]+(?:\.[0-9]+)+)\b/g)].map((m) => m[1]);
  return versions.sort(compareVersions).pop() || null;
}

function buildPlatform(platform) {
  const buildDir = path.join(ROOT, 'build-release', platform.id);
  const args = ['-S', ROOT, '-B', buildDir, '-G', 'Ninja', '-DCMAKE_BUILD_TYPE=Release', '-DVMP_STRIP=ON',
    `-DNODE_INCLUDE_DIR=${nodeIncludeDir()}`, '-DVMP_BUILD_TESTS=OFF'];
  if (platform.setup) {
    run('bash', [path.join(ROOT, platform.setup), 'setup'], { stdio: ['ignore', process.stderr, process.stderr] });
  }
  if (platform.toolchain) args.push(`-DCMAKE_TOOLCHAIN_FILE=${path.join(ROOT, platform.toolchain)}`);
  if (platform.sysroot) {
    const arch = DEBIAN_ARCH[platform.cpu];
    const sysroot = run('bash', [path.join(ROOT, 'scripts', 'sysroot.sh'), platform.sysroot, arch], {
      stdio: ['ignore', 'pipe', 'inherit'],
    }).stdout.trim().split('\n').pop();
    args.push(`-DVMP_SYSROOT=${sysroot}`);
  }
  const io = { stdio: ['ignore', process.stderr, process.stderr] };
  run('cmake', args, io);
  run('cmake', ['--build', buildDir, '--target', 'vmp_addon', '--parallel'], io);
  return path.join(buildDir, 'Release', ADDON_FILE);
}

// A Windows add-on may import from system DLLs and node.exe only, and export
// napi_register_module_v1 alone.
const WINDOWS_DLLS = /^(node\.exe|(kernel32|user32|advapi32|bcrypt|bcryptprimitives|ntdll|ws2_32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll)$/i;
function checkWindowsAddon(file) {
  const dump = run('x86_64-w64-mingw32-objdump', ['-p', file]).stdout;
  const dlls = [...dump.matchAll(/^\s+DLL Name: (\S+)/gm)].map((m) => m[1]);
  const foreign = dlls.filter((d) => !WINDOWS_DLLS.test(d));
  if (foreign.length) fail(`${file} imports ${foreign.join(', ')}`);
  const table = dump.split('[Ordinal/Name Pointer] Table')[1] || '';
  const exported = [...table.split('\n\n')[0].matchAll(/\]\s+(\S+)$/gm)].map((m) => m[1]);
  if (exported.join() !== 'napi_register_module_v1') fail(`${file} exports ${exported.join(', ')}`);
  if (/\.debug_/.test(run('x86_64-w64-mingw32-objdump', ['-h', file]).stdout)) fail(`${file} is not stripped`);
  return { imports: dlls };
}

function checkAddon(platform, file) {
  if (platform.os === 'win32') return checkWindowsAddon(file);
  if (platform.libc !== 'glibc') return {};
  const glibc = maxGlibc(file);
  if (glibc && compareVersions(glibc, GLIBC_FLOOR) > 0) {
    fail(`${file} needs GLIBC_${glibc}, above the floor ${GLIBC_FLOOR}`);
  }
  const symbols = run('objdump', ['-h', file]).stdout;
  if (/\.symtab|\.debug_/.test(symbols)) fail(`${file} is not stripped`);
  return { glibc };
}

function copyInto(dir, from, rel) {
  const src = path.join(from, rel);
  const dst = path.join(dir, rel);
  fs.mkdirSync(path.dirname(dst), { recursive: true });
  fs.cpSync(src, dst, { recursive: true });
}

function stagePlatform(platform, addon) {
  const name = packageName(platform);
  const dir = path.join(STAGE, name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(addon, path.join(dir, ADDON_FILE));
  fs.copyFileSync(path.join(ROOT, 'LICENSE'), path.join(dir, 'LICENSE'));
  const floor = platform.libc === 'glibc' ? ` (glibc ${GLIBC_FLOOR} or newer)` : '';
  const manifest = {
    name,
    version: MANIFEST.version,
    description: `The ${PACKAGE} native add-on for ${platform.os}-${platform.cpu}${floor}`,
    license: MANIFEST.license,
    main: ADDON_FILE,
    files: [ADDON_FILE],
    os: [platform.os],
    cpu: [platform.cpu],
    ...(platform.libc ? { libc: [platform.libc] } : {}),
    ...(MANIFEST.repository ? { repository: MANIFEST.repository } : {}),
  };
  fs.writeFileSync(path.join(dir, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  fs.writeFileSync(
    path.join(dir, 'README.md'),
    `# ${name}\n\nThe prebuilt native add-on of [${PACKAGE}](https://www.npmjs.com/package/${PACKAGE}) ` +
      `for ${platform.os}-${platform.cpu}${floor}.\nInstall \`${PACKAGE}\`, not this package: it picks this one ` +
      'when it fits the machine.\n',
  );
  return dir;
}

function stageMain() {
  const dir = path.join(STAGE, PACKAGE);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  for (const rel of [...MANIFEST.files, 'README.md', 'LICENSE']) copyInto(dir, ROOT, rel.replace(/\/$/, ''));
  const manifest = { ...MANIFEST };
  delete manifest.devDependencies;
  // The one script a user of an installed copy runs: building from source.
  manifest.scripts = { build: MANIFEST.scripts.build };
  manifest.optionalDependencies = Object.fromEntries(PLATFORMS.map((p) => [packageName(p), MANIFEST.version]));
  fs.writeFileSync(path.join(dir, 'package.json'), `${JSON.stringify(manifest, null, 2)}\n`);
  return dir;
}

function npmPack(dir, out) {
  const res = run('npm', ['pack', dir, '--pack-destination', out, '--json', '--loglevel=error']);
  const [info] = JSON.parse(res.stdout);
  return { file: path.join(out, info.filename), size: info.size, entries: info.entryCount };
}

function main() {
  const argv = process.argv.slice(2);
  const opt = (name) => {
    const i = argv.indexOf(name);
    return i >= 0 ? argv[i + 1] : undefined;
  };
  const out = path.resolve(opt('--out') || path.join(ROOT, 'dist'));
  let only = opt('--only');
  if (only === 'host') only = PLATFORMS.filter((p) => p.os === process.platform && p.cpu === process.arch).map((p) => p.id).join(',');
  const wanted = only ? PLATFORMS.filter((p) => only.split(',').includes(p.id)) : PLATFORMS;
  if (only && wanted.length === 0) fail(`no platform matches --only ${only}`);
  fs.mkdirSync(out, { recursive: true });

  const report = { main: null, platforms: [] };
  for (const platform of wanted) {
    const addon = argv.includes('--no-build') ? path.join(ROOT, 'build-release', platform.id, 'Release', ADDON_FILE) : buildPlatform(platform);
    if (!fs.existsSync(addon)) fail(`${addon} is missing`);
    const checked = checkAddon(platform, addon);
    const tarball = npmPack(stagePlatform(platform, addon), out);
    report.platforms.push({ id: platform.id, name: packageName(platform), addon, addonSize: fs.statSync(addon).size, ...checked, ...tarball });
  }
  // The main package carries the WebAssembly build for every platform
  // without a prebuilt add-on.
  const wasm = path.join(ROOT, 'build', 'wasm', 'vorlen_manifests_parser.wasm');
  if (!argv.includes('--no-build') || !fs.existsSync(wasm)) {
    run('bash', [path.join(ROOT, 'scripts', 'wasm.sh'), 'setup', 'build'], { stdio: ['ignore', process.stderr, process.stderr] });
  }
  report.main = { name: PACKAGE, wasmSize: fs.statSync(wasm).size, ...npmPack(stageMain(), out) };

  if (argv.includes('--json')) {
    process.stdout.write(`${JSON.stringify(report, null, 2)}\n`);
    return;
  }
  for (const p of report.platforms) {
    const glibc = p.glibc ? `, needs GLIBC_${p.glibc}` : '';
    process.stdout.write(`${path.relative(process.cwd(), p.file)}  (${p.id}: add-on ${(p.addonSize / 1024).toFixed(0)} KiB${glibc})\n`);
  }
  process.stdout.write(`${path.relative(process.cwd(), report.main.file)}  (${report.main.entries} files, WebAssembly build ${(report.main.wasmSize / 1024).toFixed(0)} KiB)\n`);
}

main();
