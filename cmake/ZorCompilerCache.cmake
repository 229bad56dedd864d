# The compiler cache is keyed on paths relative to the checkout, so a build
# in a fresh clone elsewhere hits what an earlier checkout compiled: ccache's
# base_dir rewrites the paths it knows, and the launcher script the
# precompiled header's paths it passes through "-Xclang". Included by the
# project's CMakeLists.txt, before any target (and by the launcher's own test,
# cmake/tests/launcher_pch_test.sh, in the checkouts it makes).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Precompiled headers: the cache needs these two sloppiness settings to
  # cache what is compiled with one (clang's is written without a timestamp);
  # a compile on one is keyed on the digest of its inputs the launcher writes
  # beside it.
  set(ZOR_CCACHE env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros CCACHE_PCH_EXTSUM=1
    bash "${PROJECT_SOURCE_DIR}/cmake/ccache-launcher.sh" "${CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER ${ZOR_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZOR_CCACHE})
endif()
