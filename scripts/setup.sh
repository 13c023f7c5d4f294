#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for building and testing this package:
# installs the Debian packages the build needs that are missing (apt-get
# update runs only when something is missing), then installs the package
# itself, which builds the add-on. Safe to run again.
#
#   bash scripts/setup.sh
set -euo pipefail
cd "$(dirname "$0")/.."

# clang and its sanitizer runtime build the fuzz targets and the leak check.
packages=(cmake ninja-build g++ libdeflate-dev zlib1g-dev libssl-dev libgtest-dev pkg-config
  clang libclang-rt-14-dev)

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
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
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
