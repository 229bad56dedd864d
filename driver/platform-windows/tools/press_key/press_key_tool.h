#pragma once

// The Windows `press_key` tool: one key, optionally with modifiers held,
// pressed for a target process or for whatever application holds the
// foreground. Three routes, no fallback between them:
//
//   - desktop: `scope` "desktop" without a `pid` or `window_id` key (whatever
//     their values), the key sent through the input stream to the foreground
//     window, whichever application that is;
//   - foreground: `delivery_mode` "foreground" without a pixel click, the
//     key sent through the input stream after a brief foreground swap (an
//     element is focused first);
//   - background: every other call, the key posted either to the named
//     element's own native window (exact element) or to the keyboard target
//     under the target window.
//
// The route is chosen (`choose_key_route`, keyboard_steps.h) once the key
// name has been read and before any click. A call with modifiers on the
// background route is refused then: posted modifiers are never held, so
// the window would type the letter instead (ctrl+a replaces a selected text
// with "a"). So is a background key the window's toolkit drops. Either
// refusal asks for foreground delivery.
//
// An element inside an embedded browser surface takes posted keys only
// where a click put its focus: in the background it is clicked first (under
// the no-activate style while its point is checked), then the key goes the
// window route. The key name is read only by the delivery.
//
// `window_id` is taken as given: the window-target check in front of the
// tool owns it.

#include <functional>
#include <memory>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/state/driver_state.h"
#include "driver/platform-windows/tools/keyboard_steps.h"
#include "driver/platform-windows/tools/press_key/press_key_definition.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::press_key {

// What a call stands on. The click is looked up when a call needs it.
struct PressKeyEnv {
  platform::Platform* platform = nullptr;
  std::shared_ptr<const state::WindowsDriverState> state;
  std::function<InternalClickTool()> click_tool;
  KeyActionCursorEffects* cursor_effects = nullptr;  // null: the process's
};

contract::ToolResult press_key_tool_run(const PressKeyEnv& env, const core::tool::CallContext& context,
                                        const Json& arguments);

class PressKeyTool final : public core::tool::Tool {
 public:
  explicit PressKeyTool(PressKeyEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return press_key_tool_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return press_key_tool_run(env_, context, arguments);
  }

 private:
  PressKeyEnv env_;
};

// The build's factory (it needs the desktop and uses the driver state and the
// click tool). The focusing clicks it runs are the registered click tool's,
// like the hotkey's.
std::unique_ptr<core::tool::Tool> make_press_key_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::press_key
