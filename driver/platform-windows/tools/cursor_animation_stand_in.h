#pragma once

// STAND-IN for the desktop-state tools' `animate_agent_cursor_to_target`,
// which that module replaces: the session cursor's glide to a screen point.
// While no overlay runs there is no overlay state and no shown cursor, and
// the real operation then only posts `ActAt` at the target, which is what
// this does. What it leaves to the replacement: the per-session enabled
// setting, the `Glide` of a shown cursor and its wait.

#include <optional>
#include <string>
#include <utility>

#include "driver/platform-windows/overlay/messages.h"
#include "driver/platform-windows/overlay/senders.h"

namespace zor::driver::platform_windows::tools {

// Completes at once for an empty label; never fails.
inline void animate_agent_cursor_to_target(const std::string& label, double x, double y,
                                           std::optional<overlay::OverlayBounds> bounds = std::nullopt) {
  (void)bounds;
  if (label.empty()) return;
  overlay::overlay_post_command(label, overlay::overlay_command::ActAt{overlay::OverlayPoint{x, y}});
}

}  // namespace zor::driver::platform_windows::tools
