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
for target in build/ci/fuzz/fuzz_*; do
  [[ -x $target ]] || continue
  name=$(basename "$target")
  corpus=fuzz/corpus/${name#fuzz_}
  work=build/ci/fuzz-corpus/${name#fuzz_}
  mkdir -p "$work"
  echo "fuzz: $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=0 \
    -artifact_prefix=build/ci/fuzz-crash- "$work" "$corpus" 2>&1 | tail -n 3
done
