# What a failed `node --test` run needs to show, from its TAP log: every
# failing test (at any depth) with its YAML block (error, expected/actual,
# location, stack), then the summary. A block longer than 100 lines (a diff
# of two large values) keeps its first 60 and last 20. A log with no failing
# test in it (the runner itself died) is shown by its last lines instead.
#   awk -f scripts/tap-failures.awk LOG
function spaces(n) { return sprintf("%" n "s", "") }
function flush(   i) {
  if (n <= 100) {
    for (i = 1; i <= n; i++) print line[i]
  } else {
    for (i = 1; i <= 60; i++) print line[i]
    print block_indent "# (" n - 80 " lines left out)"
    for (i = n - 19; i <= n; i++) print line[i]
  }
  n = 0
}
{ tail[NR % 60] = $0 }
block {
  line[++n] = $0
  if ($0 == block_end) { flush(); block = 0 }
  next
}
/^ *not ok / {
  match($0, /^ */)
  block = 1
  block_indent = spaces(RLENGTH + 2)
  block_end = block_indent "..."
  found++
  n = 0
  line[++n] = $0
  next
}
/^# (tests|suites|pass|fail|cancelled|skipped|todo|duration_ms) / { summary = summary $0 "\n" }
END {
  if (block) flush()
  if (!found) {
    print "(no failing test in the log; its last lines:)"
    for (i = NR - 59; i <= NR; i++) if (i > 0) print tail[i % 60]
  }
  printf "%s", summary
}
