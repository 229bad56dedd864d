#pragma once

// The desktop's top-level windows as plain window records, read through
// window and compositor calls only (no accessibility interfaces), so the
// inventory answers even while accessibility is busy or hung.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace zor::driver::platform_windows::win32 {

struct WindowBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

// A visible top-level window with a title that is not blank.
struct Win32WindowRecord {
  // The window text up to its first NUL, unpaired surrogates as U+FFFD.
  std::string title;
  platform::WindowId hwnd;
  // The owning process as the desktop reports it; 0 when it could not be read.
  std::uint32_t pid = 0;
  WindowBounds bounds;
  // Always the opposite of `minimized`.
  bool is_on_screen = false;
  bool minimized = false;

  friend bool operator==(const Win32WindowRecord&, const Win32WindowRecord&) = default;
};

// Every visible, titled top-level window, in the order the desktop
// enumerates them. A failed enumeration gives what was collected before it.
std::vector<Win32WindowRecord> enum_top_level_window_records(platform::Platform& platform);

// The records of `enum_top_level_window_records` that belong to `pid`, in
// their order (minimised and cloaked windows included).
std::vector<Win32WindowRecord> process_top_level_windows(platform::Platform& platform, std::uint32_t pid);

// The record of one window; absent for a null or dead window, one whose
// thread or process id reads as 0, a hidden one, or one without a title.
std::optional<Win32WindowRecord> read_window_identity(platform::Platform& platform, platform::WindowId hwnd);

// The window's frame as the compositor draws it; the window rectangle when
// the compositor cannot say; all zeros when neither can. Width and height
// wrap as 32-bit values.
WindowBounds window_frame_rect(platform::Platform& platform, platform::WindowId hwnd);

}  // namespace zor::driver::platform_windows::win32
