# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. The browser tools' shared state, the existing-profile grants
# with their sweep and session end, the browser consent approvals and the
# runner of the state's delayed work.
target_sources(zor_driver_core PRIVATE
  browser/consent_approvals.cpp
  browser/grants/grants.cpp
  browser/grants/release.cpp
  browser/grants/task_runner.cpp)

zor_tests(zor_driver_core_browser_grants_tests THREADED
  SOURCES
    browser/grants/tests/grants_test.cpp
    browser/grants/tests/release_test.cpp
  DEPS zor_driver_core zor_page)
