#pragma once

// Pictures of windows for the agent: one window drawn by itself
// (PrintWindow), with a cut from the screen when it will not draw; a
// display composed on black from the windows the service holds, painted
// from the bottom of the z-order up; and bringing a process's main window
// forward. Every call runs on its caller's thread and keeps nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "infra/device-agent/audio/process_names.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "platform/handles.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::platform {

// A text in double quotes with double quotes and backslashes escaped by a
// backslash and control characters escaped (\t, \r, \n, \0, else \u{hex}).
std::string quoted_text(std::string_view text);

// How long a restored window is given to draw itself before it is captured.
inline constexpr std::uint32_t kRestoreDrawMs = 300;

// The window drawn into a memory bitmap (PrintWindow with full content),
// cut to `crop` (screen pixels) clamped to the window per axis; a crop that
// comes out empty on either axis keeps the whole window. OSErrors: the
// OSError of "GetWindowRect", "the window has no size", "the screen gave no
// picture", "Windows wouldn't draw the window", "the window drew as black".
// Every GDI object goes back, in reverse order, on every path.
std::expected<ScreenPicture, shared::AgentError> print_window_capture(zor::platform::Platform& platform,
                                                                      zor::platform::WindowId window,
                                                                      zor::platform::Rect crop);

// One listed window's picture. NotFound "{app}'s window "{title}" has
// closed" when the id names no live window. A minimised window is restored
// below the window in front without activation and given 300 ms to draw
// (it stays restored). The window's own drawing cut to its frame bounds;
// when it will not draw, the record's rectangle cut from a capture of the
// primary screen (what covers the window shows), or OSError "no screen".
std::expected<ScreenPicture, shared::AgentError> capture_window(zor::platform::Platform& platform,
                                                                const WindowRecord& window);

// A window of a composed display, with its frame rectangle.
struct ShownWindow {
  zor::platform::WindowId window;
  zor::platform::Rect frame;
};

// One step of the walk over the top-level windows (`z_order`, top first)
// from the bottom up: `remaining` counts the windows not yet walked (the
// walk starts at z_order.size()). The next window that is visible, not
// minimised, not cloaked (a failed query counts as not cloaked), and listed
// in `paint`, or whose root owner is, or that belongs to process `self`;
// nothing at the end.
std::optional<ShownWindow> next_shown_window(zor::platform::Platform& platform,
                                             const std::vector<zor::platform::WindowId>& z_order,
                                             std::size_t& remaining, const std::unordered_set<std::string>& paint,
                                             zor::platform::ProcessId self);

// A display's rectangle as the screen shows it (no paint list), or a black
// canvas of the display's size (at least 1 × 1) with the shown windows
// pasted from the bottom of the z-order up: those in the paint list, those
// whose root owner is, and this process's own. A window that will not draw
// is left out.
std::expected<ScreenPicture, shared::AgentError> capture_display_windows(
    zor::platform::Platform& platform, const DisplayRecord& display,
    const std::optional<std::vector<std::string>>& paint);

// Brings the process's first application window (z-order, topmost first)
// that is not minimised forward, else its first minimised one; nothing when
// it has none.
void focus_process_window(zor::platform::Platform& platform, audio::DisplayNameCache& names, std::uint32_t pid);

}  // namespace zor::infra::device_agent::platform
