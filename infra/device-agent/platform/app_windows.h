#pragma once

// The person's application windows as the agent sees and moves them: the
// listing rule (what the taskbar and Alt+Tab would show), bounds, the
// process behind a window (through the frame host of packaged
// applications), titles, window ids, and bringing a window to the front.
// Everything reads the desktop through the platform seam on the caller's
// thread; a window may die between any two reads, which gives empty texts
// and zero bounds and never an error.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/device-agent/audio/process_names.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "platform/handles.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::platform {

using zor::platform::Rect;
using zor::platform::WindowId;

// The tag of every input event the agent makes, so that its own hold of the
// person's input lets them through.
inline constexpr std::uint64_t kAgentInputTag = 0x7E4D0001u;

// The window's id: its handle as a signed 64-bit decimal number.
std::string window_id_text(WindowId window);

// Whether the window is one the person would call an application window.
bool is_app_window(zor::platform::Platform& platform, audio::DisplayNameCache& names, WindowId window);

// The frame the compositor draws (no drop shadow), else the window
// rectangle, else zeros.
Rect window_bounds(zor::platform::Platform& platform, WindowId window);

// The window's process; for a frame of the application frame host, the
// first child window's process that differs from the host's.
std::uint32_t window_process_id(zor::platform::Platform& platform, WindowId window);

// The window's title; empty when it has none (or is gone).
std::string window_title(zor::platform::Platform& platform, WindowId window);

// A window id to a live handle: white space around it trimmed, an optional
// sign and decimal digits within the signed 64-bit range, not zero, and a
// live window. Nothing otherwise.
std::optional<WindowId> parse_window_id(zor::platform::Platform& platform, std::string_view text);

// Makes the window the foreground window by every means the desktop allows
// (restore, plain request, attached input, an Alt tap); whether it is in
// front at the end.
bool bring_window_to_front(zor::platform::Platform& platform, WindowId window);

// The application windows in z-order, topmost first.
std::vector<WindowRecord> list_windows(zor::platform::Platform& platform, audio::DisplayNameCache& names);

// Brings the window named by the id forward, whether or not that works;
// BadRequest "no window {text}" when the text names no window.
std::expected<void, shared::AgentError> focus_window_by_id(zor::platform::Platform& platform, std::string_view text);

// Brings a listed window forward and checks it is in front (or the
// window in front is owned by it).
std::expected<void, shared::AgentError> focus_app_window(zor::platform::Platform& platform,
                                                         const WindowRecord& window);

// Each window whose root owner is another listed window, mapped to that
// owner's id.
WindowOwnerMap window_owner_map(zor::platform::Platform& platform, const std::vector<WindowRecord>& windows);

}  // namespace zor::infra::device_agent::platform
