#pragma once

// The Windows `zoom` tool (it holds the platform and the driver state): a
// rectangle of a window, named in the pixels of the window
// screenshot the session's last `get_window_state` returned, captured afresh
// at the window's own resolution and answered as a JPEG of at most 500
// pixels wide. It leaves a zoom context on the session's snapshot of the
// window, through which later `from_zoom` points are mapped back to window
// pixels.
//
// The arguments are checked before anything is captured. The snapshot
// store's lock is taken for the frame lookup and for writing the context,
// never during the capture and the crop, which run as one blocking step;
// the write re-checks that the snapshot is still the one the region was
// read against, and a snapshot replaced meanwhile answers the
// "zoom_context_missing" refusal without an image. A call abandoned while
// its crop runs lets the crop finish on its thread and records nothing.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/state/driver_state.h"
#include "driver/platform-windows/tools/zoom/crop_window_region.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::zoom {

// The tool's published definition, built on first use.
const core::tool::ToolDefinition& zoom_definition();

// What a call stands on. `crop` replaces the blocking step's body (tests
// make it throw); empty: `crop_window_region`.
using ZoomCropJob =
    std::function<std::expected<ZoomCrop, std::string>(platform::Platform&, platform::WindowId, const NativeRegion&)>;
struct ZoomEnv {
  platform::Platform* platform = nullptr;
  std::shared_ptr<const state::WindowsDriverState> state;
  ZoomCropJob crop;
};

contract::ToolResult zoom_tool_run(const ZoomEnv& env, const core::tool::CallContext& context, const Json& arguments);

class ZoomTool final : public core::tool::Tool {
 public:
  explicit ZoomTool(ZoomEnv env) : env_(std::move(env)) {}

  const core::tool::ToolDefinition& definition() const override { return zoom_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return zoom_tool_run(env_, context, arguments);
  }

 private:
  ZoomEnv env_;
};

// The build's factory (it needs the desktop and the driver state). The zoom
// holds the driver state (the snapshots' frames and zoom contexts).
std::unique_ptr<core::tool::Tool> make_zoom_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::zoom
