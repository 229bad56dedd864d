# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. Files in and out of pages: browser_set_input_files and
# browser_download.
target_sources(zor_driver_core PRIVATE
  browser/tools/input_files.cpp
  browser/download/download.cpp)

# The argument and path checks, and the download exchange against scripted
# DevTools peers.
zor_tests(zor_driver_core_browser_files_tests THREADED
  SOURCES
    browser/tools/tests/input_files_test.cpp
    browser/download/tests/download_test.cpp
  DEPS zor_driver_core zor_page zor_browser_cdp_test_peer)

# Both tools in Debian's Chromium, against the page server (skipped without
# them).
zor_tests(zor_driver_core_browser_files_chromium_tests THREADED
  SOURCES
    browser/download/tests/files_chromium_test.cpp
  DEPS zor_driver_core zor_page zor_browser_cdp_test_peer)
