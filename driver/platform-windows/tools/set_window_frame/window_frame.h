#pragma once

// The window work of `set_window_frame`: reading a window's outer and
// visible frames, the outer rectangle that gives a requested visible frame,
// and the job that checks the window, moves it and reads it back.
//
// The caller names the rectangle the window's visible frame is to cover
// (what list_windows reports); the margin between the window rectangle and
// the compositor's frame bounds, as the window has it now, is added around
// it. The window is moved without activation and without a change of its
// place in the z-order, and then read back up to six times, 40 ms apart,
// until the visible frame matches exactly. Nothing touches the window
// before the move; a failed move is no error, only the read-back decides.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace zor::driver::platform_windows::tools::set_window_frame {

// Left edge, top edge, width and height.
struct Frame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const Frame&, const Frame&) = default;
};

struct WindowFrameReading {
  Frame outer;    // GetWindowRect
  Frame visible;  // the compositor's frame bounds; the outer frame when it has none
};

struct WindowFrameOutcome {
  std::optional<Frame> observed_visible;  // none when no read-back succeeded
  Frame requested_visible;
  Frame requested_outer;
  bool changed = false;  // the observed frame differs from the one before the move
  std::optional<std::string> mutation_error;  // "SetWindowPos failed: {os_error}"
};

// How many readings follow the move at most, and the pause after each one
// that does not match.
inline constexpr int kReadBacks = 6;
inline constexpr std::uint32_t kReadBackPauseMs = 40;

// "could not read the current window frame: {os_error}" when GetWindowRect
// fails. Frame bounds that cannot be read, or are narrower or lower than one
// pixel, leave the outer frame as the visible one.
std::expected<WindowFrameReading, std::string> read_window_frames(platform::Platform& platform,
                                                                  platform::WindowId window);

// The outer rectangle for `requested`, in 64-bit arithmetic:
// "visible-frame adjustment produced a non-positive outer size" or
// "visible-frame adjustment exceeded Windows coordinate range".
std::expected<Frame, std::string> outer_frame_for_visible(const Frame& requested, const Frame& outer,
                                                          const Frame& visible);

// The whole job; the first failed check ends it with its message (the
// window untouched).
std::expected<WindowFrameOutcome, std::string> apply_window_frame(platform::Platform& platform,
                                                                  platform::WindowId window, std::uint32_t pid,
                                                                  double x, double y, double width, double height);

// "(x, y, width, height)".
std::string frame_text(const Frame& frame);
// The record's diagnostic line: "requested_visible=(…) requested_outer=(…)
// observed_visible=None|Some((…)) mutation_error=None|Some("…")", the
// error's quotes, backslashes, line feeds, carriage returns and tabs
// escaped.
std::string window_frame_detail(const WindowFrameOutcome& outcome);

}  // namespace zor::driver::platform_windows::tools::set_window_frame
