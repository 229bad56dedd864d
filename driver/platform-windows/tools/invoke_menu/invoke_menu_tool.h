#pragma once

// The Windows `invoke_menu` tool: runs a command of an application's own
// native menu. The agent names one exact window and the labels from the
// top-level menu to the item; the call checks the path and the window's
// owner itself (it is registered without the window-target check), then
// walks the menu one live level at a time on one blocking step
// (`uia::walk_native_menu_path`). Every failure is the refusal
// "menu_path_unavailable"; a success carries an action record whose effect
// is "unverifiable": UI Automation accepted the last action, which says
// nothing of what the command did.

#include <memory>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/uia/menu_walk.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::invoke_menu {

inline constexpr std::size_t kMenuPathLabelsMax = 16;

// The contract's entry, copied once.
const core::tool::ToolDefinition& invoke_menu_definition();

// {"status":"refused","refusal":{"code":"menu_path_unavailable","message"}},
// the message also as the one text item, error flag set.
contract::ToolResult menu_path_refusal(std::string_view message);

// The success: the sentence and the checked action record, whose delivery
// is the one the walk used (foreground only when it activated the window).
contract::ToolResult menu_walk_result(const uia::MenuWalkSuccess& success);

// What a call stands on. `job` replaces the blocking step's body (tests make
// it throw); empty: `uia::walk_native_menu_path`.
using MenuWalkJob = std::function<std::expected<uia::MenuWalkSuccess, std::string>(
    platform::Platform&, std::span<const std::string>, platform::WindowId, uia::MenuWalkDelivery)>;
struct InvokeMenuEnv {
  platform::Platform* platform = nullptr;
  MenuWalkJob job;
};

contract::ToolResult invoke_menu_tool_run(const InvokeMenuEnv& env, const core::tool::CallContext& context,
                                          const Json& arguments);

class InvokeMenuTool final : public core::tool::Tool {
 public:
  explicit InvokeMenuTool(InvokeMenuEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return invoke_menu_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return invoke_menu_tool_run(env_, context, arguments);
  }

 private:
  InvokeMenuEnv env_;
};

// The build's factory (it needs the desktop). Registered directly; the call
// checks the window's owner.
std::unique_ptr<core::tool::Tool> make_invoke_menu_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::invoke_menu
