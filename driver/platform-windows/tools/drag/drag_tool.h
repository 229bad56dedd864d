#pragma once

// The Windows `drag` tool: one press-drag-release gesture from (from_x,
// from_y) to (to_x, to_y). A desktop call (scope "desktop" and neither a
// `pid` nor a `window_id` key) reads the typed DragInput and drags through
// the input stream on the top-level window under the start point; a window
// call reads its arguments one by one, maps the window pixels to the screen
// and takes one of three routes: the input stream in the foreground (the
// earlier foreground window is given back afterwards), synthetic touch or
// pen input for toolkits that drop posted mouse moves, or posted mouse
// messages.
//
// `steps` and `duration_ms` are cut to the published maxima (200 and
// 10,000) in both forms before any job starts: the pipeline checks the
// argument keys, not their values, and an unbounded count would hold the
// input lane for hours.
//
// The route's job runs as a blocking step while the call's thread moves the
// session's agent cursor along the path; the call returns once both ended.
// A stopped call returns at once; the job runs to its end.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/tool.h"
#include "driver/cursor/registry.h"
#include "driver/platform-windows/input/drag_injection.h"
#include "driver/platform-windows/overlay/messages.h"
#include "driver/platform-windows/state/driver_state.h"
#include "driver/platform-windows/tools/drag/drag_definition.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::state {
struct ToolMaterials;
}  // namespace zor::driver::platform_windows::state

namespace zor::driver::platform_windows::tools::click {
class ClickFacilities;
}

namespace zor::driver::platform_windows::tools::drag {

inline constexpr std::uint64_t kDragMaxSteps = 200;
inline constexpr std::uint64_t kDragMaxDurationMs = 10000;
inline constexpr std::uint64_t kDragDefaultSteps = 20;
inline constexpr std::uint64_t kDragDefaultDurationMs = 500;
// The cursor's pose along the path: heading π/4 and its image 16 pixels
// from the point along it.
inline constexpr double kDragCursorHeading = 0.7853981633974483;
inline constexpr double kDragCursorImageDx = 11.313708498984761;
inline constexpr double kDragCursorImageDy = 11.31370849898476;

// What the call does to the agent cursor, and the animation's timer. Tests
// replace it.
class DragEffects {
 public:
  DragEffects(Clock& clock, std::shared_ptr<cursor::CursorRegistry> cursors)
      : clock_(clock), cursors_(std::move(cursors)) {}
  virtual ~DragEffects() = default;

  // An overlay command for the label's cursor (`overlay_post_command`).
  virtual void post(const std::string& label, overlay::OverlayCommand command);
  // `agent_cursor_enabled_for_session`: the overlay's record of the label.
  virtual bool cursor_enabled(const std::string& label);
  // `animate_agent_cursor_to_target` to the screen point.
  virtual void approach(const std::string& label, platform::Point screen);
  // Waits `pause` on the clock; false when `stop` came first.
  virtual bool wait(std::chrono::milliseconds pause, std::stop_token stop);

 private:
  Clock& clock_;
  // Kept for the tool's cursor bookkeeping; the enabled read is the overlay's.
  [[maybe_unused]] std::shared_ptr<cursor::CursorRegistry> cursors_;
};

// Nothing for an empty label or a switched-off cursor. Otherwise Press
// (pressed), max(steps, 1) + 1 poses from start to end (Place with the
// heading and the image offset), the pause ⌊duration_ms / max(steps, 1)⌋
// after each but the last, and Press (released). A stop ends it early,
// with the release still sent.
void animate_drag_path(DragEffects& effects, const std::string& label, platform::Point start, platform::Point end,
                       std::uint64_t duration_ms, std::uint64_t steps, std::stop_token stop);

// The top-level window under the screen point (the window itself when it
// has no root), or "no window under screen point ({x},{y})".
std::expected<platform::WindowId, std::string> root_window_at_screen_point(platform::Platform& platform,
                                                                           std::int32_t x, std::int32_t y);

// Starts the detached give-back of the foreground after a foreground drag.
using DragForegroundGuard = std::function<void(platform::WindowId prior, std::uint32_t pid)>;

struct DragEnv {
  platform::Platform* platform = nullptr;
  // The snapshot store (window-pixel scales, zoom contexts) and the cursor
  // registry are read from it; either may be missing.
  std::shared_ptr<const state::WindowsDriverState> state;
  std::shared_ptr<DragEffects> effects;  // empty: the overlay's senders on the platform's clock
  // The desktop's touch device; `DragTool` makes one when empty.
  std::shared_ptr<input::TouchDeviceSlot> touch;
  // One per call; empty: plain facilities on the platform (the WinUI 3 test).
  std::function<std::shared_ptr<click::ClickFacilities>()> make_facilities;
  DragForegroundGuard foreground_guard;  // empty: the counted foreground guard worker
};

contract::ToolResult drag_tool_run(const DragEnv& env, const core::tool::CallContext& context, const Json& arguments);

class DragTool final : public core::tool::Tool {
 public:
  explicit DragTool(DragEnv env);

  const core::tool::ToolDefinition& definition() const override { return drag_tool_definition(); }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return drag_tool_run(env_, context, arguments);
  }

 private:
  DragEnv env_;
};

// The build's factory (it needs the desktop and uses the driver state): the
// drag holds the driver state (snapshot scales, the cursor registry) and the
// desktop's one touch device.
std::unique_ptr<core::tool::Tool> make_drag_tool(const state::ToolMaterials& materials);

}  // namespace zor::driver::platform_windows::tools::drag
