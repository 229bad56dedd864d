# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. Driver-owned browser profiles (the marker and its guarded
# removal) and the records of the isolated browsers the driver launched.
target_sources(zor_driver_core PRIVATE browser/launch.cpp)

zor_tests(zor_driver_core_browser_launch_tests
  SOURCES browser/tests/launch_test.cpp
  DEPS zor_driver_core)
