#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test:
#   1. one clang build under AddressSanitizer and UBSan: the libraries, the
#      unit and peer tests (run), the program, the benchmark programs (built,
#      not run: their figures are taken on a quiet machine, but a change to
#      an interface a benchmark uses must not leave it unbuildable) and the
#      libFuzzer targets;
#   2. the program's acceptance suite on that build of the program (an MCP
#      client driving the running program), its device link and its streams;
#   3. one g++ build under ThreadSanitizer: every library and the program
#      (what ./run.sh builds with g++), and the threaded unit tests (run);
#   4. a short fuzzing round on the libFuzzer targets of step 1's build.
# Both builds fail on a warning: scripts/check_warnings.py reads what each of
# their compiles and links printed, the ones an earlier build ran included.
# Each step's seconds and the total are printed as it ends, and again as a
# table at the end (README.md keeps the table for a 2-core machine).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
names=()
times=()
current=
started=$SECONDS
finish() {
  if [[ -n $current ]]; then
    local took=$((SECONDS - started))
    names+=("$current")
    times+=("$took")
    printf '== %s: %d s\n' "$current" "$took"
  fi
  current=
}
step() {
  finish
  current=$1
  started=$SECONDS
  printf '\n== %s (at %d s)\n' "$1" "$SECONDS"
}
summary() {
  local status=$?
  finish
  printf '\n== steps of ./test.sh (seconds)\n'
  local i
  for i in "${!names[@]}"; do
    printf '%6d  %s\n' "${times[$i]}" "${names[$i]}"
  done
  printf '%6d  total (%s)\n' "$SECONDS" "$([[ $status -eq 0 ]] && echo passed || echo "FAILED, status $status")"
}
trap summary EXIT

step "set-up"
bash scripts/setup.sh

step "web front end: install, type check, unit tests, build"
bash scripts/web.sh ci

step "ASan/UBSan build: libraries, tests, program, benchmark and fuzz programs"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
python3 scripts/check_warnings.py --preset ci

# Each test program runs its cases in one process (the ci-cases preset runs
# each case alone): a process of this build costs about 0.1-0.2 s of CPU
# before its first case, more than most cases take.
step "unit and peer tests under AddressSanitizer and UBSan"
ctest --preset ci -j "$jobs"

step "the pages in headless Chromium"
bash scripts/web.sh pages

# The program as step 1 built it (the same sources ./run.sh builds with g++,
# here with clang under AddressSanitizer and UBSan): its road is checked for
# memory faults and undefined behaviour as the suite drives it, an MCP client
# on both roads, and beside the suite its device link, held files, the
# application, its settings, update and account commands and its streams
# (tests/acceptance/README.md). The suite's units and those checks share
# nothing and run as many at once as the cores, each one's lines printed in
# a fixed order. Leaks are left to the unit tests, which run under
# LeakSanitizer: at the program's end, about one run in seven reported a few
# KB allocated inside libcrypto as lost (no frames past it).
step "the program's acceptance suite (AddressSanitizer and UBSan build)"
env ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ASAN_SYMBOLIZER_PATH=/usr/bin/llvm-symbolizer node tests/acceptance/acceptance.mjs build/ci/src/zor --with-checks

step "TSan build (g++): libraries, program, threaded tests"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
# g++ compiles here every source ./run.sh compiles, with the same warnings
# and unity batches: the check stands for the program's own build too, but
# for what g++ warns of only when optimising at -O2 (cmake/README.md,
# Warnings).
python3 scripts/check_warnings.py --preset tsan

step "threaded unit tests under ThreadSanitizer"
ctest --preset tsan -j "$jobs"

step "fuzzing"
bash scripts/fuzz.sh smoke
