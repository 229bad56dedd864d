# Helpers shared by every unit of the tree.
#
#   zor_library(<target> SOURCES ... [DEPS ...])
#       One library per unit: static, or shared with ZOR_SHARED_LIBRARIES
#       on (the sanitizer build, whose two hundred test and fuzz programs
#       would otherwise each carry a copy of everything they link). Includes are rooted at the repository
#       root, so a header is named by its path: "driver/contract/reading.h".
#   zor_tests(<target> [THREADED] [OWN_PROGRAM] SOURCES ... [DEPS ...])
#       One unit's tests: an interface library of that name (its DEPS, what
#       zor_build_paths and add_dependencies add) whose sources are compiled
#       into its folder's test program, one GoogleTest executable for the
#       folder's units of a kind: zor_<folder>_test_program, or
#       zor_<folder>_threaded_test_program for the THREADED ones (whose
#       cases start threads: label "threaded", the others "unit"; what the
#       ThreadSanitizer build compiles and runs, target zor_threaded_tests).
#       OWN_PROGRAM: the unit is a program of its own, named after it (one
#       that replaces the allocator of its whole process). The units of a
#       folder share their headers' compile: built as separate programs,
#       each parsed and emitted them again. A program is registered with
#       CTest twice: as one test that runs all its cases in one process
#       (named after the program, label "program": what the test command
#       runs, since a sanitizer build's process start costs more than most
#       cases) and each case as a test of its own (label "case", registered
#       when CTest runs: no discovery step at build time; not listed at all
#       when ZOR_TEST_CASES is "off", as the ci and tsan test presets set
#       it).
#
# ZOR_TEST_COMPILE_OPTIONS are added to every test executable's own
# compilation (not to the libraries it tests): the sanitizer builds compile
# test code without optimisation, which is four times faster to build and
# barely slower to run, while the code under test keeps its optimised build
# (and, in ci, its line tables, which the test code goes without).
#
# ZOR_LIBRARY_COMPILE_OPTIONS are added to every library but those named in
# ZOR_FUZZED_LIBRARIES. The ci preset compiles the libraries no fuzz target
# runs without optimisation and without the fuzzer's coverage hooks (a fifth
# of their compile at -O0; no fuzz target reaches their code): their
# heaviest units (Asio and Beast templates) spend most of their -O1 compile
# in the optimiser, and their tests wait on sockets and children far more
# than they compute. The fuzzed libraries keep
# -O1, so the fuzz smoke's fixed seconds run as many inputs as before.
#
# With ZOR_UNITY_TESTS on, a test program is compiled as one translation
# unit: a generated file includes its sources by their path from the
# repository root, so the compiler cache still hits from another checkout.
# The sources of a folder's units then share one translation unit: their
# file-local names must differ (a file whose helpers would collide keeps
# them in a namespace named after the file), and so must their test suites.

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
target_compile_options(zor_build_flags INTERFACE -pthread)
target_link_options(zor_build_flags INTERFACE -pthread)
if(ZOR_SHARED_LIBRARIES)
  target_compile_definitions(zor_build_flags INTERFACE ZOR_SHARED_UNITS)
endif()

# zor_warnings(<target>): the same warnings for a target that does not link
# zor_build_flags (every C++ compile of the tree is warned;
# scripts/check_warnings.py fails on one without -Wall -Wextra).
function(zor_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${ZOR_WARNINGS}>)
endfunction()

