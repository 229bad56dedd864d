#pragma once

// The activity windows' timer: every 16 ms it re-reads the frame of the
// window the agent works in and the windows of other applications over it,
// stores them and asks for a render when the frame changed (or sends fresh
// covers when only the covering windows did), and makes the card take the
// pointer while the person's pointer rests on its Stop button (and lets it
// through again when the pointer leaves, the agent acts, or a window covers
// the spot). The application's activity lock is held only to copy, compare
// or store, never across a window read, a render, the covers or a hand-over
// to the main thread.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/handles.h"
#include "platform/platform.h"
#include "src/activity/window_frame.h"
#include "src/app/app.h"
#include "src/shell/shell.h"

namespace zor::app::activity {

inline constexpr std::chrono::milliseconds kTimerTick{16};

// What one read of the target found: its frame (none when it cannot be
// read) and the windows over it.
struct TrackedTarget {
  std::optional<WindowFrame> frame;
  std::vector<WindowFrame> covering;
};

// `read_target_window_frame`, then `covering_window_frames`, of one handle
// text; no lock.
TrackedTarget aura_track_target(platform::Platform& platform, std::string_view handle);

struct TimerHooks {
  // The read of the target (a job that may block); none when the job failed.
  std::function<std::optional<TrackedTarget>(const std::string& handle)> track;
  std::function<void()> refresh;
  // The covers step with the ring and card placements and the covering list.
  std::function<void(const std::optional<WindowFrame>& ring, const std::optional<WindowFrame>& card,
                     const std::vector<WindowFrame>& covering)>
      covers;
  // The person's pointer in physical screen pixels; none when it cannot be read.
  std::function<std::optional<platform::Point>()> cursor;
  // Hands `card_set_click_through` to the main thread (dropped when it cannot).
  std::function<void(bool through)> card_click_through;
};

// Frames compare as different when exactly one is none or any of their five
// numbers differ (a NaN differs from everything); two nones are equal.
bool frames_differ(const std::optional<WindowFrame>& a, const std::optional<WindowFrame>& b);
bool covering_differs(const std::vector<WindowFrame>& a, const std::vector<WindowFrame>& b);

// The card's Stop area in physical screen pixels holds the point: left and
// top edges inside, right and bottom edges outside.
bool stop_area_holds(const WindowFrame& card, const AuraRect& stop, double x, double y);

// One tick after its sleep: the target's read and what it changes, then the
// pointer test.
void aura_timer_tick(App& app, const TimerHooks& hooks);

// Ticks for ever (until `stop`): each sleeps 16 ms on `clock` from its start
// (the first tick too), then runs.
void aura_timer_task(App& app, const Clock& clock, const TimerHooks& hooks, std::stop_token stop);

// On the main thread: the card lets the pointer through (true) or takes it
// (false); nothing when the card is missing or not showing.
void card_set_click_through(shell::Shell& shell, bool through);

// The hooks over the running shell and the desktop it stands on.
TimerHooks shell_timer_hooks(shell::Shell& shell);

}  // namespace zor::app::activity
