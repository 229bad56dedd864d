#pragma once

// The Windows `list_windows` tool: the desktop's top-level windows, each with
// its owning process and that process's executable name, its frame bounds,
// its stacking position among the returned windows and its on-screen and
// minimised state, so a caller can pick a `window_id` for the window tools
// without a second lookup. A call may keep one process (`pid`), the
// applications whose executable name contains a text (`app`) or the windows
// on screen (`on_screen_only`).
//
// The listing never refuses: every failure below it (a failed enumeration, a
// process snapshot that cannot be taken, a blocking step that ends without
// an answer) gives a shorter or empty list, and the text always begins with
// the summary line. Windows of the driver's own process are never listed.

#include <memory>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/win32/window_records.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::list_windows {

// The tool's published definition, built on first use and shared for the
// life of the process.
const core::tool::ToolDefinition& list_windows_definition();

// The arguments as the call reads them: `pid` only as a non-negative JSON
// integer (its low 32 bits), `app` only as a string, `on_screen_only` only as
// true. Anything else, and arguments that are not an object, count as absent.
struct ListWindowsArguments {
  std::optional<std::uint32_t> pid;
  std::optional<std::string> app;
  bool on_screen_only = false;
};
ListWindowsArguments read_list_windows_arguments(const Json& arguments);

// What the call's one blocking step gathers: the top-level windows (only
// `pid`'s when given), front to back, and the executable name of every
// process of one process snapshot by pid (a later entry for a pid replaces
// an earlier one).
struct WindowListing {
  std::vector<win32::Win32WindowRecord> windows;
  std::unordered_map<std::uint32_t, std::string> process_names;
};
WindowListing collect_window_listing(platform::Platform& platform, std::optional<std::uint32_t> pid);

// The filters, the text and the structured content of one call over what
// was gathered. `own_pid` is the driver's process; `foreground_pid` the owner
// of the foreground window (0 for none), read only for the no-match hint.
contract::ToolResult compose_list_windows_result(const ListWindowsArguments& arguments, WindowListing listing,
                                                 std::uint32_t own_pid,
                                                 const std::function<std::uint32_t()>& foreground_pid);

// What a call stands on. `collect` replaces the blocking step's body
// (tests make it throw); empty: `collect_window_listing`.
struct ListWindowsEnv {
  platform::Platform* platform = nullptr;
  std::function<WindowListing(platform::Platform&, std::optional<std::uint32_t>)> collect;
};

contract::ToolResult list_windows_run(const ListWindowsEnv& env, const core::tool::CallContext& context,
                                      const Json& arguments);

class ListWindowsTool final : public core::tool::Tool {
 public:
  explicit ListWindowsTool(ListWindowsEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return list_windows_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return list_windows_run(env_, context, arguments);
  }

 private:
  ListWindowsEnv env_;
};

// The build's factory (it needs the desktop). The window listing holds nothing
// of the driver's state.
std::unique_ptr<core::tool::Tool> make_list_windows_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::list_windows
