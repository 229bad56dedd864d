#include "driver/platform-windows/tools/accessibility_tree/accessibility_tree_tool.h"

#include <string>
#include <string_view>
#include <utility>

#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/win32/top_level_windows.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::accessibility_tree {
namespace {

constexpr std::string_view kDescription =
    "Return a lightweight snapshot of the desktop: running processes and on-screen visible windows with their "
    "bounds and owner pid.\n\nFor the full UIA subtree of a single window (with interactive element indices you can "
    "click by), use get_window_state instead \u2014 this is a fast discovery read.";

core::tool::ToolDefinition build_definition() {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = Json::object();
  schema["additionalProperties"] = false;
  core::tool::ToolDefinition definition;
  definition.name = "get_accessibility_tree";
  definition.description = std::string(kDescription);
  definition.input_schema = std::move(schema);
  definition.annotations = {.read_only_hint = true,
                            .destructive_hint = false,
                            .idempotent_hint = true,
                            .open_world_hint = false};
  return definition;
}

// A title as one text line: line feeds and carriage returns as "\n" and
// "\r".
void append_title(std::string& out, std::string_view title) {
  for (const char c : title) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
}

}  // namespace

const core::tool::ToolDefinition& get_accessibility_tree_definition() {
  static const core::tool::ToolDefinition definition = build_definition();
  return definition;
}

DesktopListing collect_desktop_listing(platform::Platform& platform) {
  DesktopListing listing;
  listing.processes = win32::snapshot_process_table(platform);
  listing.windows = win32::collect_top_level_windows(platform);
  return listing;
}

contract::ToolResult compose_accessibility_tree_result(const DesktopListing& listing) {
  std::string text = std::to_string(listing.processes.size()) + " running process(es), " +
                     std::to_string(listing.windows.size()) + " visible window(s)";
  Json processes = Json::array();
  for (const auto& process : listing.processes) {
    text += "\n- " + process.name + " (pid " + std::to_string(process.pid) + ")";
    Json entry = Json::object();
    entry["pid"] = process.pid;
    entry["name"] = process.name;
    processes.push_back(std::move(entry));
  }
  Json windows = Json::array();
  if (!listing.windows.empty()) text += "\n\nWindows:";
  for (const auto& window : listing.windows) {
    const auto& b = window.bounds;
    text += "\n- pid=" + std::to_string(window.pid) + " \"";
    append_title(text, window.title);
    text += "\" [window_id: " + std::to_string(window.hwnd.value) + "] " + std::to_string(b.width) + "x" +
            std::to_string(b.height) + "+" + std::to_string(b.x) + "+" + std::to_string(b.y);
    Json entry = Json::object();
    entry["window_id"] = window.hwnd.value;
    entry["pid"] = window.pid;
    entry["title"] = window.title;
    entry["x"] = b.x;
    entry["y"] = b.y;
    entry["width"] = b.width;
    entry["height"] = b.height;
    windows.push_back(std::move(entry));
  }
  if (!listing.windows.empty()) text += "\n\u2192 Call get_window_state(pid, window_id) to inspect a window's UI.";
  Json structured = Json::object();
  structured["processes"] = std::move(processes);
  structured["windows"] = std::move(windows);
  return contract::tool_result_set_structured(contract::tool_result_text(std::move(text)), std::move(structured));
}

contract::ToolResult get_accessibility_tree_run(const AccessibilityTreeEnv& env,
                                                const core::tool::CallContext& context) {
  // The snapshot and both window walks are one blocking step; a step that
  // ends without an answer (it threw, or the call was stopped) lists
  // nothing.
  auto collect = env.collect ? env.collect : collect_desktop_listing;
  auto listed = core::tool::run_blocking_step<DesktopListing>(
      env.platform->clock(), context.stop, context.deadline,
      [platform = env.platform, collect = std::move(collect)] { return collect(*platform); });
  return compose_accessibility_tree_result(listed ? *listed : DesktopListing{});
}

std::unique_ptr<core::tool::Tool> make_get_accessibility_tree_tool(const state::ToolMaterials& materials) {
  AccessibilityTreeEnv env;
  env.platform = materials.platform;
  return std::make_unique<GetAccessibilityTreeTool>(std::move(env));
}

}  // namespace zor::driver::platform_windows::tools::accessibility_tree