function(zor_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(ZOR_SHARED_LIBRARIES)
    add_library(${target} SHARED ${ARG_SOURCES})
  else()
    add_library(${target} STATIC ${ARG_SOURCES})
  endif()
  target_link_libraries(${target} PUBLIC zor_build_flags ${ARG_DEPS})
  if(NOT target IN_LIST ZOR_FUZZED_LIBRARIES)
    target_compile_options(${target} PRIVATE ${ZOR_LIBRARY_COMPILE_OPTIONS})
  endif()
endfunction()

# With ZOR_TEST_PCH on, the headers most test and benchmark executables
# parse are parsed once into a precompiled header that all of them reuse: a
# test executable is one translation unit, so a header of its own would save
# nothing. Outside: GoogleTest, nlohmann's JSON and the heavier standard
# headers. Ours: those that a third or more of the test executables include
# (the tool registry, the call session, the simulated desktop and what they
# include; sixty headers), which took a tenth off the compile of a sample of
# 60 test and benchmark executables in ci (533 -> 484 CPU seconds, paired;
# the benchmarks a quarter) and 3 % off 22 threaded ones in tsan (255 ->
# 247: g++ reads the whole header into each compile). CMake marks the header
# a system header, so a warning inside one of ours shows where a library
# compiles it, not in a test. A test that uses one of them still includes
# it: a build without the header must compile too. Called once, after
# GoogleTest is found; the test executables must share its flags.
function(zor_test_precompiled_header)
  if(NOT ZOR_BUILD_TESTS OR NOT ZOR_TEST_PCH)
    return()
  endif()
  set(source "${PROJECT_BINARY_DIR}/zor_test_pch.cpp")
  file(CONFIGURE OUTPUT "${source}"
    CONTENT "// Generated: the object that carries the test executables' precompiled header.\n")
  add_library(zor_test_pch OBJECT "${source}")
  target_link_libraries(zor_test_pch PRIVATE zor_build_flags
    nlohmann_json::nlohmann_json fmt::fmt GTest::gtest)
  # Our headers are named through the root's -I, so CMake's file that
  # lists them is the same in every checkout. clang's header records the
  # absolute paths of what it holds (and embeds their text: it never reads
  # them again), and g++ writes a different header from the same inputs in
  # each build; so the compiler launcher writes a digest of those inputs
  # beside the header, the same in every checkout, on which the compiles on
  # the header are keyed: they hit the cache in a fresh clone. clang's
  # header itself is made anew in each checkout, since it knows our headers
  # by this checkout's paths (cmake/ccache-launcher.sh).
  target_compile_options(zor_test_pch PRIVATE ${ZOR_TEST_COMPILE_OPTIONS}
    "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp -Xclang -fmodules-embed-all-files>")
  target_precompile_headers(zor_test_pch PRIVATE
    <gtest/gtest.h> <nlohmann/json.hpp>
    <chrono> <expected> <filesystem> <functional> <thread>
    <common/fifo_mutex.h> <common/sha256.h>
    <driver/contract/cursor/records.h> <driver/contract/tool_result.h>
    <driver/core/authz/permission_mode.h> <driver/core/authz/process_fingerprint.h>
    <driver/core/consent/launched_processes.h> <driver/core/home/environment.h>
    <driver/core/tool/registry.h> <driver/core/session/call_session.h>
    <platform/sim/desktop.h>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Under clang the header also carries the code of its inline functions
    # and of the templates it instantiates (-fpch-codegen), and the target's
    # own object, compiled on the header, holds that code
    # (-building-pch-with-obj) for every executable on the header to link:
    # a compile on the header no longer emits it again (about a tenth of a
    # test compile). The object keeps each function in a section of its
    # own, and the executables drop the ones they do not call
    # (--gc-sections).
    target_compile_options(zor_test_pch PRIVATE -fpch-codegen -ffunction-sections -fdata-sections
      "SHELL:-Xclang -building-pch-with-obj")
  endif()
endfunction()

# zor_on_test_header(<target>): an executable compiled on the test
# executables' precompiled header, linking the header's own code where it
# has one (under clang).
function(zor_on_test_header target)
  target_precompile_headers(${target} REUSE_FROM zor_test_pch)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_link_libraries(${target} PRIVATE zor_test_pch)
    target_link_options(${target} PRIVATE -Wl,--gc-sections)
  endif()
endfunction()

# zor_built_like_tests(<target>): a program of a test tree that is not a
# test executable (a peer test's dump or harness, a benchmark built only to
# prove it builds) is compiled as the test executables are: with
# ZOR_TEST_COMPILE_OPTIONS (in `ci` unoptimised and without the fuzzer's
# coverage hooks, which only the fuzz targets use) and on their precompiled
# header, about half the compile time of its own flags.
function(zor_built_like_tests target)
  if(NOT ZOR_BUILD_TESTS)
    return()
  endif()
  target_compile_options(${target} PRIVATE ${ZOR_TEST_COMPILE_OPTIONS})
  if(TARGET zor_test_pch)
    target_compile_definitions(${target} PRIVATE
      $<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_DEFINITIONS>)
    # Debian's GoogleTest passes GTEST_HAS_PTHREAD as an option; g++ uses
    # the header only where it is defined as it was there.
    target_compile_options(${target} PRIVATE
      $<$<CXX_COMPILER_ID:GNU>:$<TARGET_PROPERTY:GTest::gtest,INTERFACE_COMPILE_OPTIONS>>)
    zor_on_test_header(${target})
  endif()
endfunction()

function(zor_tests target)
  cmake_parse_arguments(ARG "THREADED;OWN_PROGRAM" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ZOR_BUILD_TESTS)
    return()
  endif()
  set(absolute "")
  foreach(source IN LISTS ARG_SOURCES)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE)
    list(APPEND absolute "${source}")
  endforeach()
  set(label unit)
  set(kind "")
  if(ARG_THREADED)
    set(label threaded)
    set(kind "_threaded")
  endif()
  if(ARG_OWN_PROGRAM)
    # A program of its own, named after the unit.
    zor_test_program(${target} ${label})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS})
    zor_add_test_sources(${target} ${absolute})
    # The units' map: the program is the unit.
    set_property(TARGET ${target} PROPERTY ZOR_UNITY_SOURCES ${absolute})
    return()
  endif()
  # The unit's tests: what they compile and link, for the folder's program
  # and the units' map.
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  set_property(TARGET ${target} PROPERTY ZOR_TEST_SOURCES ${absolute})
  # The folder's program of this kind: made by its first unit, named after
  # the folder (driver/core -> zor_driver_core_test_program, or
  # zor_driver_core_threaded_test_program for the threaded units).
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT folder)
    set(folder root)
  endif()
  string(MAKE_C_IDENTIFIER "${folder}" stem)
  set(program "zor_${stem}${kind}_test_program")
  if(NOT TARGET ${program})
    zor_test_program(${program} ${label})
  endif()
  target_link_libraries(${program} PRIVATE ${target})
  zor_add_test_sources(${program} ${absolute})
