#!/usr/bin/env bash
# The WebAssembly build: the core compiled to one .wasm with Debian's clang-14
# for wasm32-wasi, loaded by the JavaScript host in lib/wasm/. What it fetches
# and builds stays under build-wasm/ (nothing of it is committed):
#   build-wasm/deps     libdeflate, zlib and libmd sources, built for the target
#   build-wasm/prefix   their static libraries and headers
#   build-wasm/cmake    the CMake build of the module
# The module itself goes to build/wasm/vorlen_manifests_parser.wasm, where the
# loader finds it (and where the main package carries it).
#
#   bash scripts/wasm.sh [setup] [build] [test-js]
#   (setup and build when none is named)
#
# setup installs the toolchain when missing and builds the three libraries
# from the source packages of the Debian release this machine runs (a
# deb-src entry is added for them). test-js runs the JavaScript suite with
# the WebAssembly build forced and compares it with the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-wasm
prefix=$out/prefix
target=wasm32-wasi

steps=("$@")
((${#steps[@]})) || steps=(setup build)

tag=wasm
# shellcheck source=scripts/debian.sh
source "$root/scripts/debian.sh"

setup() {
  install_missing clang-14 lld-14 llvm-14 wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 \
    libclang-rt-14-dev-wasm32 dpkg-dev cmake ninja-build
  mkdir -p "$out/deps" "$prefix/lib" "$prefix/include"
  if [[ -f $prefix/lib/libdeflate.a && -f $prefix/lib/libz.a && -f $prefix/lib/libmd.a ]]; then
    return
  fi
  enable_sources
  local cc="clang-14 --target=$target" dir
  local cflags=(-O2 -ffunction-sections -fdata-sections)

  # libdeflate with its own Makefile; the library only, no programs.
  dir=$(fetch_source libdeflate "$out/deps/libdeflate")
  make -s -C "$dir" -j"$(nproc)" CC="$cc" AR=llvm-ar-14 CFLAGS="${cflags[*]}" libdeflate.a
  cp "$dir/libdeflate.a" "$prefix/lib/"
  cp "$dir/libdeflate.h" "$prefix/include/"

  # zlib through its configure script (static only; its checks compile but
  # never run a program).
  dir=$(fetch_source zlib "$out/deps/zlib")
  (cd "$dir" && CC="$cc" CFLAGS="${cflags[*]}" AR=llvm-ar-14 RANLIB=llvm-ranlib-14 CHOST=$target \
    ./configure --static --prefix="$prefix" >/dev/null && make -s -j"$(nproc)" libz.a)
  cp "$dir/libz.a" "$prefix/lib/"
  cp "$dir/zlib.h" "$dir/zconf.h" "$prefix/include/"

  # libmd: only its SHA-1, which needs no configured feature.
  dir=$(fetch_source libmd "$out/deps/libmd")
  mkdir -p "$dir/wasm-build"
  : >"$dir/wasm-build/config.h"
  $cc "${cflags[@]}" -I"$dir/wasm-build" -I"$dir/include" -c "$dir/src/sha1.c" -o "$dir/wasm-build/sha1.o"
  llvm-ar-14 rcs "$prefix/lib/libmd.a" "$dir/wasm-build/sha1.o"
  cp "$dir/include/sha1.h" "$prefix/include/"
  echo "wasm: libdeflate, zlib and libmd built for $target into $prefix"
}

build() {
  VMP_TARGET_PREFIX=$prefix cmake -S "$root" -B "$out/cmake" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/wasm32-wasi.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DVMP_BUILD_ADDON=OFF ${VMP_WERROR:+-DVMP_WERROR=ON} >/dev/null
  cmake --build "$out/cmake"
  mkdir -p "$root/build/wasm"
  cp "$out/cmake/wasm/vorlen_manifests_parser.wasm" "$root/build/wasm/"
  node "$root/scripts/wasm-check.js" "$root/build/wasm/vorlen_manifests_parser.wasm"
}

# The whole JavaScript suite with the WebAssembly build forced, then the two
# builds compared on the same inputs, the fuzzers' seeds and (after a fuzz
# run) their corpora among them.
test_js() {
  local files=()
  for f in test/js/*.test.js test/js/*.test.mjs test/js/*.test.cjs; do
    [[ -f $f ]] && files+=("$f")
  done
  echo "wasm: JavaScript tests with the WebAssembly build forced (${#files[@]} files)"
  VORLEN_MANIFESTS_PARSER_WASM=1 node --test "${files[@]}"
  [[ -f build/Release/vorlen_manifests_parser.node ]] || npm run build
  node scripts/compare-addons.js build/wasm/vorlen_manifests_parser.wasm build/Release/vorlen_manifests_parser.node \
    --corpus fuzz/seeds --corpus build-fuzz/corpus
}

for step in "${steps[@]}"; do
  case $step in
    setup) setup ;;
    build) build ;;
    test-js) test_js ;;
    *) echo "wasm: unknown step $step (setup, build, test-js)" >&2; exit 2 ;;
  esac
done
