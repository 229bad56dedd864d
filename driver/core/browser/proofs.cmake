# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. The browser engine's proofs: page visibility, frame identity,
# page targets and their windows, attach and the live top-level document.
target_sources(zor_driver_core PRIVATE
  browser/engine/frames.cpp
  browser/engine/targets.cpp)

zor_tests(zor_driver_core_browser_proofs_tests THREADED
  SOURCES
    browser/engine/tests/frames_test.cpp
    browser/engine/tests/targets_test.cpp
    browser/engine/tests/proofs_chromium_test.cpp
  DEPS zor_driver_core zor_page)
