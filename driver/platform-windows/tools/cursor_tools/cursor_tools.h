#pragma once

// The five agent cursor tools: show or hide a session's cursor, give it a
// motion, a theme or a badge, and read all of it back. The setters write the
// cursor registry where they own a field (enabled, theme) and post one
// command to the overlay; the overlay applies it on its next frame, so a
// read right after a setter may still show the old value. The read takes
// the overlay's state mutex once per record it copies and the registry
// after them, never two locks at once.
//
// While the overlay is not running (the program's runtime never starts it)
// a command would be dropped unseen: the setters then refuse, change
// nothing and say so, instead of answering success for a change nobody
// applies. The read answers the overlay's defaults with "enabled" false.

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/cursor/registry.h"
#include "driver/cursor/theme/installed.h"
#include "driver/platform-windows/overlay/host.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::cursor_tools {

inline constexpr std::string_view kOverlayNotRunningText =
    "The agent cursor overlay is not running in this process; nothing was changed for session '";

using ThemeLoader =
    std::function<std::expected<cursor::SharedCursorTheme, cursor::CursorThemeError>(std::string_view id)>;

struct CursorToolsEnv {
  // None: the process's overlay host.
  overlay::OverlayHost* host = nullptr;
  std::shared_ptr<cursor::CursorRegistry> registry;
  // Empty: the installed themes of the process environment.
  ThemeLoader load_theme;
};

// The animation frame at 30 frames a second of `action` (a `CursorAction`
// code) after `elapsed` seconds.
std::uint64_t cursor_animation_frame(std::uint8_t action, double elapsed);

contract::ToolResult set_agent_cursor_enabled_run(const CursorToolsEnv& env, const Json& arguments);
contract::ToolResult set_agent_cursor_motion_run(const CursorToolsEnv& env, const Json& arguments);
contract::ToolResult get_agent_cursor_state_run(const CursorToolsEnv& env, const Json& arguments);
contract::ToolResult set_agent_cursor_theme_run(const CursorToolsEnv& env, const Json& arguments);
contract::ToolResult set_agent_cursor_badge_run(const CursorToolsEnv& env, const Json& arguments);

// The contract's entry of `name`, copied once per tool.
const core::tool::ToolDefinition& cursor_tool_definition(std::string_view name);

class CursorTool final : public core::tool::Tool {
 public:
  using Run = contract::ToolResult (*)(const CursorToolsEnv&, const Json&);
  CursorTool(std::string_view name, Run run, CursorToolsEnv env) : name_(name), run_(run), env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return cursor_tool_definition(name_); }
  contract::ToolResult call(const core::tool::CallContext&, Json arguments) const override {
    return run_(env_, arguments);
  }

 private:
  std::string_view name_;
  Run run_;
  CursorToolsEnv env_;
};

// The five tools by name, in their registration order; none for another
// name.
std::unique_ptr<core::tool::Tool> make_cursor_tool(std::string_view name, CursorToolsEnv env);

// The build's factories (each needs the driver state): the agent cursor tools
// over the driver state's cursor registry and the process's overlay.
std::unique_ptr<core::tool::Tool> make_set_agent_cursor_enabled_tool(const state::ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_set_agent_cursor_motion_tool(const state::ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_get_agent_cursor_state_tool(const state::ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_set_agent_cursor_theme_tool(const state::ToolMaterials& materials);
std::unique_ptr<core::tool::Tool> make_set_agent_cursor_badge_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::cursor_tools
