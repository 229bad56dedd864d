#!/usr/bin/env bash
# The compiler launcher and a source the build makes (a custom command's
# output, as the embedded front end and the embedded guide are) compiled in
# a unity batch:
#  - when the command's input changes, one build runs the command, compiles
#    the batch again and relinks the library and the program that uses it;
#    the next build has nothing left to do;
#  - a second checkout of the same tree in another folder hits the first's
#    compile of the batch directly (the batch's copy reads the same there).
# Usage: launcher_generated_unity_test.sh <repository root> <clang++>
set -euo pipefail
root=$1
cxx=$2
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
export CCACHE_DIR=$work/cache XDG_CACHE_HOME=$work/xdg
unset CCACHE_DISABLE CCACHE_EXTRAFILES

checkout() {
  local dir=$1
  mkdir -p "$dir/cmake"
  cp "$root/cmake/ccache-launcher.sh" "$root/cmake/ZorCompilerCache.cmake" "$dir/cmake/"
  cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(launcher_generated CXX)
include("${CMAKE_CURRENT_SOURCE_DIR}/cmake/ZorCompilerCache.cmake")
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)
set(generated "${CMAKE_CURRENT_BINARY_DIR}/gen/value.cpp")
add_custom_command(OUTPUT "${generated}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/gen"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_SOURCE_DIR}/value.txt" "${generated}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/value.txt"
  VERBATIM)
add_library(value SHARED other.cpp "${generated}")
target_include_directories(value PRIVATE "${PROJECT_SOURCE_DIR}")
add_executable(prints main.cpp)
target_link_libraries(prints PRIVATE value)
CMAKE
  printf 'int other() { return 1; }\n' >"$dir/other.cpp"
  printf 'int value() { return 7; }\n' >"$dir/value.txt"
  printf '#include <cstdio>\nint value();\nint main() { std::printf("%%d\\n", value()); }\n' >"$dir/main.cpp"
  cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
}
stat_of() { ccache --print-stats | awk -v key="$1" '$1 == key { print $2 }'; }
fail() { echo "FAIL: $*" >&2; exit 1; }

checkout "$work/first"
ninja -C "$work/first/build" >/dev/null
[[ $("$work/first/build/prints") == 7 ]] || fail "the first build's program"

# The library has one batch holding both sources.
batch=$work/first/build/CMakeFiles/value.dir/Unity/unity_0_cxx.cxx
grep -q 'gen/value.cpp' "$batch" || fail "the generated source is not in the batch: $(cat "$batch")"

printf 'int value() { return 8; }\n' >"$work/first/value.txt"
ninja -C "$work/first/build" >/dev/null
[[ $("$work/first/build/prints") == 8 ]] || fail "one build after the change did not rebuild the program"
[[ $(ninja -C "$work/first/build" -n | grep -c 'Building\|Linking') == 0 ]] ||
  fail "a second build still has work: $(ninja -C "$work/first/build" -n)"

checkout "$work/second"
printf 'int value() { return 8; }\n' >"$work/second/value.txt"
ccache -z >/dev/null
ninja -C "$work/second/build" >/dev/null
[[ $("$work/second/build/prints") == 8 ]] || fail "the second checkout's program"
[[ $(stat_of direct_cache_hit) == 2 ]] || fail "the batches did not hit directly: $(ccache --print-stats | grep -i 'hit\|miss')"
echo "ok"
