# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. Browser pointer input: the browser_pointer arguments, the
# geometry and hit proof of a page ref, and the trusted mouse events.
target_sources(zor_driver_core PRIVATE
  browser/input/pointer_args.cpp
  browser/input/geometry.cpp
  browser/input/trusted.cpp
  browser/input/focus_guard.cpp)

zor_tests(zor_driver_core_browser_input_tests
  SOURCES
    browser/input/tests/pointer_args_test.cpp
    browser/input/tests/geometry_test.cpp
    browser/input/tests/trusted_test.cpp
    browser/input/tests/focus_guard_test.cpp
  DEPS zor_driver_core zor_browser_cdp_test_peer)

# Against Debian's Chromium (skipped without it): fixture pages record the
# events they receive.
zor_tests(zor_driver_core_browser_input_chromium_tests
  SOURCES browser/input/tests/input_chromium_test.cpp
  DEPS zor_driver_core zor_page)
