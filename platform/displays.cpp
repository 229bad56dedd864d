#include "platform/displays.h"

#include "platform/windows.h"

namespace zor::platform {

bool is_full_screen(Windows& windows, Displays& displays, WindowId window) {
  if (windows.is_minimized(window)) return false;
  const auto style = windows.window_long(window, WindowLong::style);
  if (!style) return false;
  const auto bits = static_cast<std::uint32_t>(*style);
  if ((bits & window_style::caption) == window_style::caption) return false;
  const auto rect = windows.window_rect(window);
  if (!rect) return false;
  const MonitorId monitor = displays.monitor_from_window(window, monitor_default::to_nearest);
  if (!monitor) return false;
  const auto info = displays.monitor_info(monitor);
  if (!info) return false;
  const Rect& screen = info->monitor;
  return rect->left <= screen.left && rect->top <= screen.top && rect->right >= screen.right &&
         rect->bottom >= screen.bottom;
}

}  // namespace zor::platform
