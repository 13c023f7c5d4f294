'use strict';
// The platforms we ship a prebuilt add-on for. Each row becomes one npm
// package, `vorlen-manifests-parser-<id>`, that holds only the .node file and
// declares `os`, `cpu` (and `libc`) so that package managers install just the
// one that fits; the main package lists them all in `optionalDependencies`.
//
// Adding a platform: add a row here (and its line in the README's platform
// table). `toolchain` is the CMake toolchain file that cross-builds it
// (omitted: the machine's own compiler); `sysroot` names a Debian release
// whose C library the build links against, which sets the glibc floor;
// `setup` is a script whose `setup` step installs the cross toolchain and
// builds the target's libraries first.
// scripts/pack.js builds and packs every row; lib/load.js looks rows up by
// `process.platform` and `process.arch`.

const PACKAGE = 'vorlen-manifests-parser';
const ADDON_FILE = 'vorlen_manifests_parser.node';

const PLATFORMS = [
  { id: 'linux-x64-gnu', os: 'linux', cpu: 'x64', libc: 'glibc', toolchain: 'cmake/linux-x64-gnu.cmake', sysroot: 'bullseye' },
  { id: 'linux-arm64-gnu', os: 'linux', cpu: 'arm64', libc: 'glibc', toolchain: 'cmake/linux-arm64-gnu.cmake', sysroot: 'bullseye' },
  { id: 'win32-x64', os: 'win32', cpu: 'x64', toolchain: 'cmake/win32-x64.cmake', setup: 'scripts/windows.sh' },
];

function packageName(platform) {
  return `${PACKAGE}-${platform.id}`;
}

/** The rows that can run in this process, best first. */
function platformsFor(os = process.platform, cpu = process.arch) {
  return PLATFORMS.filter((p) => p.os === os && p.cpu === cpu);
}

module.exports = { PACKAGE, ADDON_FILE, PLATFORMS, packageName, platformsFor };
