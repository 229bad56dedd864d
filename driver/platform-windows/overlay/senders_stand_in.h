#pragma once

// The overlay's senders while no overlay thread exists, and the published
// overlay window handle.
//
// This client never starts the overlay, and with no overlay running every
// sender drops what it is given without a word and the published handle
// stays 0: that is what the senders do in that state, not a
// shortcut. STAND-IN all the same for the overlay thread's senders, which
// replace these (and publish the handle) when the overlay is built.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/platform-windows/overlay/messages.h"

namespace zor::driver::platform_windows::overlay {

// The overlay window's handle value; 0 while no overlay window exists.
// Captures read it to keep the overlay out of their pixels.
inline std::atomic<std::uint64_t>& published_overlay_window() {
  static std::atomic<std::uint64_t> handle{0};
  return handle;
}

inline std::uint64_t overlay_window_handle() { return published_overlay_window().load(std::memory_order_acquire); }

// Queues `command` for the label's cursor; dropped while no overlay runs.
inline void overlay_post_command(std::string label, OverlayCommand command) {
  (void)label;
  (void)command;
}

// Moves the label's shown agent cursor to `point` (inside `bounds`, when
// given) and waits until the overlay has taken the move. A label without an
// enabled, shown cursor completes at once, as every label does while no
// overlay runs.
inline void overlay_request(std::string_view label, std::optional<OverlayBounds> bounds, OverlayPoint point) {
  (void)label;
  (void)bounds;
  (void)point;
}

// Tells the overlay that the label's session ended; dropped while no overlay
// runs.
inline void overlay_remove_session_cursor(std::string label) { (void)label; }

// Tells the overlay that the label's session started again; dropped while no
// overlay runs.
inline void overlay_revive_session_label(std::string label) { (void)label; }

}  // namespace zor::driver::platform_windows::overlay
