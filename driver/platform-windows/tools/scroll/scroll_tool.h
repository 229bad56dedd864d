#pragma once

// The Windows `scroll` tool: scrolls a window of a process, an element a
// snapshot token names, or whatever lies under a point of the desktop, by
// one of four routes, and never raises the target on its own:
//
//  * UI Automation: the element's Scroll pattern, on a one-shot worker
//    (whenever the call names an element, in either delivery mode); a
//    failure falls back to the route of the mode;
//  * messages: WM_VSCROLL or WM_HSCROLL posted to the window (background
//    delivery, the default);
//  * the window wheel: one SendInput wheel event at a point of the window
//    (delivery mode "foreground");
//  * the desktop wheel: the same at a screen point (scope "desktop" with x
//    and y and no process or window).
//
// Blocking work (window lists, posting, injection) runs as blocking steps of
// the call, and the Scroll pattern on a one-shot UI Automation worker under
// `uia_worker_gate`, waited for at most 4 s: a stopped call goes on with its
// clean-up at once (a no-activate style it added is removed), the step or
// worker runs to its end and its outcome is dropped. The call sets no time
// limit of its own beyond the worker's.

#include <chrono>
#include <memory>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "lib/single_flight/single_flight.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/state/driver_state.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::scroll {

// How long the call waits for the UI Automation worker's answer.
inline constexpr std::chrono::seconds kScrollUiaWait{4};

// What a call stands on.
struct ScrollEnv {
  platform::Platform* platform = nullptr;
  // The snapshot store is read from it.
  std::shared_ptr<const state::WindowsDriverState> state;
  // The UI Automation worker's gate; null: the process's `uia_worker_gate`.
  std::shared_ptr<single_flight::SingleFlight> uia_gate;
  uia::UiaThreadStart start_uia_thread;  // empty: a detached std::thread
};

// The published definition, built by hand once.
const core::tool::ToolDefinition& scroll_tool_definition();

contract::ToolResult scroll_tool_run(const ScrollEnv& env, const core::tool::CallContext& context,
                                     const Json& arguments);

class ScrollTool final : public core::tool::Tool {
 public:
  explicit ScrollTool(ScrollEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return scroll_tool_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return scroll_tool_run(env_, context, arguments);
  }

 private:
  ScrollEnv env_;
};

// The build's factory (it needs the desktop and the driver state). The scroll
// holds the driver state (its element tokens); the build puts it behind the
// window-target check.
std::unique_ptr<core::tool::Tool> make_scroll_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::scroll
