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
  DEPS zor_driver_core zor_page zor_browser_cdp_test_peer)

# The browser tools: their definitions, the tool object with its consent
# hooks, and the registration rows.
target_sources(zor_driver_core PRIVATE
  browser/tools/schema.cpp
  browser/tools/definitions.cpp
  browser/tools/browser_tool.cpp
  browser/tools/frame.cpp
  browser/tools/prepare_call.cpp
  browser/prepare/flow.cpp)
# The launched profile's port file is read by the page layer's trusted
# reader.
target_link_libraries(zor_driver_core PRIVATE zor_page)

zor_tests(zor_driver_core_browser_tools_tests
  SOURCES
    browser/tools/tests/definitions_test.cpp
    browser/tools/tests/browser_tool_test.cpp
    browser/tools/tests/frame_test.cpp
    browser/tools/tests/browser_state_test.cpp
    browser/tools/tests/approved_bind_test.cpp
    browser/tools/tests/navigate_test.cpp
    browser/snapshot/tests/screenshot_test.cpp
    browser/snapshot/tests/dom_refs_test.cpp
    browser/snapshot/tests/semantic_snapshot_test.cpp
    browser/tools/tests/browser_state_results_test.cpp
    browser/binding/tests/window_binding_test.cpp
    browser/tools/tests/prepare_call_test.cpp
    browser/prepare/tests/flow_test.cpp
  DEPS zor_driver_core zor_page zor_browser_cdp_test_peer)
if(TARGET zor_driver_core_browser_tools_tests)
  zor_build_paths(zor_driver_core_browser_tools_tests browser_golden_dir "${CMAKE_CURRENT_SOURCE_DIR}/browser/tools/tests/golden")
endif()

# get_browser_state: the binding decisions, the attachment refusals and
# the call.
target_sources(zor_driver_core PRIVATE
  browser/binding/window_binding.cpp
  browser/binding/attachment.cpp
  browser/tools/browser_state.cpp
  browser/tools/navigate.cpp
  browser/snapshot/screenshot.cpp
  browser/snapshot/tab_session.cpp
  browser/snapshot/dom_refs.cpp
  browser/snapshot/semantic.cpp
  browser/tools/browser_state_results.cpp)
