#!/usr/bin/env bash
# Runs the JavaScript suite against an AddressSanitizer build of the add-on,
# with the sanitizer runtime preloaded into node, and reports leaks and memory
# errors whose stacks pass through our code ("ours"). Node's own allocations
# that live until exit are counted but not held against us.
#
#   bash scripts/leakcheck.sh [test files...]   (default: test/js/*.test.js
#                                                 except the packaging tests)
# Needs clang and its sanitizer runtime (Debian: clang, libclang-rt-14-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build_dir=build-hardening/lsan

runtime=$(clang -print-file-name=libclang_rt.asan-x86_64.so)
[[ -f $runtime ]] || { echo "leakcheck: $runtime not found (install libclang-rt-14-dev)" >&2; exit 1; }
node_include=${NODE_INCLUDE_DIR:-$(dirname "$(command -v node)")/../include/node}
[[ -f $node_include/node_api.h ]] || node_include=/usr/include/node

cmake --preset leakcheck -B "$build_dir" -DNODE_INCLUDE_DIR="$node_include" >/dev/null
ninja -C "$build_dir" vmp_addon >/dev/null

# A copy of the package whose build/Release holds the instrumented add-on, so
# the tests load it through index.js as they always do.
work=$(mktemp -d /tmp/vmp-leakcheck.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp index.js index.mjs index.d.ts package.json "$work/"
for d in lib bin test examples; do [[ -d $d ]] && cp -r "$d" "$work/"; done
# The builder tests read the result schema and the builder from the sources.
mkdir -p "$work/src/binding"
cp src/binding/result_builder.js src/binding/result_records.js "$work/src/binding/"
mkdir -p "$work/src/result" && cp src/result/result_schema.json "$work/src/result/"
# Reports and the suite's output stay in the build folder for a look afterwards.
out=$root/$build_dir/leakcheck
rm -rf "$out"
mkdir -p "$work/build/Release" "$out/reports"
cp "$build_dir/Release/vorlen_manifests_parser.node" "$work/build/Release/"

if [[ $# -gt 0 ]]; then
  tests=()
  for t in "$@"; do tests+=("$work/$t"); done
else
  # The hostile suites run their children under address-space and heap
  # ceilings that the sanitizer's shadow memory cannot fit in; the plain
  # suite runs them.
  mapfile -t tests < <(ls "$work"/test/js/*.test.js | grep -v -e '/package\.test\.js$' -e '/hostile_[a-z_]*\.test\.js$')
fi

echo "leakcheck: ${#tests[@]} test files, add-on from $build_dir"
set +e
# The sanitizer's operator new aborts on a request it cannot serve instead of
# throwing std::bad_alloc, so the one test that asks for more than memory
# holds is skipped in this copy; the plain suite runs it. exitcode=0 keeps
# every process's own exit status (tests check them): the reports decide.
sed -i "s/{ skip: overcommitAlways \&\& /{ skip: 'the sanitizer aborts instead of throwing' || /" \
  "$work/test/js/arguments.test.js"
(cd "$work" && LD_PRELOAD=$runtime \
  ASAN_OPTIONS=detect_leaks=1:exitcode=0:allow_user_segv_handler=1:fast_unwind_on_malloc=0:malloc_context_size=40:log_path=$out/reports/asan \
  node --test "${tests[@]}" >"$out/tests.log" 2>&1)
status=$?
set -e
grep -E '^# (tests|pass|fail|skipped)' "$out/tests.log" || tail -20 "$out/tests.log"
[[ $status -eq 0 ]] || { echo "leakcheck: the test suite failed under the sanitizer"; awk -f "$root/scripts/tap-failures.awk" "$out/tests.log"; }

# One report per process that found something. A leak record is ours when a
# frame between the allocator and the first frame of node itself lies in the
# add-on or our sources, or when it was made while a module was being loaded
# (the suite loads no add-on but ours, and an unloaded module's frames have no
# name left). Records that node allocated inside a Node-API call of ours are
# counted apart: they are the host's to release.
node - "$out/reports" <<'JS'
const fs = require('node:fs');
const path = require('node:path');
const [dir] = process.argv.slice(2);
const ourFrame = /vorlen_manifests_parser\.node|\/src\/(binding|types|support|parser|json|model|load|io|runtime|platform|verify)\//;
const nodeFrame = /\(\/usr\/bin\/node\+|\/usr\/bin\/node\b|\.cc(:\d+)*$| in napi_/;
let processes = 0, leaks = 0, ours = 0, forUs = 0, errors = 0;
const shown = [];
for (const name of fs.readdirSync(dir)) {
  processes++;
  const text = fs.readFileSync(path.join(dir, name), 'utf8');
  for (const block of text.split(/\n(?=(?:Direct|Indirect) leak of )/)) {
    if (!/^(Direct|Indirect) leak of/.test(block)) continue;
    leaks++;
    const frames = block.split('\n').filter((l) => /^\s+#\d+ /.test(l)).slice(1);
    let mine = false;
    for (const f of frames) {
      if (nodeFrame.test(f)) break;
      if (ourFrame.test(f) || (/<unknown module>/.test(f) && /_dl_init|napi_module_register_by_symbol/.test(block))) {
        mine = true;
        break;
      }
    }
    if (mine) {
      ours++;
      if (shown.length < 5) shown.push(block.split('\n').slice(0, 14).join('\n'));
    } else if (frames.some((f) => /vorlen_manifests_parser\.node|\/src\/binding\//.test(f))) {
      forUs++;
    }
  }
  const e = text.match(/ERROR: AddressSanitizer: [^\n]*/g) || [];
  errors += e.length;
  if (e.length) shown.push(text.slice(text.indexOf('ERROR: AddressSanitizer')).split('\n').slice(0, 30).join('\n'));
}
for (const s of shown) console.log(s + '\n');
console.log(`leakcheck: ${processes} process report(s), ${leaks} leak record(s) in all; ${ours} of ours, ` +
            `${forUs} allocated by node inside our Node-API calls, ${errors} memory error(s)`);
if (ours === 0 && errors === 0) console.log('leakcheck: no leak of ours');
process.exit(ours || errors ? 1 : 0);
JS
leak_status=$?
[[ $status -eq 0 && $leak_status -eq 0 ]]