endfunction()

# zor_add_test_sources(<program> <absolute source> ...): the sources join the
# program (with ZOR_UNITY_TESTS, its one generated translation unit).
function(zor_add_test_sources program)
  get_property(sources TARGET ${program} PROPERTY ZOR_PROGRAM_SOURCES)
  list(APPEND sources ${ARGN})
  # A source two units list is compiled once.
  list(REMOVE_DUPLICATES sources)
  set_property(TARGET ${program} PROPERTY ZOR_PROGRAM_SOURCES ${sources})
  if(ZOR_UNITY_TESTS)
    set(content "// Generated by zor_tests: the test sources of ${program}.\n")
    foreach(source IN LISTS sources)
      file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${program}_unity.cpp" CONTENT "${content}")
  else()
    target_sources(${program} PRIVATE ${ARGN})
  endif()
endfunction()

# zor_test_program(<program> <label>): the GoogleTest executable of one
# folder's test units of one kind ("unit" or "threaded"), registered with
# CTest as zor_tests says. Units are added to it by zor_tests.
function(zor_test_program program label)
  if(ZOR_UNITY_TESTS)
    set(unity "${CMAKE_CURRENT_BINARY_DIR}/${program}_unity.cpp")
    file(CONFIGURE OUTPUT "${unity}" CONTENT "// Generated by zor_tests.\n")
    add_executable(${program} "${unity}")
    # Already one translation unit: CMake's own unity batch would wrap it in
    # a file that includes it by its absolute path, which differs in every
    # checkout, so the compile would miss the cache in a fresh clone.
    set_target_properties(${program} PROPERTIES UNITY_BUILD OFF)
  else()
    add_executable(${program})
  endif()
  target_link_libraries(${program} PRIVATE zor_build_flags
    GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${program} PRIVATE ${ZOR_TEST_COMPILE_OPTIONS})
  if(TARGET zor_test_pch)
    zor_on_test_header(${program})
  endif()
  if(label STREQUAL "threaded")
    set_property(GLOBAL APPEND PROPERTY ZOR_THREADED_TEST_TARGETS ${program})
  endif()
  # Each case as a test of its own (label "case"), and the whole program as
  # one test (label "program", named after the program) that runs the same
  # cases in one process. The test presets pick one of the two.
  gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
    PROPERTIES LABELS ${label})
  # The discovery's script (the last of the directory's TEST_INCLUDE_FILES)
  # lists the program's cases when CTest starts and the list is older than
  # the program: every program, on the first run after a build, even when
  # the preset runs only the programs. So CTest reads it through a script
  # of ours, which skips it when ZOR_TEST_CASES is "off" in CTest's
  # environment (the ci and tsan test presets set it): no case is then
  # registered or listed. The same script gives the cases their labels: a
  # label list does not survive the discovery's properties.
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  list(POP_BACK includes discovery)
  set(cases "${CMAKE_CURRENT_BINARY_DIR}/${program}_cases.cmake")
  file(CONFIGURE OUTPUT "${cases}" @ONLY CONTENT [[
# Generated by zor_tests: the cases of @program@, each a test of its own.
if(NOT "$ENV{ZOR_TEST_CASES}" STREQUAL "off")
  include("@discovery@")
  if(@program@_TESTS)
    set_tests_properties(${@program@_TESTS} PROPERTIES LABELS "@label@;case")
  endif()
endif()
]])
  list(APPEND includes "${cases}")
  set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES ${includes})
  add_test(NAME ${program} COMMAND ${program}
    WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
  set_tests_properties(${program} PROPERTIES LABELS "${label};program")
endfunction()

# zor_write_unit_map(<file>): after every target is defined, writes one line
# per target of the tree (libraries and executables): its name, its type, its
# source folder, its sources (for a test executable compiled as one translation
# unit, the sources it includes) and the libraries it links directly, tab-separated,
# lists separated by ";". The layering test (tests/layering) reads it to
# know which unit owns a header and which units a unit may include from.
function(zor_collect_targets directory out)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    zor_collect_targets("${child}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(zor_write_unit_map file)
  zor_collect_targets("${PROJECT_SOURCE_DIR}" targets)
  set(content "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(tests ${target} ZOR_TEST_SOURCES)
    if(type STREQUAL "INTERFACE_LIBRARY" AND tests)
      # A test unit (zor_tests): its sources and what it links, compiled
      # into its folder's program.
      string(APPEND content "${target}\tEXECUTABLE\t${folder}\t${tests}\t"
        "$<TARGET_PROPERTY:${target},INTERFACE_LINK_LIBRARIES>\n")
      continue()
    endif()
    if(type STREQUAL "INTERFACE_LIBRARY")
      # A header-only unit: its headers and what it passes on.
      string(APPEND content "${target}\t${type}\t${folder}\t$<TARGET_PROPERTY:${target},INTERFACE_SOURCES>\t"
        "$<TARGET_PROPERTY:${target},INTERFACE_LINK_LIBRARIES>\n")
      continue()
    endif()
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    string(APPEND content "${target}\t${type}\t${folder}\t$<TARGET_PROPERTY:${target},SOURCES>;$<TARGET_PROPERTY:${target},ZOR_UNITY_SOURCES>\t"
      "$<TARGET_PROPERTY:${target},LINK_LIBRARIES>\n")
  endforeach()
  file(GENERATE OUTPUT "${file}" CONTENT "${content}")
endfunction()

# zor_compile_unreached_sources(): in a build with ZOR_FUZZED_LIBRARIES,
# ZOR_LIBRARY_COMPILE_OPTIONS and ZOR_UNREACHED_SOURCES (the ci preset, with
# fuzz/unreached.txt), the sources of the fuzzed libraries that the list names (a path from the
# repository root a line; `#` starts a comment) are compiled as the unfuzzed
# libraries are, with ZOR_LIBRARY_COMPILE_OPTIONS: no fuzz target executes
# them (`scripts/fuzz.sh reach` lists what the targets execute and fails if
# the list names any of it). Every other source keeps the build's flags. The
# libraries' unity batches are then made here, CMAKE_UNITY_BUILD_BATCH_SIZE
# sources each (64 in the ci preset), never mixing the two kinds (a batch
# file is compiled with one set of options); the fuzzed batches come
# first, so where both kinds define the same inline function the library
# keeps the optimised copy. A source compiled alone
# (SKIP_UNITY_BUILD_INCLUSION, options of its own) takes the options itself.
# Called once, after every library has its sources.
function(zor_compile_unreached_sources)
  if(NOT ZOR_FUZZED_LIBRARIES)
    return()
  endif()
  set(apply OFF)
  set(lines "")
  if(ZOR_LIBRARY_COMPILE_OPTIONS AND ZOR_UNREACHED_SOURCES)
    set(apply ON)
    set(list "${ZOR_UNREACHED_SOURCES}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}")
    file(STRINGS "${list}" lines)
  endif()
  set(unreached "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      list(APPEND unreached "${line}")
    endif()
  endforeach()
  set(size 8)
  if(CMAKE_UNITY_BUILD_BATCH_SIZE)
    set(size ${CMAKE_UNITY_BUILD_BATCH_SIZE})
  endif()
  set(placed "")
  set(every "")
  foreach(target IN LISTS ZOR_FUZZED_LIBRARIES)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(binary ${target} BINARY_DIR)
    get_target_property(unity ${target} UNITY_BUILD)
    foreach(source IN LISTS sources)
      get_filename_component(absolute "${source}" ABSOLUTE BASE_DIR "${folder}")
      file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${absolute}")
      if(relative MATCHES "\\.(cpp|cc)$")
        set(language cxx)
      elseif(relative MATCHES "\\.c$")
        set(language c)
      else()
        continue()
      endif()
      string(APPEND every "${relative}\t${target}\n")
      if(NOT apply)
        continue()
      endif()
      set(kind fuzzed)
      if(relative IN_LIST unreached)
        set(kind unfuzzed)
        list(APPEND placed "${relative}")
      endif()
      set(alone OFF)
      foreach(property IN ITEMS SKIP_UNITY_BUILD_INCLUSION COMPILE_OPTIONS COMPILE_DEFINITIONS
                                COMPILE_FLAGS INCLUDE_DIRECTORIES)
        get_source_file_property(value "${absolute}" TARGET_DIRECTORY ${target} ${property})
        if(value)
          set(alone ON)
        endif()
      endforeach()
      if(alone OR NOT unity)
        if(kind STREQUAL "unfuzzed")
          set_property(SOURCE "${absolute}" TARGET_DIRECTORY ${target} APPEND PROPERTY
            COMPILE_OPTIONS ${ZOR_LIBRARY_COMPILE_OPTIONS})
        endif()
        continue()
      endif()
      set(counter "${kind}_${language}")
      if(NOT DEFINED count_${counter})
        set(count_${counter} 0)
      endif()
      math(EXPR batch "${count_${counter}} / ${size}")
      math(EXPR count_${counter} "${count_${counter}} + 1")
      set_property(SOURCE "${absolute}" TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${kind}_${batch}")
      if(kind STREQUAL "unfuzzed")
        # CMake writes the batch file when it generates the build, as a
        # source of this name: options set on it now are the batch's.
        if(language STREQUAL "cxx")
          set(batch_file "${binary}/CMakeFiles/${target}.dir/Unity/unity_${kind}_${batch}_cxx.cxx")
        else()
          set(batch_file "${binary}/CMakeFiles/${target}.dir/Unity/unity_${kind}_${batch}_c.c")
        endif()
        set_property(SOURCE "${batch_file}" TARGET_DIRECTORY ${target} PROPERTY
          COMPILE_OPTIONS ${ZOR_LIBRARY_COMPILE_OPTIONS})
      endif()
    endforeach()
    foreach(counter IN ITEMS fuzzed_cxx fuzzed_c unfuzzed_cxx unfuzzed_c)
      unset(count_${counter})
    endforeach()
    if(unity AND apply)
      set_property(TARGET ${target} PROPERTY UNITY_BUILD_MODE GROUP)
    endif()
  endforeach()
  # Every source of the fuzzed libraries, with its library: what
  # `scripts/fuzz.sh reach` weighs the reached ones against.
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/zor_fuzzed_sources.tsv" CONTENT "${every}")
  foreach(source IN LISTS unreached)
    if(NOT source IN_LIST placed)
      message(FATAL_ERROR "${list} names ${source}, which no library in ZOR_FUZZED_LIBRARIES compiles: "
        "take it out of the list.")
    endif()
  endforeach()
endfunction()

# zor_build_paths(<target> <name> <path> [<name> <path> ...]): the paths of
# the checkout's and the build tree's files that a test or benchmark program
# reads or runs (a peer's folder, a fixture, a helper program:
# $<TARGET_FILE:...> works), as the constants zor::build_paths::<name>
# declared in tests/support/build_paths.h. They are defined in one generated
# unit of the tree (library zor_build_paths, written by
# zor_write_build_paths), never in a compile command: a checkout's folder in
# a "-D" would make the unit miss the compiler cache in every fresh clone
# elsewhere. The one unit that names them misses instead, and it is tiny.
function(zor_build_paths target)
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR odd "${count} % 2")
  if(count EQUAL 0 OR odd)
    message(FATAL_ERROR "zor_build_paths(${target}): pairs of a name and a path")
  endif()
  while(pairs)
    list(POP_FRONT pairs name value)
    get_property(known GLOBAL PROPERTY ZOR_BUILD_PATH_${name} SET)
    if(known)
      get_property(before GLOBAL PROPERTY ZOR_BUILD_PATH_${name})
      if(NOT before STREQUAL value)
        message(FATAL_ERROR "zor_build_paths: ${name} is \"${before}\" already, not \"${value}\"")
      endif()
    else()
      set_property(GLOBAL PROPERTY ZOR_BUILD_PATH_${name} "${value}")
      set_property(GLOBAL APPEND PROPERTY ZOR_BUILD_PATH_NAMES ${name})
    endif()
  endwhile()
  # A test unit is an interface library its folder's program links.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${target} INTERFACE zor_build_paths)
  else()
    target_link_libraries(${target} PRIVATE zor_build_paths)
  endif()
endfunction()

# zor_write_build_paths(): after every target is defined, writes the unit
# that defines the paths zor_build_paths declared and builds it as the
# library zor_build_paths (nothing when no program declared one).
function(zor_write_build_paths)
  get_property(names GLOBAL PROPERTY ZOR_BUILD_PATH_NAMES)
  if(NOT names)
    return()
  endif()
  set(content "// Generated by zor_write_build_paths (cmake/ZorTargets.cmake).\n")
  string(APPEND content "#include \"tests/support/build_paths.h\"\n\nnamespace zor::build_paths {\n")
  foreach(name IN LISTS names)
    get_property(value GLOBAL PROPERTY ZOR_BUILD_PATH_${name})
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND content "const char ${name}[] = \"${value}\";\n")
  endforeach()
  string(APPEND content "}  // namespace zor::build_paths\n")
  set(file "${PROJECT_BINARY_DIR}/generated/build_paths.cpp")
  file(GENERATE OUTPUT "${file}" CONTENT "${content}")
  set_source_files_properties("${file}" PROPERTIES GENERATED TRUE)
  add_library(zor_build_paths STATIC "${file}")
  target_include_directories(zor_build_paths PRIVATE "${PROJECT_SOURCE_DIR}")
  zor_warnings(zor_build_paths)
  set_target_properties(zor_build_paths PROPERTIES UNITY_BUILD OFF POSITION_INDEPENDENT_CODE ON)
endfunction()
