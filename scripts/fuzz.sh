#!/usr/bin/env bash
# Builds the libFuzzer targets (in the ci preset's build, beside the unit
# tests) and runs each one for a bounded time.
#   scripts/fuzz.sh           60 seconds a target
#   scripts/fuzz.sh smoke     10 seconds a target (part of the test command)
#   scripts/fuzz.sh <secs>    that many seconds a target
#   scripts/fuzz.sh reach [<secs>]
#       10 seconds (or <secs>) a target, as the smoke runs them, listing the
#       sources each run executes (fuzz-reached.tsv: source, then the
#       targets that reach it); fails if one of them is among the sources
#       fuzz/unreached.txt names, which the ci preset compiles without
#       optimisation and without the fuzzer's coverage hooks. It builds in a
#       tree of its own, build/ci-reach (the ci preset with every fuzzed
#       source at the fuzzed flags: a source without hooks is never seen),
#       and also lists the fuzzed sources no run reached
#       (fuzz-unreached.txt there): the list's candidates.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
reach=0
case "${1:-}" in
  smoke) seconds=10 ;;
  reach) reach=1 seconds=${2:-10} ;;
  "") ;;
  *) seconds=$1 ;;
esac
build=build/ci
if ((reach)); then
  build=build/ci-reach
  cmake --preset ci -B "$build" -DZOR_UNREACHED_SOURCES= >/dev/null
  cmake --build "$build" -j "$(nproc)" --target zor_fuzz_targets
else
  cmake --preset ci >/dev/null
  cmake --build --preset ci -j "$(nproc)" --target zor_fuzz_targets
fi
# Crash reports name functions, files and lines.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The targets run side by side, one a core: each still gets its seconds of a
# whole core, and the round takes a core's share of the time. Each one's
# output is shown in turn once it ends; any failure fails the round.
logs=$build/fuzz-logs
rm -rf "$logs"
mkdir -p "$logs"
slots=$(nproc)
running=()
failed=0
report() {
  local name=$1 pid=$2 status=0
  wait "$pid" || status=$?
  echo "fuzz: $name for ${seconds}s"
  tail -n 3 "$logs/$name.log"
  if ((status)); then
    failed=1
    echo "fuzz: $name failed (exit status $status); its output: $logs/$name.log"
  fi
}
for target in "$build"/fuzz/fuzz_*; do
  [[ -x $target ]] || continue
  name=$(basename "$target")
  corpus=fuzz/corpus/${name#fuzz_}
  if [[ ! -d $corpus ]]; then
    echo "fuzz: $name has no seed corpus ($corpus)"
    failed=1
    continue
  fi
  work=$build/fuzz-corpus/${name#fuzz_}
  mkdir -p "$work"
  "$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=0 \
    -print_coverage="$reach" -artifact_prefix="$build"/fuzz-crash- "$work" "$corpus" >"$logs/$name.log" 2>&1 &
  running+=("$name" "$!")
  if ((${#running[@]} / 2 >= slots)); then
    report "${running[0]}" "${running[1]}"
    running=("${running[@]:2}")
  fi
done
while ((${#running[@]})); do
  report "${running[0]}" "${running[1]}"
  running=("${running[@]:2}")
done
if ((reach)); then
  # A function the run executed, by the source that defines it (a path
  # from the repository root); what only runs as a library loads (its
  # globals' initialisers) does not count.
  for log in "$logs"/*.log; do
    name=$(basename "$log" .log)
    awk -v target="$name" '
      /^COVERED_FUNC: / && !/ (__cxx_global_var_init|_GLOBAL__sub_I_)/ {
        file = $NF; sub(/:[0-9]+$/, "", file)
        n = split(file, parts, "/"); depth = 0
        for (i = 1; i <= n; i++) {
          if (parts[i] == "" || parts[i] == ".") continue
          if (parts[i] == "..") { if (depth) depth--; continue }
          kept[++depth] = parts[i]
        }
        path = ""
        for (i = 1; i <= depth; i++) path = path (i > 1 ? "/" : "") kept[i]
        if (path !~ /\.(c|cc|cpp)$/) next
        # From the repository root: our folders, after any checkout prefix.
        if (!match(path, /(^|\/)(common|lib|platform|driver|infra|src)\/.*$/)) next
        path = substr(path, RSTART); sub(/^\//, "", path)
        print path "\t" target
      }' "$log"
  done | sort -u | awk -F '\t' '
    $1 != last { if (last != "") print last "\t" targets; last = $1; targets = $2; next }
    { targets = targets " " $2 }
    END { if (last != "") print last "\t" targets }' >"$build"/fuzz-reached.tsv
  echo "fuzz: $(wc -l <"$build"/fuzz-reached.tsv) sources reached ($build/fuzz-reached.tsv)"
  while IFS=$'\t' read -r source targets; do
    if grep -qxF "$source" fuzz/unreached.txt; then
      echo "fuzz: $source is reached by $targets but fuzz/unreached.txt names it: take it out of the list"
      failed=1
    fi
  done <"$build"/fuzz-reached.tsv
  # The fuzzed libraries' own sources (the configure writes them) that no
  # run reached.
  cut -f1 "$build"/zor_fuzzed_sources.tsv | grep -v '^build/' | sort -u |
    comm -23 - <(cut -f1 "$build"/fuzz-reached.tsv | sort -u) >"$build"/fuzz-unreached.txt
  echo "fuzz: $(wc -l <"$build"/fuzz-unreached.txt) sources of the fuzzed libraries not reached ($build/fuzz-unreached.txt)"
fi
exit "$failed"
