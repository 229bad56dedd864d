#include "driver/platform-windows/win32/application_frame.h"

#include "driver/platform-windows/win32/frame_host.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::win32 {

bool frame_child_pid_enum_proc(platform::Platform& platform, platform::WindowId window, ChildPidSearch& search) {
  const auto owner = platform.windows().thread_process(window);
  if (owner && owner->process == search.pid) {
    search.found = true;
    return false;
  }
  return true;
}

bool application_frame_enum_proc(platform::Platform& platform, platform::WindowId window, FrameWindowSearch& search) {
  platform::Windows& windows = platform.windows();
  if (!windows.is_visible(window) || windows.is_minimized(window)) return true;
  const auto class_name = windows.class_name(window, kFrameHostClassNameUnits);
  if (!class_name || class_name->empty()) return true;
  if (platform::utf16_to_utf8(*class_name) != "ApplicationFrameWindow") return true;
  ChildPidSearch children{search.pid, false};
  (void)windows.enum_children(window, [&](platform::WindowId child) {
    return frame_child_pid_enum_proc(platform, child, children);
  });
  if (!children.found) return true;
  search.found = true;
  search.frame = window;
  return false;
}

std::optional<platform::WindowId> find_application_frame(platform::Platform& platform, std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  FrameWindowSearch search{false, {}, pid};
  // EnumWindows reports a stop as a failure too: only `found` decides.
  (void)platform.windows().enum_top_level(
      [&](platform::WindowId window) { return application_frame_enum_proc(platform, window, search); });
  if (!search.found) return std::nullopt;
  return search.frame;
}

}  // namespace zor::driver::platform_windows::win32
