#include "driver/platform-windows/input/surface_drop_stand_in.h"

#include <string>

#include "driver/platform-windows/win32/window_classification.h"

namespace zor::driver::platform_windows::input {

bool background_input_dropped_by_surface(platform::Platform& platform, platform::WindowId window,
                                         BackgroundEventKind kind) {
  (void)kind;
  if (!window) return false;
  if (win32::is_chromium_widget_window(platform, window)) return true;
  const std::string name = window_class_name(platform, window);
  if (name.starts_with("HwndWrapper")) return platform.windows().foreground_window() != window;
  if (name == "TkTopLevel" || name.starts_with("gdkWindow") || name == "SALFRAME") return true;
  bool chromium_child = false;
  (void)platform.windows().enum_children(window, [&](platform::WindowId child) {
    chromium_child = win32::is_chromium_widget_window(platform, child);
    return !chromium_child;
  });
  return chromium_child;
}

}  // namespace zor::driver::platform_windows::input
