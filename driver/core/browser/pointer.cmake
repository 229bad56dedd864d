# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. browser_pointer: its definition, the outcome object, the
# background refusal, and the dom_event route's page functions.
target_sources(zor_driver_core PRIVATE
  browser/pointer/outcome.cpp
  browser/pointer/dom_event.cpp
  browser/pointer/trusted_route.cpp
  browser/pointer/run.cpp)

zor_tests(zor_driver_core_browser_pointer_tests
  SOURCES browser/pointer/tests/outcome_test.cpp browser/pointer/tests/trusted_route_test.cpp
    browser/pointer/tests/run_test.cpp
  DEPS zor_driver_core)

# The page functions in Debian's Chromium (skipped without it).
zor_tests(zor_driver_core_browser_pointer_chromium_tests
  SOURCES browser/pointer/tests/dom_event_chromium_test.cpp
  DEPS zor_driver_core zor_page)
