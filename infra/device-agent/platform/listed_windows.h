#pragma once

// What is on the screen, without UI Automation: the listed top-level
// windows with their places (also the accessibility backend's top-level
// windows), their JSON summary, and the monitors. None of them fails: a
// window or monitor that cannot be read is left out.
//
// The listing rule here is not the application-window rule of
// app_windows.h: a title is required, tool windows are never listed, and
// only the desktop's own classes are left out, not the taskbars.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "infra/device-agent/audio/process_names.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "platform/handles.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::platform {

// One listed window.
struct ListedWindow {
  std::string title;
  std::string app;  // the display name of its process; empty when unknown
  zor::platform::WindowId handle;
  zor::platform::Rect bounds;  // the compositor's frame, else the window rectangle, else zeros

  friend bool operator==(const ListedWindow&, const ListedWindow&) = default;
};

// The listed windows, topmost first: visible, not cloaked (a failed cloak
// query shows the window), titled, no tool window, unowned or with the
// app-window style, and of neither class "Progman" nor "WorkerW".
std::vector<ListedWindow> enum_listed_windows(zor::platform::Platform& platform, audio::DisplayNameCache& names);

// {"windows": [{"id", "title", "x", "y", "width", "height", "active"}, …]}
// for the listed windows, in their order.
Json listed_windows_summary(zor::platform::Platform& platform, audio::DisplayNameCache& names);

// The monitors: the primary first, then by left edge, then by top edge;
// numbered from 1 in that order.
std::vector<DisplayRecord> list_display_records(zor::platform::Platform& platform);

// The process of the application window in front: the foreground window's
// root owner (the window itself without one) when it is an application
// window.
std::optional<std::uint32_t> foreground_app_process(zor::platform::Platform& platform, audio::DisplayNameCache& names);

// Nothing while the person's input goes to the normal desktop ("Default",
// in any case); the Locked refusal for any other input desktop and for any
// failure to open it or read its name.
std::expected<void, shared::AgentError> input_desktop_refusal(zor::platform::Platform& platform);

// The Locked refusal's text.
inline constexpr std::string_view kSecureDesktopText =
    "the owner's PC is locked, or Windows is showing a secure screen (the lock screen, a UAC prompt, "
    "Ctrl+Alt+Del): nothing on its screen can be seen or used until they unlock it or answer it. Commands and "
    "files still work; for the screen, wait, or ask them";

}  // namespace zor::infra::device_agent::platform
