# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. browser_type and browser_select: the typing phase with its
# key events and focus waits, the select page function, their results.
target_sources(zor_driver_core PRIVATE
  browser/tools/type.cpp
  browser/tools/select.cpp)

zor_tests(zor_driver_core_browser_typing_tests
  SOURCES
    browser/tools/tests/type_test.cpp
    browser/tools/tests/select_test.cpp
  DEPS zor_driver_core zor_driver_sdk zor_browser_cdp_test_peer)

# Against Debian's Chromium (skipped without it): the test pages record the
# events they receive.
zor_tests(zor_driver_core_browser_typing_chromium_tests
  SOURCES browser/tools/tests/typing_chromium_test.cpp
  DEPS zor_driver_core zor_page)
