#include "src/activity/timer.h"

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "src/activity/covers.h"
#include "src/activity/internal/overlay_windows.h"
#include "src/activity/render.h"
#include "src/activity/window_frames.h"

namespace zor::app::activity {

namespace {

// NaN compares unequal to everything, itself included.
bool numbers_differ(const WindowFrame& a, const WindowFrame& b) {
  return !(a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.scale == b.scale);
}

bool contains(const WindowFrame& outer, const WindowFrame& inner) {
  return outer.x <= inner.x && outer.y <= inner.y && outer.x + outer.w >= inner.x + inner.w &&
         outer.y + outer.h >= inner.y + inner.h;
}

bool frame_holds(const WindowFrame& frame, double x, double y) {
  return frame.x <= x && x < frame.x + frame.w && frame.y <= y && y < frame.y + frame.h;
}

}  // namespace

TrackedTarget aura_track_target(platform::Platform& platform, std::string_view handle) {
  TrackedTarget tracked;
  tracked.frame = read_target_window_frame(platform, handle);
  tracked.covering = covering_window_frames(platform, handle);
  return tracked;
}

bool frames_differ(const std::optional<WindowFrame>& a, const std::optional<WindowFrame>& b) {
  if (a.has_value() != b.has_value()) return true;
  return a && numbers_differ(*a, *b);
}

bool covering_differs(const std::vector<WindowFrame>& a, const std::vector<WindowFrame>& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (numbers_differ(a[i], b[i])) return true;
  }
  return false;
}

bool stop_area_holds(const WindowFrame& card, const AuraRect& stop, double x, double y) {
  const double s = card.scale;
  const double left = card.x + stop.x * s;
  const double top = card.y + stop.y * s;
  return left <= x && x < left + stop.width * s && top <= y && y < top + stop.height * s;
}

void aura_timer_tick(App& app, const TimerHooks& hooks) {
  std::optional<std::string> handle;
  {
    std::lock_guard lock(app.activity_mutex);
    if (app.activity.target.kind == AuraTarget::Kind::window) handle = app.activity.target.handle;
  }
  if (handle) {
    std::optional<TrackedTarget> tracked = hooks.track ? hooks.track(*handle) : std::nullopt;
    if (!tracked) return;  // the job failed: the pointer test waits for the next tick
    bool frame_changed = false;
    bool covers_changed = false;
    {
      std::lock_guard lock(app.activity_mutex);
      AuraState& state = app.activity;
      const bool same = state.target.kind == AuraTarget::Kind::window && state.target.handle == *handle;
      if (state.person_frame) {
        bool contained = false;
        for (const WindowFrame& frame : tracked->covering) {
          if (contains(frame, *state.person_frame)) {
            contained = true;
            break;
          }
        }
        if (contained) {
          state.person_frame.reset();
        } else {
          tracked->covering.push_back(*state.person_frame);
        }
      }
      if (same) {
        frame_changed = frames_differ(tracked->frame, state.ring_frame);
        covers_changed = covering_differs(tracked->covering, state.covering);
        state.ring_frame = tracked->frame;
        state.covering = std::move(tracked->covering);
      }
    }
    if (frame_changed) {
      if (hooks.refresh) hooks.refresh();
    } else if (covers_changed) {
      std::optional<WindowFrame> ring;
      std::optional<WindowFrame> card;
      std::vector<WindowFrame> covering;
      {
        std::lock_guard lock(app.activity_mutex);
        ring = app.activity.ring_frame;
        card = app.activity.card_frame;
        covering = app.activity.covering;
      }
      if (hooks.covers) hooks.covers(ring, card, covering);
    }
  }

  // The pointer test.
  const bool acting = agent_counts_as_acting(*app.activity_clock);
  bool hovering = false;
  bool through = false;
  {
    std::lock_guard lock(app.activity_mutex);
    const AuraState& state = app.activity;
    if (!state.card_frame || !state.card_stop_rect) return;
    if (!acting && hooks.cursor) {
      if (const std::optional<platform::Point> at = hooks.cursor()) {
        const double x = at->x;
        const double y = at->y;
        hovering = stop_area_holds(*state.card_frame, *state.card_stop_rect, x, y);
        for (const WindowFrame& frame : state.covering) {
          if (!hovering) break;
          if (frame_holds(frame, x, y)) hovering = false;
        }
      }
    }
    through = state.card_click_through;
  }
  if (hovering != through) return;  // the card is in the right state
  {
    std::lock_guard lock(app.activity_mutex);
    app.activity.card_click_through = !hovering;
  }
  if (hooks.card_click_through) hooks.card_click_through(!hovering);
}

void aura_timer_task(App& app, const Clock& clock, const TimerHooks& hooks, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any never;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex);
      (void)clock.wait_until(lock, never, clock.now() + kTimerTick, stop, [] { return false; });
    }
    if (stop.stop_requested()) return;
    aura_timer_tick(app, hooks);
  }
}

void card_set_click_through(shell::Shell& shell, bool through) {
  if (!shell.window_id(kCardLabel)) return;
  if (!overlay_window_showing(shell, kCardLabel)) return;
  (void)shell.set_ignore_cursor_events(kCardLabel, through);
}

TimerHooks shell_timer_hooks(shell::Shell& shell) {
  TimerHooks hooks;
  hooks.track = [&shell](const std::string& handle) -> std::optional<TrackedTarget> {
    return aura_track_target(shell.platform(), handle);
  };
  hooks.refresh = [&shell] { aura_refresh(shell); };
  hooks.covers = [&shell](const std::optional<WindowFrame>& ring, const std::optional<WindowFrame>& card,
                          const std::vector<WindowFrame>& covering) {
    const auto app = shell.try_state<App>();
    if (!app) return;
    AuraHost host{shell, app->activity_mutex, app->activity, system_clock()};
    (void)aura_covers(host, ring, card, covering);
  };
  hooks.cursor = [&shell]() -> std::optional<platform::Point> {
    auto at = shell.platform().input().cursor_pos();
    if (!at) return std::nullopt;
    return *at;
  };
  hooks.card_click_through = [&shell](bool through) {
    (void)shell.run_on_main_thread([&shell, through] { card_set_click_through(shell, through); });
  };
  return hooks;
}

}  // namespace zor::app::activity
