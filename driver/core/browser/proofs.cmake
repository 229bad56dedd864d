# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. The browser engine's proofs: page visibility, frame identity,
# page targets and their windows, attach and the live top-level document;
# ownership, existing-profile grants and their sockets, connection
# generations and the bounded reconnect.
target_sources(zor_driver_core PRIVATE
  browser/engine/frames.cpp
  browser/engine/targets.cpp
  browser/engine/page_session.cpp
  browser/engine/ownership.cpp
  browser/engine/connect.cpp
  browser/engine/revalidate.cpp
  browser/grants/existing_profile.cpp
  browser/grants/sockets.cpp)

zor_tests(zor_driver_core_browser_proofs_tests THREADED
  SOURCES
    browser/engine/tests/frames_test.cpp
    browser/engine/tests/targets_test.cpp
    browser/engine/tests/page_session_test.cpp
    browser/engine/tests/proofs_chromium_test.cpp
    browser/engine/tests/grants_test.cpp
    browser/engine/tests/reconnect_test.cpp
    browser/engine/tests/revalidate_test.cpp
    browser/engine/tests/reconnect_chromium_test.cpp
  DEPS zor_driver_core zor_page zor_browser_cdp_test_peer)
