#!/usr/bin/env bash
# The compiler launcher and a precompiled header of our own headers, through
# the cache, across two checkouts of one tree in different folders:
#  - the second checkout makes its own clang header (a compile there on one
#    made in the first would include the header's "#pragma once" file a
#    second time), while the compile on it hits what the first cached,
#    directly, and its dependency file names files that exist;
#  - with the first checkout gone, a changed source of the second compiles.
# Usage: launcher_pch_test.sh <repository root> <clang++>
set -euo pipefail
root=$1
cxx=$2
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
export CCACHE_DIR=$work/cache XDG_CACHE_HOME=$work/xdg
unset CCACHE_DISABLE CCACHE_EXTRAFILES

checkout() {
  local dir=$1
  mkdir -p "$dir/cmake" "$dir/inc"
  cp "$root/cmake/ccache-launcher.sh" "$root/cmake/ZorCompilerCache.cmake" "$dir/cmake/"
  cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(launcher_pch CXX)
include("${CMAKE_CURRENT_SOURCE_DIR}/cmake/ZorCompilerCache.cmake")
add_executable(uses_header uses_header.cpp)
target_include_directories(uses_header PRIVATE "${PROJECT_SOURCE_DIR}")
target_compile_options(uses_header PRIVATE
  "SHELL:-Xclang -fno-pch-timestamp -Xclang -fmodules-embed-all-files")
target_precompile_headers(uses_header PRIVATE <inc/shared.h>)
CMAKE
  printf '#pragma once\nstruct Shared { int value = 7; };\n' >"$dir/inc/shared.h"
  printf '#include "inc/shared.h"\nint main() { return Shared{}.value == 7 ? 0 : 1; }\n' >"$dir/uses_header.cpp"
  cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
}
stat_of() { ccache --print-stats | awk -v key="$1" '$1 == key { print $2 }'; }
fail() { echo "FAIL: $*" >&2; exit 1; }

checkout "$work/first"
ninja -C "$work/first/build" >/dev/null
"$work/first/build/uses_header" || fail "the first checkout's program"

checkout "$work/second"
ccache -z >/dev/null
ninja -C "$work/second/build" >/dev/null
"$work/second/build/uses_header" || fail "the second checkout's program"
[[ $(stat_of direct_cache_hit) == 1 ]] || fail "the compile on the header did not hit directly"
[[ $(stat_of cache_miss) == 1 ]] || fail "the header was not made anew in the second checkout"
cmp -s "$work/first/build/CMakeFiles/uses_header.dir/cmake_pch.hxx.pch.sum" \
  "$work/second/build/CMakeFiles/uses_header.dir/cmake_pch.hxx.pch.sum" || fail "the digests differ"

rm -rf -- "$work/first"
[[ $(ninja -C "$work/second/build" -n | grep -c 'Building') == 0 ]] || fail "the second checkout is out of date"
printf '// changed\n' >>"$work/second/uses_header.cpp"
ninja -C "$work/second/build" >/dev/null || fail "a changed source of the second checkout does not compile"
"$work/second/build/uses_header" || fail "the rebuilt program"
echo "ok"
