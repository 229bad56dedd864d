#pragma once

// `list_apps` and `list_windows`: their argument schemas, and the result
// records that the tools' JSON is read back into to prove it fits the
// contract. No writer exists for these records: the tools assemble their
// JSON themselves.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"
#include "driver/contract/windows/rows.h"

namespace zor::driver::contract::windows {

struct AppInfo {
  std::uint32_t pid = 0;
  std::string name;
  bool running = false;
  bool active = false;
  std::optional<std::string> bundle_id;
  std::optional<std::string> launch_path;
  std::optional<std::string> kind;
  std::optional<std::string> last_used;
};

struct ListAppsOutput {
  std::vector<AppInfo> apps;
};

struct WindowInfo {
  std::uint64_t window_id = 0;
  std::optional<std::uint32_t> pid;  // the key is required; null allowed
  std::string app_name;
  std::string title;
  WindowBounds bounds;
  bool is_on_screen = false;
  // The key is required; null when the stacking order is unavailable. Higher
  // is closer to the front; the list order carries no stacking meaning.
  std::optional<std::int64_t> z_index;
  std::optional<std::int32_t> layer;
  std::optional<bool> minimized;
  std::optional<std::uint64_t> current_space_id;
  std::optional<bool> on_current_space;
  std::optional<std::vector<std::uint64_t>> space_ids;
  std::optional<std::string> kind;  // absent for ordinary windows
};

struct ListWindowsOutput {
  std::vector<WindowInfo> windows;
  std::optional<std::uint64_t> current_space_id;
};

// Argument schemas as generated (closed objects).
Json list_apps_input_json_schema();
Json list_windows_input_json_schema();

// Object or array; rows in the array form may end after their required
// members.
Read<ListAppsOutput> read_list_apps_output(const Json& value);
Read<AppInfo> read_app_info(const Json& value);
Read<ListWindowsOutput> read_list_windows_output(const Json& value);
Read<WindowInfo> read_window_info(const Json& value);

// The result validators: reading is the whole check. A `window_id` given as
// a string of digits is refused here, although the schema clients are shown
// admits it: producers write integers.
Verdict validate_list_apps_output(const Json& value);
Verdict validate_list_windows_output(const Json& value);

// Result schemas as generated (descriptions included).
Json app_info_json_schema();
Json list_apps_output_json_schema();
Json window_info_json_schema();
Json list_windows_output_json_schema();

}  // namespace zor::driver::contract::windows
