#pragma once

// The frames the activity windows follow: the window the agent works in,
// read from its handle text, and the windows of other processes above it in
// the z-order. Stateless reads of the desktop through the seam; a window
// that cannot be read is simply absent. Any thread may call them.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/handles.h"
#include "platform/platform.h"
#include "src/activity/window_frame.h"

namespace zor::app::activity {

// At most this many windows above the target are examined.
inline constexpr std::size_t kCoveringWalkLimit = 4096;

// A handle text: an optional single "+" or "-", then one or more ASCII
// digits, within the signed 64-bit range; nothing else.
std::optional<std::int64_t> read_handle_text(std::string_view text);

// The window's visible frame: none when it is gone, minimised, hidden or
// cloaked (a failing cloak query counts as not cloaked), or its rectangle
// (the compositor's frame bounds, else the window rectangle) is empty.
std::optional<platform::Rect> visible_window_frame(platform::Windows& windows, platform::WindowId window);

// The frame of the window the text names, scaled by its DPI over 96 (1.0
// when the DPI query answers 0); none for a text that is no handle or a
// window that is not on screen.
std::optional<WindowFrame> read_target_window_frame(platform::Platform& platform, std::string_view handle_text);

// The frames of the windows above the named one, nearest first, scale 1.0:
// windows of this process are skipped, and windows that do not overlap the
// target are still listed. Empty for a text that is no handle.
std::vector<WindowFrame> covering_window_frames(platform::Platform& platform, std::string_view handle_text);

}  // namespace zor::app::activity
