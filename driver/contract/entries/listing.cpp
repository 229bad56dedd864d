#include "driver/contract/entries/entries.h"
#include "driver/contract/windows/listing.h"
#include "driver/contract/windows/window_state.h"

namespace zor::driver::contract::entries {
namespace {

constexpr std::string_view kListApps = "Discover installed and running native applications.";
constexpr std::string_view kListWindows = "Discover exact native windows and observable bounds and stacking order.";
constexpr std::string_view kGetWindowState =
    "Observe an exact native window with snapshot-bound elements and optional screenshots.";

static_assert(kListApps.size() == 51);
static_assert(kListWindows.size() == 71);
static_assert(kGetWindowState.size() == 85);

}  // namespace

std::vector<ToolContractEntry> listing_entries() {
  std::vector<ToolContractEntry> out;
  out.push_back(observation_entry("list_apps", kListApps, {"app.list"}, true, windows::list_apps_input_json_schema(),
                                  "ListAppsInput", windows::list_apps_output_json_schema(), "ListAppsOutput",
                                  windows::validate_list_apps_output));
  out.push_back(observation_entry("list_windows", kListWindows, {"window.list"}, true,
                                  windows::list_windows_input_json_schema(), "ListWindowsInput",
                                  windows::list_windows_output_json_schema(), "ListWindowsOutput",
                                  windows::validate_list_windows_output));
  out.push_back(observation_entry("get_window_state", kGetWindowState,
                                  {"accessibility.window_state", "accessibility.tree", "accessibility.tree.structured",
                                   "accessibility.tree.bounded", "accessibility.element_tokens", "screen.capture",
                                   "screen.capture.window"},
                                  false, windows::get_window_state_input_json_schema(), "GetWindowStateInput",
                                  windows::window_state_output_json_schema(), "WindowStateOutput",
                                  windows::validate_get_window_state_output));
  return out;
}

}  // namespace zor::driver::contract::entries
