#pragma once

// A press-move-release gesture through the input stream (SendInput), for a
// window drag in the foreground and for a drag on the desktop, and the
// non-client hit test that stands before a background drag.
//
// `send_input_drag` holds the modifier keys from press to release, always
// tries to release the button and the keys, and puts back what it changed
// on the desktop: in foreground mode the target is activated and nothing is
// sent unless the start point lies on it; in background mode the target's
// top-level window is lifted topmost without activation (marked
// WS_EX_NOACTIVATE for the gesture) and the z-order is put back afterwards.
//
// Everything blocks the calling thread; every pause goes through the seam's
// `Threads` on the desktop's clock. It sends what it is given: the caller
// bounds `steps` and `duration_ms`.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace zor::driver::platform_windows::input {

// The pauses of the gesture.
inline constexpr std::uint32_t kDragModifierSettleMs = 5;
inline constexpr std::uint32_t kDragReleaseSettleMs = 40;
inline constexpr std::uint32_t kDragStartWaitMs = 150;
inline constexpr std::uint32_t kDragStartPollMs = 15;
inline constexpr std::uint32_t kDragHitTestTimeoutMs = 200;

// The failures whose text begins so are refusals of the foreground
// contract (nothing was sent).
inline constexpr std::string_view kForegroundUnavailablePrefix = "foreground_unavailable:";

using DragResult = std::expected<void, std::string>;

// The gesture from (from_x, from_y) to (to_x, to_y), screen pixels: a move
// and press at the start, max(steps, 1) moves along the path each followed
// by duration_ms / steps milliseconds (no pause for steps 0 or 1), the
// release, 40 ms, the key releases. `button` "right" and "middle" select
// those buttons, any other text the left one; modifier names that are no
// modifier are dropped.
DragResult send_input_drag(platform::Platform& platform, platform::WindowId target, std::int32_t from_x,
                           std::int32_t from_y, std::int32_t to_x, std::int32_t to_y, std::uint64_t duration_ms,
                           std::uint64_t steps, std::string_view button, std::span<const std::string> modifiers,
                           bool foreground);

// The blocking task of a desktop drag: owns its values and runs
// `send_input_drag` in background mode on the root window under the start
// point, answering its result unchanged.
struct DesktopDragTask {
  platform::WindowId target;
  std::int32_t from_x = 0;
  std::int32_t from_y = 0;
  std::int32_t to_x = 0;
  std::int32_t to_y = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t steps = 0;
  std::string button;
  std::vector<std::string> modifiers;

  DragResult operator()(platform::Platform& platform) const;
};
DragResult desktop_drag_task(platform::Platform& platform, const DesktopDragTask& task);

// The non-client part of the window's top-level window under the screen
// point (WM_NCHITTEST, sent with SMTO_ABORTIFHUNG and a 200 ms limit):
// "caption / title bar", "size box", "resize border", or nothing (any
// other part, a null window, a failed or timed-out send).
std::optional<std::string_view> drag_start_frame_area(platform::Platform& platform, platform::WindowId window,
                                                      std::int32_t x, std::int32_t y);

// WM_NCHITTEST's lParam: (y << 16) | (x & 0xFFFF), the low 16 bits of each.
std::int64_t hit_test_lparam(std::int32_t x, std::int32_t y);

// The i-th of n points from `from` to `to` (i = 1 … n): from + R(i/n ·
// (to − from)), R rounding half away from zero, in 64 bits and saturated
// to 32 (NaN 0).
platform::Point drag_path_point(platform::Point from, platform::Point to, std::uint64_t i, std::uint64_t n);

}  // namespace zor::driver::platform_windows::input
