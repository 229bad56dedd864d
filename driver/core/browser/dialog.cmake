# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. browser_dialog and browser_motion_policy: their call bodies.
target_sources(zor_driver_core PRIVATE
  browser/tools/dialog.cpp
  browser/tools/motion.cpp)

# Against a scripted DevTools peer: every command the tools send is counted
# (also through the whole call, on a scripted embedded page).
zor_tests(zor_driver_core_browser_dialog_tests THREADED
  SOURCES
    browser/tools/tests/dialog_test.cpp
    browser/tools/tests/motion_test.cpp
    browser/tools/tests/dialog_motion_call_test.cpp
  DEPS zor_driver_core zor_page zor_browser_cdp_test_peer)

# Against Debian's Chromium (skipped without it), on tabs bound as
# get_browser_state binds them.
zor_tests(zor_driver_core_browser_dialog_chromium_tests THREADED
  SOURCES browser/tools/tests/dialog_chromium_test.cpp browser/tools/tests/sessions_chromium_test.cpp
  DEPS zor_driver_core zor_page zor_browser_cdp_test_peer)
