#!/usr/bin/env bash
# scripts/check_warnings.py on a tiny checkout built through
# cmake/diagnostics-launcher.sh (and the compiler cache's launcher, with a
# private cache, when ccache is installed):
#  - a compile's warning fails the check, and still does after a build that
#    had nothing to do (ninja printed nothing);
#  - a fresh folder whose compile is taken from the cache fails it too;
#  - the fixed source passes;
#  - a linker's warning fails it;
#  - -w, which silences the compile, fails it, and so does a C++ compile
#    without -Wall -Wextra, and a command whose record is gone.
# Usage: check_warnings_test.sh <repository root> <C++ compiler> [python3]
set -euo pipefail
root=$1
cxx=$2
python=${3:-python3}
work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
export CCACHE_DIR=$work/cache XDG_CACHE_HOME=$work/xdg
unset CCACHE_DISABLE CCACHE_RECACHE CCACHE_EXTRAFILES

warning_source='int part() { int unused = 0; return 1; }'
checkout() {
  local dir=$1
  mkdir -p "$dir/cmake" "$dir/scripts"
  cp "$root/cmake/ccache-launcher.sh" "$root/cmake/ZorCompilerCache.cmake" "$root/cmake/ZorDiagnostics.cmake" \
    "$root/cmake/diagnostics-launcher.sh" "$dir/cmake/"
  cat >"$dir/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(check_warnings CXX)
include("${CMAKE_CURRENT_SOURCE_DIR}/cmake/ZorCompilerCache.cmake")
include("${CMAKE_CURRENT_SOURCE_DIR}/cmake/ZorDiagnostics.cmake")
set(WARNING_FLAGS "-Wall;-Wextra" CACHE STRING "")
add_compile_options(${WARNING_FLAGS})
add_library(part SHARED part.cpp)
add_executable(whole main.cpp)
target_link_libraries(whole PRIVATE part)
CMAKE
  printf '%s\n' "$warning_source" >"$dir/part.cpp"
  printf 'int part();\nint main() { return part() == 1 ? 0 : 1; }\n' >"$dir/main.cpp"
}
configure() { cmake -S "$1" -B "$1/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" "${@:2}" >/dev/null; }
build() { ninja -C "$1/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "the build failed"; }; }
fail() { echo "FAIL: $*" >&2; exit 1; }
# expect <status> <text the report holds> <build folder>
expect() {
  local status=0
  "$python" "$root/scripts/check_warnings.py" "$3" >"$work/report" 2>&1 || status=$?
  [[ $status == "$1" ]] || fail "check_warnings exited $status, not $1: $(cat "$work/report")"
  grep -q -- "$2" "$work/report" || fail "the report lacks '$2': $(cat "$work/report")"
}

checkout "$work/first"
configure "$work/first"
build "$work/first"
grep -q 'warning:' "$work/build.log" || fail "the compile printed no warning: $(cat "$work/build.log")"
expect 1 'part.cpp.o: .*warning:.*unused' "$work/first/build"
build "$work/first"
grep -q 'no work to do' "$work/build.log" || fail "the second build had work: $(cat "$work/build.log")"
expect 1 'part.cpp.o: .*warning:.*unused' "$work/first/build"

if command -v ccache >/dev/null; then
  checkout "$work/second"
  configure "$work/second"
  before=$(ccache --print-stats | awk '$1 == "direct_cache_hit" { print $2 }')
  build "$work/second"
  after=$(ccache --print-stats | awk '$1 == "direct_cache_hit" { print $2 }')
  ((after > before)) || fail "the second checkout's compiles were not taken from the cache"
  expect 1 'part.cpp.o: .*warning:.*unused' "$work/second/build"
fi

printf 'int part() { return 1; }\n' >"$work/first/part.cpp"
build "$work/first"
expect 0 'no warning' "$work/first/build"

configure "$work/first" -DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,zor-no-such-keyword
build "$work/first"
expect 1 'whole: .*warning:.*zor-no-such-keyword' "$work/first/build"

configure "$work/first" -DCMAKE_EXE_LINKER_FLAGS= -DCMAKE_CXX_FLAGS=-w
printf '%s\n' "$warning_source" >"$work/first/part.cpp"
build "$work/first"
! grep -q 'warning:' "$work/build.log" || fail "-w left a warning: $(cat "$work/build.log")"
expect 1 'part.cpp.o: built with -w' "$work/first/build"

configure "$work/first" -DCMAKE_CXX_FLAGS= -DWARNING_FLAGS=-Wextra
printf 'int part() { return 1; }\n' >"$work/first/part.cpp"
build "$work/first"
expect 1 'part.cpp.o: a C++ compile without -Wall -Wextra' "$work/first/build"

configure "$work/first" -DWARNING_FLAGS='-Wall;-Wextra'
build "$work/first"
expect 0 'no warning' "$work/first/build"
rm "$work/first/build/CMakeFiles/part.dir/part.cpp.o.diagnostics"
expect 1 'part.cpp.o: no .diagnostics file' "$work/first/build"
echo "check_warnings: all cases passed"
