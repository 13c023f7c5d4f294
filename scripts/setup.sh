#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for building and testing this package:
# installs the Debian packages the build needs that are missing (apt-get
# update runs only when something is missing), installs the npm
# dependencies and builds the add-on into build/Release/. Safe to run again.
#
#   bash scripts/setup.sh [--release]
#
# --release adds what the release packages need (npm run package, npm run
# pack-test, the bullseye and arm64 checks): debootstrap for the older-glibc
# sysroot, the arm64 cross compiler with the arm64 -dev packages, and qemu.
set -euo pipefail
cd "$(dirname "$0")/.."

release=0
[[ ${1:-} == --release ]] && release=1

# clang and its sanitizer runtime build the fuzz targets and the leak check;
# clang-format 14 is the formatter that `npm run lint` checks against.
# clang-14, lld-14 and the wasm32-wasi C and C++ libraries build the
# WebAssembly module (scripts/wasm.sh), which the package carries.
packages=(cmake ninja-build g++ libdeflate-dev zlib1g-dev libssl-dev libgtest-dev pkg-config
  clang libclang-rt-14-dev clang-format-14
  clang-14 lld-14 llvm-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
  dpkg-dev)
if ((release)); then
  packages+=(debootstrap qemu-user-static g++-aarch64-linux-gnu binutils-aarch64-linux-gnu
    libdeflate-dev:arm64 zlib1g-dev:arm64 libssl-dev:arm64 libgtest-dev:arm64)
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if ((${#missing[@]} > 0)); then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "setup: need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
  fi
  echo "setup: installing ${missing[*]}"
  if ((release)) && ! dpkg --print-foreign-architectures | grep -qx arm64; then
    "${sudo[@]}" dpkg --add-architecture arm64
  fi
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
else
  echo "setup: Debian packages present"
fi

command -v node >/dev/null && command -v npm >/dev/null || {
  echo "setup: Node.js and npm are needed (Node.js 18 or newer)" >&2
  exit 1
}

if [[ -f package-lock.json ]]; then
  npm ci
else
  npm install
fi
# No install script builds the add-on (installs from the registry take the
# platform package); a checkout builds its own, and the WebAssembly module
# (its libraries built for the target from Debian's source packages).
npm run build
bash scripts/wasm.sh setup build
