#pragma once

// STAND-IN for the agent cursor's session hooks (the cursor status provider,
// the overlay's reopen hook on session start, the runtime-cursor sweep),
// which the overlay's session-hook module replaces. Each does the least its
// caller relies on.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "driver/core/session/registry.h"
#include "driver/cursor/registry.h"
#include "driver/platform-windows/overlay/senders_stand_in.h"

namespace zor::driver::platform_windows::overlay {

// The prefix of the cursors a runtime makes for its own sessions.
inline constexpr std::string_view kRuntimeCursorPrefix = "__zor_runtime_";

// What the session tools report of a label's agent cursor. Without an
// overlay no cursor is shown, so it reports none.
inline core::session::CursorVisibilityProvider cursor_status_provider() {
  return [](std::string_view) { return core::session::CursorSessionStatus{}; };
}

// Run when a session starts or is revived: lets the overlay create the
// label's cursor again.
inline core::session::SessionStartHook session_reopen_overlay_hook() {
  return [](std::string_view label) { overlay_revive_session_label(std::string(label)); };
}

// Run when the runtime's registry is dropped: removes every cursor of the
// registry whose id starts with "__zor_runtime_<label>:", from the registry
// and from the overlay.
inline std::function<void()> runtime_cursor_sweep_hook(std::shared_ptr<cursor::CursorRegistry> cursors,
                                                       std::string label) {
  return [cursors = std::move(cursors), label = std::move(label)] {
    const std::string prefix = std::string(kRuntimeCursorPrefix) + label + ":";
    for (const auto& entry : cursors->list()) {
      if (std::string_view(entry.id).starts_with(prefix)) {
        cursors->remove(entry.id);
        overlay_remove_session_cursor(entry.id);
      }
    }
  };
}

}  // namespace zor::driver::platform_windows::overlay
