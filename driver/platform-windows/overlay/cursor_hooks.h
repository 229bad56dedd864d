#pragma once

// The agent cursor's session hooks and its event sink: how the core's
// session machinery and call pipeline reach the cursor registry and the
// overlay.
//
//  * `cursor_status_provider`: what the session tools report of a label's
//    cursor (its entry in the registry, whether the overlay shows it);
//  * `session_reopen_overlay_hook`: a session that starts may have its
//    cursor drawn again;
//  * `runtime_cursor_sweep_hook`: the runtime's own cursors go with its
//    tool registry;
//  * `forward_cursor_event`: a call-activity notice becomes an overlay
//    command for the notice's session. It is the call-activity hook the
//    overlay's start-up installs (`install_cursor_event_sink`); nothing else
//    installs it, so while no overlay runs the notices stay dropped.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "driver/core/args/call_activity.h"
#include "driver/core/session/registry.h"
#include "driver/cursor/registry.h"
#include "driver/platform-windows/overlay/host.h"

namespace zor::driver::platform_windows::overlay {

// The prefix of the cursors a runtime makes for its own sessions.
inline constexpr std::string_view kRuntimeCursorPrefix = "__zor_runtime_";

// The count of registered cursors other than "default" (1 when none); the
// label's entry's flags (absent without an entry): custom theme, present,
// enabled, visible (the overlay draws it and the entry is enabled); whether
// its motion differs from the built-in settings. Takes the registry's lock
// and the overlay's state mutex one after the other.
core::session::CursorSessionStatus cursor_session_status(cursor::CursorRegistry& cursors, OverlayHost& host,
                                                         std::string_view label);
core::session::CursorVisibilityProvider cursor_status_provider(std::shared_ptr<cursor::CursorRegistry> cursors);

// Sends the overlay's revive message for the label.
core::session::SessionStartHook session_reopen_overlay_hook();

// Removes every cursor whose id starts with "__zor_runtime_<label>:" from
// the registry, and sends the overlay's remove message for each.
std::function<void()> runtime_cursor_sweep_hook(std::shared_ptr<cursor::CursorRegistry> cursors, std::string label);
void sweep_runtime_cursors(cursor::CursorRegistry& cursors, OverlayHost& host, std::string_view label);

// The command a notice becomes; `reduced_motion_default` answers a theme
// chosen with reduced motion "auto".
std::pair<std::string, OverlayCommand> cursor_event_command(core::args::CallActivityNotice notice,
                                                            std::uint8_t reduced_motion_default);
// Posts the notice's command to `host`.
void forward_cursor_event(OverlayHost& host, core::args::CallActivityNotice notice);
void forward_cursor_event(core::args::CallActivityNotice notice);

// Installs `forward_cursor_event` over the process's host as the
// call-activity hook. Only the overlay's start-up calls it.
void install_cursor_event_sink();

}  // namespace zor::driver::platform_windows::overlay
