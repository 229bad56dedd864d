#pragma once

// The Windows `set_window_frame` tool: moves and resizes one exact
// top-level window of a process so that its visible frame covers the
// requested rectangle, then proves it by reading the frame back. An action
// tool: besides its one sentence it hands the pipeline an action record
// (route system_api, no delivery mode) whose effect is "confirmed" only for
// an exact match. Registered without the window-target check: the job
// checks the window's owner itself.

#include <memory>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/tools/set_window_frame/window_frame.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::set_window_frame {

// The contract's entry, copied once.
const core::tool::ToolDefinition& set_window_frame_definition();

// The result of a finished job: the text of its effect and the checked
// action record.
contract::ToolResult window_frame_result(const WindowFrameOutcome& outcome);

// What a call stands on. `job` replaces the blocking step's body (tests
// make it throw); empty: `apply_window_frame`.
using WindowFrameJob = std::function<std::expected<WindowFrameOutcome, std::string>(
    platform::Platform&, platform::WindowId, std::uint32_t, double, double, double, double)>;
struct SetWindowFrameEnv {
  platform::Platform* platform = nullptr;
  WindowFrameJob job;
};

contract::ToolResult set_window_frame_tool_run(const SetWindowFrameEnv& env, const core::tool::CallContext& context,
                                               const Json& arguments);

class SetWindowFrameTool final : public core::tool::Tool {
 public:
  explicit SetWindowFrameTool(SetWindowFrameEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return set_window_frame_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return set_window_frame_tool_run(env_, context, arguments);
  }

 private:
  SetWindowFrameEnv env_;
};

// The build's factory (it needs the desktop). Registered directly; the job
// checks the window's owner.
std::unique_ptr<core::tool::Tool> make_set_window_frame_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::set_window_frame
