#!/usr/bin/env bash
# Makes (once) the sysroot that a release add-on links against, so that it
# runs on every glibc from the floor up: the C library of an older Debian
# release (its libc6-dev, from the Debian archive), plus copies of the static
# libraries and headers we link in (zlib, libdeflate, libcrypto) from this
# machine's Debian packages for the target architecture.
#
#   bash scripts/sysroot.sh SUITE DEBIAN_ARCH [DIR]    e.g. bullseye arm64
#
# Prints the sysroot's path. Kept under build-sysroot/ (not in git); a
# finished sysroot is reused.
set -euo pipefail
cd "$(dirname "$0")/.."

suite=${1:?suite, e.g. bullseye}
arch=${2:?Debian architecture, e.g. amd64}
dir=${3:-build-sysroot/$suite-$arch}
mirror=${VMP_DEBIAN_MIRROR:-http://deb.debian.org/debian}
case $arch in
  amd64) triple=x86_64-linux-gnu loader=lib64/ld-linux-x86-64.so.2 ;;
  arm64) triple=aarch64-linux-gnu loader=lib/ld-linux-aarch64.so.1 ;;
  *) echo "sysroot: no triple known for $arch" >&2; exit 1 ;;
esac

if [[ -f $dir/.complete ]]; then
  echo "$(cd "$dir" && pwd)"
  exit 0
fi

command -v debootstrap >/dev/null || { echo "sysroot: debootstrap is missing (bash scripts/setup.sh --release)" >&2; exit 1; }
rm -rf "$dir"
mkdir -p "$dir"
# First stage only: download and unpack, nothing runs inside, so any
# architecture works without an emulator.
debootstrap --foreign --variant=minbase --arch="$arch" --include=libc6-dev,linux-libc-dev,libcrypt-dev \
  "$suite" "$dir" "$mirror" >"$dir.log" 2>&1 || { tail -n 20 "$dir.log" >&2; exit 1; }
# libstdc++6 and libgcc-s1 only for running programs in the sysroot (Node
# under an emulator); the add-on links its own C++ runtime.
for name in libc6 libc6-dev linux-libc-dev libcrypt1 libcrypt-dev libstdc++6 libgcc-s1; do
  for deb in "$dir"/var/cache/apt/archives/"${name}"_*.deb; do
    [[ -f $deb ]] && dpkg -x "$deb" "$dir"
  done
done

# The packages' absolute links point into the machine's own root; inside a
# sysroot they must point inside it.
find "$dir" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  rel=$(realpath -m --relative-to="$(dirname "$link")" "$dir$target")
  ln -sfn "$rel" "$link"
done
if [[ ! -e $dir/$loader ]]; then
  mkdir -p "$(dirname "$dir/$loader")"
  ln -sfn "$(realpath -m --relative-to="$(dirname "$dir/$loader")" "$dir/lib/$triple/$(basename "$loader")")" "$dir/$loader"
fi

# The libraries we link in statically, for this architecture (multiarch
# -dev packages). Copied, not linked: the compiler must not reach the
# machine's own /usr/include through them.
deps=$dir/usr/local
mkdir -p "$deps/include" "$deps/lib"
for lib in libdeflate.a libz.a libcrypto.a; do
  src=/usr/lib/$triple/$lib
  [[ -f $src ]] || { echo "sysroot: $src is missing (its $arch -dev package: bash scripts/setup.sh --release)" >&2; exit 1; }
  cp "$src" "$deps/lib/"
done
cp /usr/include/libdeflate.h /usr/include/zlib.h "$deps/include/"
cp "/usr/include/$triple/zconf.h" "$deps/include/" 2>/dev/null || cp /usr/include/zconf.h "$deps/include/"
mkdir -p "$deps/include/openssl"
cp /usr/include/openssl/*.h "$deps/include/openssl/"
cp "/usr/include/$triple/openssl/"*.h "$deps/include/openssl/"
touch "$dir/.complete"
echo "$(cd "$dir" && pwd)"
