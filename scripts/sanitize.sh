#!/usr/bin/env bash
# Builds the C++ tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (-fno-sanitize-recover=all: the first report fails the run) and runs them;
# then the JavaScript tests listed in asan_js_tests below against the add-on
# built with AddressSanitizer (scripts/leakcheck.sh: the runtime preloaded
# into node; a memory error or a leak of ours in any process fails the run).
#
#   bash scripts/sanitize.sh [build-dir] [-- extra gtest arguments]
#
# Uses clang++ when present, otherwise g++. LeakSanitizer runs with ASan, so a
# leak also fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build-asan
if [[ $# -gt 0 && $1 != -- ]]; then
  build_dir=$1
  shift
fi
[[ ${1:-} == -- ]] && shift

if command -v clang++ >/dev/null 2>&1; then
  cc=clang cxx=clang++
else
  cc=gcc cxx=g++
fi

cmake --preset asan -B "$build_dir" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
ninja -C "$build_dir" vmp_tests vmp_runtime_tests vmp_hostile_tests

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for t in vmp_tests vmp_runtime_tests vmp_hostile_tests; do
  echo "sanitize: $cxx, ASan+UBSan, running $build_dir/$t"
  "./$build_dir/$t" --gtest_brief=1 "$@"
done

# Tests whose faults a plain build may survive (threads racing the add-on):
# one file per line.
asan_js_tests=(
  test/js/shared_buffer.test.js
  test/js/lifecycle_verify.test.js
  test/js/view.test.js
)
echo "sanitize: the add-on under AddressSanitizer, ${#asan_js_tests[@]} JavaScript test file(s)"
bash scripts/leakcheck.sh "${asan_js_tests[@]}"
