#pragma once

// A background drag as posted mouse messages to the deepest child window
// under the start point (the click's receiver search), in its client
// coordinates: a move and the press at the start, 35 ms, max(steps, 1)
// moves each followed by the step pause, the release at the end. Nothing
// is activated and the real cursor does not move.
//
// Blocks the calling thread; pauses go through the seam's `Threads` on the
// desktop's clock.

#include <cstdint>
#include <string_view>

#include "driver/platform-windows/input/background_click.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::input {

inline constexpr std::uint32_t kPostedDragPressSettleMs = 35;

// `button` "right" and "middle" post those buttons, any other name the
// left one. The step pause is duration_ms / steps for steps of 2 or more,
// else the whole duration_ms. Errors: the integrity check's (nothing
// posted), the system's text of a failed ScreenToClient, or of the first
// PostMessageW that failed (nothing further is posted).
BackgroundClickResult post_message_drag(platform::Platform& platform, std::string_view button,
                                        platform::WindowId window, std::uint64_t duration_ms, std::uint64_t steps,
                                        platform::Point start, platform::Point end);

}  // namespace zor::driver::platform_windows::input
