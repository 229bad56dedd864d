#pragma once

// A host of the tests' own: a session registry on a manual clock, the
// process's theme loader, an appearance of its own and no desktop (the
// pointer's position unknown) unless a test gives one.

#include <chrono>
#include <optional>
#include <string>

#include "common/clock.h"
#include "driver/core/session/registry.h"
#include "driver/cursor/appearance.h"
#include "driver/cursor/settings.h"
#include "driver/platform-windows/overlay/host.h"
#include "driver/platform-windows/overlay/state.h"

namespace zor::driver::platform_windows::overlay::testing {

struct OverlayFixture {
  ManualClock clock;
  core::session::SessionRegistry sessions{clock};
  cursor::CursorAppearance appearance;

  OverlayCursorServices services() {
    OverlayCursorServices made = process_overlay_cursor_services();
    made.sessions = &sessions;
    made.appearance = &appearance;
    return made;
  }

  OverlayState state(cursor::CursorOverlaySettings settings = cursor::default_cursor_overlay_settings()) {
    return overlay_state_new(settings, clock.now(), services());
  }

  void start_session(const std::string& label, bool ending = false) {
    core::session::LiveSession live;
    if (ending) live.ending = core::session::EndRequest{};
    sessions.lock().put_session_entry(label, core::session::SessionEntry{live});
  }

  // Ends a live session of that label (made when missing) and runs its
  // cleanup hooks.
  void end_session(const std::string& label) {
    if (sessions.lock().find_live(label) == nullptr) start_session(label);
    sessions.finish_session_end(label, 0, true, std::nullopt, std::nullopt);
  }
};

}  // namespace zor::driver::platform_windows::overlay::testing
