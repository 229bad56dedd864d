#pragma once

// The Windows `click` tool: one click of a screen point (desktop scope), of
// an element a snapshot token names, or of a point of a window (a pixel of
// its last screenshot, of a zoom image, of a bound capture, or a native
// window pixel). A call reads its arguments, resolves and checks the
// target, refuses what cannot be carried out before any input is sent, marks
// a background target no-activate for its length, moves the agent cursor
// and hands the click to exactly one delivery route.
//
// Blocking work (window lists, accessibility, posting, injection, the input
// stream) runs as blocking steps of the call: a stopped call goes on with
// its clean-up at once, the step runs to its end and its outcome is
// dropped. The call sets no time limit of its own and retries nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "lib/single_flight/single_flight.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/state/driver_state.h"
#include "driver/platform-windows/tools/click/click_call.h"
#include "driver/platform-windows/uia/worker.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::click {

class ClickFacilities;

// What an element route is handed: the resolved target (with its element),
// the call's reading of the arguments and the desktop work of the call.
struct ClickElementCall {
  const core::tool::CallContext* context = nullptr;
  std::shared_ptr<ClickFacilities> facilities;
  const ClickRequest* request = nullptr;
  ClickTarget target;
  std::uint32_t pid = 0;
};

// The routes for element targets (`ElementRoutes`, element_routes.h). A
// call run on an environment without them answers
// `kElementRoutesMissingText` as an error; `ClickTool` always has them.
class ClickElementRoutes {
 public:
  virtual ~ClickElementRoutes() = default;
  virtual contract::ToolResult run(ClickElementCall call) const = 0;
};

inline constexpr std::string_view kElementRoutesMissingText =
    "click: element_token targets are not available in this build yet; click the element's point with x, y.";

// Starts the detached foreground give-back after a foreground click.
using ForegroundGiveBack = std::function<void(platform::WindowId prior, std::uint32_t pid)>;

// What a call stands on.
struct ClickEnv {
  platform::Platform* platform = nullptr;
  // The snapshot store and the capture registry are read from it.
  std::shared_ptr<const state::WindowsDriverState> state;
  // One per call; empty: a plain `ClickFacilities` on the platform.
  std::function<std::shared_ptr<ClickFacilities>()> make_facilities;
  std::shared_ptr<const ClickElementRoutes> element_routes;  // null: element targets refused
  // The UI Automation gate of the hit-test invoke; null: the process's.
  std::shared_ptr<single_flight::SingleFlight> uia_gate;
  uia::UiaThreadStart start_uia_thread;  // empty: detached std::thread
  ForegroundGiveBack give_back;          // empty: a detached thread
};

// The tool's published definition (`build_click_definition`), built once.
const core::tool::ToolDefinition& click_tool_definition();

contract::ToolResult click_tool_run(const ClickEnv& env, const core::tool::CallContext& context,
                                    const Json& arguments);

class ClickTool final : public core::tool::Tool {
 public:
  // Element targets take the built element routes unless `env` names
  // others.
  explicit ClickTool(ClickEnv env);

  const core::tool::ToolDefinition& definition() const override { return click_tool_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return click_tool_run(env_, context, arguments);
  }

 private:
  ClickEnv env_;
};

// The build's factory (it needs the desktop and the driver state); the build
// puts the click behind the window-target check.
std::unique_ptr<core::tool::Tool> make_click_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::click
