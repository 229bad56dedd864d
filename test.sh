#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test:
#   1. the unit and peer tests under AddressSanitizer and UBSan (clang);
#   2. the program, with g++, as ./run.sh builds it, and its acceptance
#      suite (an MCP client driving the running program); the benchmark
#      programs are built beside it;
#   3. the threaded unit tests under ThreadSanitizer (g++);
#   4. a short fuzzing round on the libFuzzer targets of step 1's build.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/setup.sh
jobs=$(nproc)
step() { printf '\n== %s (%ds)\n' "$1" "$SECONDS"; }

step "web front end: install, type check, unit tests, build"
bash scripts/web.sh ci

step "unit and peer tests under AddressSanitizer and UBSan"
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

step "the program"
cmake --preset app >/dev/null
cmake --build --preset app -j "$jobs" --target zor

step "the pages in headless Chromium"
bash scripts/web.sh pages

# Built, not run (their figures are taken on a quiet machine): a change to an
# interface a benchmark uses must not leave it unbuildable.
step "the benchmark programs build"
cmake --preset app -DZOR_BUILD_BENCH=ON >/dev/null
cmake --build --preset app -j "$jobs" --target zor_benchmarks

step "the program's acceptance suite"
node tests/acceptance/acceptance.mjs build/app/src/zor
node tests/acceptance/device_link.mjs build/app/src/zor build/ci/tests/rfb_ws_relay
# The program's streams port: handshakes, and its demo desktop to vncsnapshot
# (Debian's Python, which has the websockets client setup.sh installs).
/usr/bin/python3 tests/peers/check_ws_handshakes.py build/ci/tests/agent_rfb_server build/ci/tests/rfb_ws_relay \
  build/app/src/zor build/ci/tests/rfb_vncclient_peer

step "threaded unit tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"

step "fuzzing"
bash scripts/fuzz.sh smoke
step "done"
