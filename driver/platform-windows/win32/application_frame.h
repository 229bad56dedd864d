#pragma once

// The frame of a packaged application: the visible, not minimised top-level
// window of class "ApplicationFrameWindow" that holds a window of the
// application's process at any depth. The frame itself belongs to the
// system's frame host, not to the application. Topmost first: the first
// qualifying frame in z-order is the answer.

#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace zor::driver::platform_windows::win32 {

// What the top-level walk shares with its visitor.
struct FrameWindowSearch {
  bool found = false;
  platform::WindowId frame;  // meaningful only when `found`
  std::uint32_t pid = 0;
};

// What the walk over one frame's descendants shares with its visitor.
struct ChildPidSearch {
  std::uint32_t pid = 0;
  bool found = false;
};

// The top-level walk's step: a visible, not minimised window whose class
// (read into 256 units) is exactly "ApplicationFrameWindow" and that holds a
// window of `search.pid` is the answer and stops the walk (false); any other
// window is passed over (true).
bool application_frame_enum_proc(platform::Platform& platform, platform::WindowId window, FrameWindowSearch& search);

// The descendant walk's step: a window of `search.pid` sets `found` and
// stops the walk.
bool frame_child_pid_enum_proc(platform::Platform& platform, platform::WindowId window, ChildPidSearch& search);

// The frame holding a window of `pid`; nothing when none qualifies, and for
// pid 0 without enumerating.
std::optional<platform::WindowId> find_application_frame(platform::Platform& platform, std::uint32_t pid);

}  // namespace zor::driver::platform_windows::win32
