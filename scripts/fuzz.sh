#!/usr/bin/env bash
# Builds the libFuzzer targets (in the ci preset's build, beside the unit
# tests) and runs each one for a bounded time.
#   scripts/fuzz.sh           60 seconds a target
#   scripts/fuzz.sh smoke     10 seconds a target (part of the test command)
#   scripts/fuzz.sh <secs>    that many seconds a target
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=60
case "${1:-}" in
  smoke) seconds=10 ;;
  "") ;;
  *) seconds=$1 ;;
esac
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$(nproc)" --target zor_fuzz_targets
# Crash reports name functions, files and lines.
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The targets run side by side, one a core: each still gets its seconds of a
# whole core, and the round takes a core's share of the time. Each one's
# output is shown in turn once it ends; any failure fails the round.
logs=build/ci/fuzz-logs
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
for target in build/ci/fuzz/fuzz_*; do
  [[ -x $target ]] || continue
  name=$(basename "$target")
  corpus=fuzz/corpus/${name#fuzz_}
  if [[ ! -d $corpus ]]; then
    echo "fuzz: $name has no seed corpus ($corpus)"
    failed=1
    continue
  fi
  work=build/ci/fuzz-corpus/${name#fuzz_}
  mkdir -p "$work"
  "$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=0 \
    -artifact_prefix=build/ci/fuzz-crash- "$work" "$corpus" >"$logs/$name.log" 2>&1 &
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
exit "$failed"
