#pragma once

// The desktop compositor as screen capture observes it: a window's display
// affinity (whether captures may show it), waiting for composed frames, and
// a window's region. The compositor's cloak of a window is `Windows::cloaked`
// (platform/windows.h) and its frame bounds `Windows::frame_bounds`: one
// operation per call, wherever it was first needed.

#include <cstdint>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// SetWindowDisplayAffinity values (WDA_…).
namespace display_affinity {
inline constexpr std::uint32_t none = 0x00;
inline constexpr std::uint32_t monitor = 0x01;
// Left out of every capture of the screen; the system shows the window to
// the person only. Known to Windows 10 version 2004 and later.
inline constexpr std::uint32_t exclude_from_capture = 0x11;
}  // namespace display_affinity

// What GetWindowRgnBox answers: the kind of the window's region.
namespace region_kind {
inline constexpr std::int32_t error = 0;  // ERROR: no window region (or not a window)
inline constexpr std::int32_t null_region = 1;
inline constexpr std::int32_t simple = 2;
inline constexpr std::int32_t complex = 3;
}  // namespace region_kind

struct RegionBox {
  std::int32_t kind = region_kind::error;
  Rect box;  // window-relative; meaningful for kinds other than error
};

class Compositor {
 public:
  virtual ~Compositor() = default;

  // SetWindowDisplayAffinity on a top-level window of the calling process.
  // Fails with os_error::invalid_window_handle for a window that is not
  // live, os_error::access_denied for another process's window, and
  // os_error::invalid_parameter for a value the system does not know
  // (exclude_from_capture before Windows 10 version 2004).
  virtual OsResult<void> set_window_display_affinity(WindowId window, std::uint32_t affinity) = 0;

  // DwmFlush: waits until the compositor has presented its next frame.
  // Answers the call's HRESULT.
  virtual HResult flush() = 0;

  // GetWindowRgnBox: the kind of the window's region and its bounding box
  // in window coordinates; region_kind::error when the window has no region
  // (or is not a window). Leaves the last error alone.
  virtual RegionBox window_region_box(WindowId window) = 0;
};

}  // namespace zor::platform
