#pragma once

// The overlay thread and its window: the start-up the runtime runs when its
// cursor settings enable the overlay, the thread that owns the click-through
// layered window over the whole virtual screen, and that window's
// procedure. Only the overlay thread touches the window and its pixels;
// other threads reach it through the host's channel and slots.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "driver/cursor/settings.h"
#include "driver/platform-windows/overlay/host.h"
#include "platform/handles.h"

namespace zor::driver::platform_windows::overlay {

inline constexpr std::string_view kOverlayThreadName = "zor-overlay-win";
inline constexpr std::u16string_view kOverlayClassName = u"Zor.AgentCursorOverlay";
// What a failed thread creation is called.
inline constexpr std::string_view kSpawnOverlayThreadFailure = "spawn overlay thread";

// What the start-up reaches outside the host.
struct OverlayStartup {
  // Publishes the cursor event sink (the process's start-up: the
  // call-activity hook over the process's host). None: nothing published.
  std::function<void()> publish_sink;
  // Starts `body` on a new detached thread named `name`; false when none
  // could be made. None: a thread of the host system, never joined.
  std::function<bool(std::string name, std::function<void()> body)> spawn;
};

// Once per host: the channel, the sender slot, the parked receiver, empty
// pending replies and the state holding the "default" cursor.
void start_cursor_overlay(OverlayHost& host, const cursor::CursorOverlaySettings& settings);

// The runtime's start-up of the overlay, steps in order: nothing when the
// settings' `overlay_enabled` is clear; `start_cursor_overlay`; the sink
// published; the parked receiver taken (none: a thread already runs, and
// nothing more happens); the state's settings read (no state, or its
// `overlay_enabled` clear: the receiver is released); the thread spawned.
// Fails with "spawn overlay thread" when the thread cannot be made.
std::expected<void, std::string> start_overlay_for_runtime(OverlayHost& host,
                                                           const cursor::CursorOverlaySettings& settings,
                                                           const OverlayStartup& startup = {});

// The thread body: DPI awareness, the window, the 8 ms timer, then the
// message loop until WM_QUIT (or a failing GetMessageW).
void overlay_thread_main(OverlayHost& host, OverlayReceiver receiver, cursor::CursorOverlaySettings settings);

// The window procedure: WM_DESTROY posts the quit, WM_TIMER runs a frame,
// the rest goes to DefWindowProcW.
std::int64_t overlay_window_proc(OverlayHost& host, platform::WindowId window, std::uint32_t message,
                                 std::uint64_t wparam, std::int64_t lparam);

// "Zor.AgentCursorOverlay." followed by the cursor id.
std::u16string overlay_window_title(std::string_view cursor_id);

}  // namespace zor::driver::platform_windows::overlay
