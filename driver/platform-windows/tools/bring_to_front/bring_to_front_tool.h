#pragma once

// The Windows `bring_to_front` tool: makes a process's window the
// foreground window and leaves it there, for surfaces that must stay in
// front across several calls. Every other input tool keeps the foreground
// as it is (or gives it back after one action); this one deliberately does
// not, and reports which window was in front before so the caller can put
// it back.
//
// The call reads `pid`, takes `window_id` as the target when it is a
// non-negative integer (the window-target check in front of the tool owns
// its relation to `pid`) and otherwise the process's first listed window,
// then runs the activation as one blocking step: restore a minimised
// window (polling up to 20 times 25 ms), raise it through the topmost band
// and back, ask for the foreground, and read the foreground again. That
// last reading alone decides between success and the foreground_unavailable
// refusal.

#include <memory>
#include <expected>
#include <functional>
#include <string>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::bring_to_front {

// The published definition, built once and kept for the life of the process.
const core::tool::ToolDefinition& bring_to_front_definition();

struct BringToFrontOutcome {
  platform::WindowId previous_foreground;  // before anything changed
  platform::WindowId now_foreground;       // after the activation attempt
  bool raised = false;    // both z-order moves succeeded
  bool restored = false;  // the window was minimised and was restored
  // The first visible ordinary window of another process above the target
  // in the desktop's z-order after the activation (topmost windows
  // skipped); null when the target is in front of every such window.
  platform::WindowId covered_by;
};

// The activation sequence for one window; blocks (restore polls, the
// foreground retries). A message on failure: "hwnd 0x… is not a valid
// window", "restore request did not complete for minimized hwnd 0x…".
std::expected<BringToFrontOutcome, std::string> bring_window_to_front(platform::Platform& platform,
                                                                      platform::WindowId target);

// What a call stands on. `activate` replaces the activation step's body
// (tests make it throw); empty: `bring_window_to_front`.
struct BringToFrontEnv {
  platform::Platform* platform = nullptr;
  std::function<std::expected<BringToFrontOutcome, std::string>(platform::Platform&, platform::WindowId)> activate;
};

contract::ToolResult bring_to_front_tool_run(const BringToFrontEnv& env, const core::tool::CallContext& context,
                                             const Json& arguments);

class BringToFrontTool final : public core::tool::Tool {
 public:
  explicit BringToFrontTool(BringToFrontEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return bring_to_front_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return bring_to_front_tool_run(env_, context, arguments);
  }

 private:
  BringToFrontEnv env_;
};

// The build's factory (it needs the desktop). The activation holds only the
// platform; the build puts it behind the window-target check.
std::unique_ptr<core::tool::Tool> make_bring_to_front_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::bring_to_front
