#pragma once

// The Windows `set_value` tool: writes a value into one element a snapshot
// token names (a text field, a slider, a native combo box, anything with a
// Value or RangeValue pattern) without raising or focusing its window, and
// says how the value landed.
//
// A call checks its arguments, resolves the token, refuses a disabled
// element before anything is sent, marks a background target's root window
// WS_EX_NOACTIVATE, notes the window for the agent cursor and moves the
// cursor there, then hands the write (`write_value_to_element`) to a
// blocking step and waits for it. Until the write is handed over the call
// removes the style it added on every exit, a stopped call included; from
// then on the write owns that, so a call stopped while it runs leaves the
// clean-up to it.
//
// Bounded here where nothing else bounds it: the call waits for the write
// at most 20 s (a provider can hang inside SetValue) and then answers
// "Task error: deadline has elapsed" while the write runs on, and still
// clears the style and restores any window it disabled.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/overlay/messages.h"
#include "driver/platform-windows/state/driver_state.h"
#include "driver/platform-windows/win32/combo.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::set_value {

inline constexpr std::chrono::seconds kSetValueJobWait{20};

// The steps around the write. Empty members take the built ones; tests hand
// in their own to watch or hold them.
struct SetValueSteps {
  // `overlay_note_action_window`.
  std::function<void(platform::Platform&, const std::string& label, platform::WindowId window)> note_action_window;
  // `animate_agent_cursor_to_target`: may wait; a stopped call goes on at
  // once when it returns.
  std::function<void(const core::tool::CallContext&, const std::string& label, double x, double y,
                     std::optional<overlay::OverlayBounds> bounds)>
      animate_cursor;
  // `overlay_post_command`.
  std::function<void(const std::string& label, overlay::OverlayCommand command)> post_command;
  // The write itself (`write_value_to_element`), run as a blocking step.
  std::function<win32::ValueWriteOutcome(win32::ValueWriteRequest)> write;
};

struct SetValueEnv {
  platform::Platform* platform = nullptr;
  // The snapshot store is read from it.
  std::shared_ptr<const state::WindowsDriverState> state;
  SetValueSteps steps;
};

// The hand-built definition, made once.
const core::tool::ToolDefinition& set_value_definition();

// What the call answers for the write's outcome (the table of outcomes):
// `row` the element's row number, `value` as the caller gave it, and
// whether the caller asked for foreground delivery.
contract::ToolResult set_value_result(const win32::ValueWriteOutcome& outcome, std::uint64_t row,
                                      const std::string& value, bool foreground);

contract::ToolResult set_value_tool_run(const SetValueEnv& env, const core::tool::CallContext& context,
                                        const Json& arguments);

class SetValueTool final : public core::tool::Tool {
 public:
  explicit SetValueTool(SetValueEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return set_value_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return set_value_tool_run(env_, context, arguments);
  }

 private:
  SetValueEnv env_;
};

// The build's factory (it needs the desktop and the driver state). The value
// write holds the driver state (its snapshot store); the build puts it behind
// the window-target check.
std::unique_ptr<core::tool::Tool> make_set_value_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::set_value
