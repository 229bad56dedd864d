#pragma once

// The Windows `get_accessibility_tree` tool: a fast discovery read of the
// desktop, the running processes and the visible, titled top-level windows
// with their frames and owning processes. Despite its name it walks no
// accessibility tree (get_window_state reads one window's tree).
//
// It never refuses: a process snapshot that cannot be taken lists no
// processes, and a listing step that ends without an answer lists nothing.

#include <memory>
#include <functional>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/win32/process_table.h"
#include "driver/platform-windows/win32/window_records.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::accessibility_tree {

// The tool's published definition, built on first use and shared for the
// life of the process.
const core::tool::ToolDefinition& get_accessibility_tree_definition();

// What the call's one blocking step gathers: every process of one process
// snapshot in snapshot order, and every top-level window of
// `win32::collect_top_level_windows`.
struct DesktopListing {
  std::vector<win32::ProcessTableEntry> processes;
  std::vector<win32::Win32WindowRecord> windows;
};
DesktopListing collect_desktop_listing(platform::Platform& platform);

// The text ("{n} running process(es), {m} visible window(s)", a line per
// process and, when there are windows, a "Windows:" section and the hint
// to get_window_state) and the structured {"processes","windows"}. A
// title's line feeds and carriage returns are written "\n" and "\r" in
// the text, so a title cannot start a line of its own; the structured
// content keeps it as read.
contract::ToolResult compose_accessibility_tree_result(const DesktopListing& listing);

// What a call stands on. `collect` replaces the blocking step's body
// (tests make it throw); empty: `collect_desktop_listing`.
struct AccessibilityTreeEnv {
  platform::Platform* platform = nullptr;
  std::function<DesktopListing(platform::Platform&)> collect;
};

contract::ToolResult get_accessibility_tree_run(const AccessibilityTreeEnv& env,
                                                const core::tool::CallContext& context);

class GetAccessibilityTreeTool final : public core::tool::Tool {
 public:
  explicit GetAccessibilityTreeTool(AccessibilityTreeEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return get_accessibility_tree_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json /*arguments*/) const override {
    return get_accessibility_tree_run(env_, context);
  }

 private:
  AccessibilityTreeEnv env_;
};

// The build's factory (it needs the desktop). The desktop listing holds nothing
// of the driver's state.
std::unique_ptr<core::tool::Tool> make_get_accessibility_tree_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::accessibility_tree
