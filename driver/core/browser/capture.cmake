# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. What a page is made of: the bounded document fetch with its
# hydration, the layout snapshot, the accessibility tree joined to the DOM
# and the layout, and the visibility states of page nodes.
target_sources(zor_driver_core PRIVATE
  browser/snapshot/document_fetch.cpp
  browser/snapshot/layout.cpp
  browser/snapshot/page_capture.cpp
  browser/snapshot/visibility.cpp)

zor_tests(zor_driver_core_browser_capture_tests THREADED
  SOURCES
    browser/snapshot/tests/visibility_test.cpp
    browser/snapshot/tests/page_capture_test.cpp
    browser/snapshot/tests/document_fetch_test.cpp
    browser/snapshot/tests/layout_test.cpp
    browser/snapshot/tests/capture_chromium_test.cpp
  DEPS zor_driver_core zor_page zor_browser_cdp_test_peer)
