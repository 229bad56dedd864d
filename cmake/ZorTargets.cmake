# Helpers shared by every unit of the tree.
#
#   zor_library(<target> SOURCES ... [DEPS ...])
#       One static library per unit. Includes are rooted at the repository
#       root, so a header is named by its path: "driver/contract/reading.h".
#   zor_tests(<target> SOURCES ... [DEPS ...])
#       One GoogleTest executable per unit; its cases are registered with
#       CTest when CTest runs (no discovery step at build time).

# g++ 12's flow warnings misfire on std::string members moved through
# std::expected once inlined at -O2 (maybe-uninitialized, stringop-overflow);
# they are off for g++ so optimised builds stay quiet.
set(ZOR_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>
    $<$<CXX_COMPILER_ID:GNU>:-Wno-stringop-overflow>
    -Wno-missing-field-initializers)

add_library(zor_build_flags INTERFACE)
target_include_directories(zor_build_flags INTERFACE "${PROJECT_SOURCE_DIR}")
target_compile_options(zor_build_flags INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${ZOR_WARNINGS}>)
# Everything is built with threads on, so the shared precompiled header is
# valid for targets that pull in a threaded library.
target_compile_options(zor_build_flags INTERFACE -pthread)
target_link_options(zor_build_flags INTERFACE -pthread)

# Heavy headers nearly every unit includes, compiled once.
add_library(zor_pch STATIC "${PROJECT_SOURCE_DIR}/cmake/pch.cpp")
target_link_libraries(zor_pch PUBLIC zor_build_flags nlohmann_json::nlohmann_json fmt::fmt)
target_precompile_headers(zor_pch PRIVATE
  <nlohmann/json.hpp> <fmt/format.h> <string> <string_view> <vector>
  <optional> <expected> <memory> <functional> <map> <span> <mutex>)

function(zor_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_link_libraries(${target} PUBLIC zor_build_flags ${ARG_DEPS})
  target_precompile_headers(${target} REUSE_FROM zor_pch)
endfunction()

function(zor_tests target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ZOR_BUILD_TESTS)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE zor_build_flags ${ARG_DEPS}
    GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${target} REUSE_FROM zor_pch)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
endfunction()
