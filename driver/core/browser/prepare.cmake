# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. The browser_prepare side: the pid and window readers, the
# preparation records, driver-owned profile folders and their launch
# command, the route description, and the platform adapter's defaults.
target_sources(zor_driver_core PRIVATE
  browser/platform_adapter.cpp
  browser/prepare/args.cpp
  browser/prepare/records.cpp
  browser/prepare/route.cpp
  browser/prepare/profiles.cpp)

zor_tests(zor_driver_core_browser_prepare_tests
  SOURCES
    browser/prepare/tests/args_test.cpp
    browser/prepare/tests/route_test.cpp
    browser/prepare/tests/profiles_test.cpp
    browser/prepare/tests/records_test.cpp
  DEPS zor_driver_core)
