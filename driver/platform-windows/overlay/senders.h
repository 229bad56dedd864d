#pragma once

// The overlay's senders as the tools call them: each acts on the process's
// overlay host. None waits for the overlay thread and none reports: a
// command is dropped without a word when its label is empty or its cursor
// suppressed, when no overlay runs, or when 4096 messages are queued.

#include <atomic>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "driver/platform-windows/overlay/host.h"
#include "driver/platform-windows/overlay/messages.h"
#include "platform/handles.h"

namespace zor::platform {
class Platform;
}

namespace zor::driver::platform_windows::overlay {

// The overlay window's handle value; 0 while no overlay window exists.
// Captures read it to keep the overlay out of their pixels.
std::atomic<std::uint64_t>& published_overlay_window();
std::uint64_t overlay_window_handle();

// Queues `command` for the label's cursor.
void overlay_post_command(std::string label, OverlayCommand command);

// Moves the label's shown agent cursor to `point` (inside `bounds`, when
// given) and waits until the overlay reports its arrival. Completes at once
// when no overlay runs, when the label's cursor is not enabled and shown,
// or when the glide is dropped at the sender; otherwise waits at most the
// longest glide and a margin, and no longer than `stop`.
void overlay_request(std::string_view label, std::optional<OverlayBounds> bounds, OverlayPoint point,
                     std::stop_token stop = {});

// The session of the label ended: its cursor goes and is not made again
// until the label is revived.
void overlay_remove_session_cursor(std::string label);
// The session of the label started again.
void overlay_revive_session_label(std::string label);

// timeBeginPeriod(1) / timeEndPeriod(1), balanced.
void set_high_resolution_timer(bool on);

// The labels with a glide reply still pending.
std::size_t overlay_pending_replies();

// The window's root (the window itself when GetAncestor gives none) and its
// scale (GetDpiForWindow ÷ 96, 1 when that gives 0); none for a null
// handle.
std::optional<std::pair<platform::WindowId, double>> window_root_and_scale(platform::Platform& platform,
                                                                          platform::WindowId window);

}  // namespace zor::driver::platform_windows::overlay
