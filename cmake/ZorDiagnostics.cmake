# Every compile and every link runs through cmake/diagnostics-launcher.sh,
# ahead of any launcher of its own (the compiler cache's), which keeps what
# the command printed in "<its output>.diagnostics": scripts/check_warnings.py
# reads those files, so it sees the warnings of the commands an incremental
# build did not run again. Included by the project's CMakeLists.txt after
# ZorCompilerCache.cmake, before any target.
set(ZOR_DIAGNOSTICS_LAUNCHER bash "${PROJECT_SOURCE_DIR}/cmake/diagnostics-launcher.sh")
foreach(lang IN ITEMS C CXX)
  set(CMAKE_${lang}_COMPILER_LAUNCHER ${ZOR_DIAGNOSTICS_LAUNCHER} ${CMAKE_${lang}_COMPILER_LAUNCHER})
  set(CMAKE_${lang}_LINKER_LAUNCHER ${ZOR_DIAGNOSTICS_LAUNCHER} ${CMAKE_${lang}_LINKER_LAUNCHER})
endforeach()
