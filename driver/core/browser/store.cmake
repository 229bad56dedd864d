# Included from driver/core/CMakeLists.txt, so paths are relative to
# driver/core. The browser tools' refusals, the browser store of targets,
# tabs, snapshots and page refs, and the page operation gates.
target_sources(zor_driver_core PRIVATE
  browser/refusal.cpp
  browser/semantic_types.cpp
  browser/store.cpp
  browser/gates.cpp
  browser/outcome.cpp
  browser/result_fields.cpp
  browser/backoff.cpp)

zor_tests(zor_driver_core_browser_store_tests
  SOURCES
    browser/tests/refusal_test.cpp
    browser/tests/store_test.cpp
    browser/tests/outcome_test.cpp
    browser/tests/cdp_call_test.cpp
  DEPS zor_driver_core)

zor_tests(zor_driver_core_browser_gates_tests THREADED
  SOURCES
    browser/tests/gates_test.cpp
    browser/tests/store_threads_test.cpp
  DEPS zor_driver_core)

# The semantic page model: ranking, paging, the outline and ref minting.
# Query tokens are runs of letters and numbers as ICU's character data has
# them.
find_package(ICU REQUIRED COMPONENTS uc)
target_sources(zor_driver_core PRIVATE browser/semantic.cpp)
target_link_libraries(zor_driver_core PRIVATE ICU::uc)

zor_tests(zor_driver_core_browser_semantic_tests
  SOURCES
    browser/tests/semantic_test.cpp
    browser/tests/semantic_refs_test.cpp
    browser/tests/semantic_hostile_test.cpp
  DEPS zor_driver_core)
