# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. browser_click: its arguments, both routes, the dialog watch
# of its commands, and the check of its effect.
target_sources(zor_driver_core PRIVATE
  browser/tools/click_verify.cpp
  browser/tools/click.cpp)

zor_tests(zor_driver_core_browser_click_tests THREADED
  SOURCES
    browser/tools/tests/click_verify_test.cpp
    browser/tools/tests/click_test.cpp
  DEPS zor_driver_core zor_driver_sdk zor_browser_cdp_test_peer)

# Against Debian's Chromium (skipped without it): fixture pages record
# whether the events they receive are trusted.
zor_tests(zor_driver_core_browser_click_chromium_tests THREADED
  SOURCES browser/tools/tests/click_chromium_test.cpp
  DEPS zor_driver_core zor_page)
