#include "src/app/activity_loop.h"

#include <algorithm>
#include <mutex>

#include "src/activity/aura.h"

namespace zor::app {

namespace shared = infra::device_agent::shared;

namespace {

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; });
}

std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

ActivityLoop::ActivityLoop(App& app, const Clock& clock, ActivityHooks hooks)
    : app_(app), clock_(clock), hooks_(std::move(hooks)) {}

std::uint64_t ActivityLoop::now() const { return app_.activity_clock->now_ms(); }

void ActivityLoop::on_message(const shared::AgentActivity& message) {
  ActivityClock& clock = *app_.activity_clock;
  if (message.phase != shared::kActivityStarted) {
    running_.erase(message.id);
    acting_.erase(message.id);
    const std::uint64_t at = now();
    last_finish_ = at;
    if (acting_.empty() && message.acts) {
      clock.acting.store(false);
      clock.since_ms.store(std::max<std::uint64_t>(at, 1));
      clock.last_ms.store(at);
    }
    return;
  }
  running_.insert(message.id);
  if (message.acts) {
    acting_.insert(message.id);
    clock.acting.store(true);
    clock.since_ms.store(std::max<std::uint64_t>(now(), 1));
  }
  thinking_ = false;
  if (app_.paused.load()) return;

  std::string label = activity::activity_label_for_action(message.summary);
  activity::AuraTarget target;
  std::optional<activity::WindowFrame> frame;
  std::vector<activity::WindowFrame> covers;
  if (message.window) {
    const std::string& name = message.window->app;
    const std::string place = blank(name) ? std::string("a window") : name;
    label = message.acts ? label + " in " + place : "Looking at " + place;
    target = activity::AuraTarget{activity::AuraTarget::Kind::window, message.window->id, name};
    if (hooks_.frame) frame = hooks_.frame(message.window->id);
    if (hooks_.covers) covers = hooks_.covers(message.window->id);
  }
  {
    std::lock_guard lock(app_.activity_mutex);
    activity::AuraState& shown = app_.activity;
    shown.text = std::move(label);
    shown.target = std::move(target);
    shown.ring_frame = frame;
    shown.covering = std::move(covers);
    shown.esc_offered = message.acts;
    shown.idle = false;
    // The windows' bookkeeping for the previous target starts empty.
    shown.person_frame.reset();
  }
  if (hooks_.refresh) hooks_.refresh();
  if (message.window) {
    activity::CornerRecord& corner = activity::corner_record();
    std::lock_guard lock(corner.mutex);
    if (corner.handle && *corner.handle == message.window->id && hooks_.corner) hooks_.corner(corner.radius);
  }
}

void ActivityLoop::on_lag() {
  running_.clear();
  acting_.clear();
  ActivityClock& clock = *app_.activity_clock;
  const std::uint64_t at = now();
  clock.acting.store(false);
  clock.last_ms.store(at);
  clock.since_ms.store(std::max<std::uint64_t>(at, 1));
}

void ActivityLoop::on_timeout() {
  if (!running_.empty()) return;
  {
    std::lock_guard lock(app_.activity_mutex);
    if (app_.activity.target.kind == activity::AuraTarget::Kind::none) return;
  }
  const ActivityClock& clock = *app_.activity_clock;
  const std::uint64_t at = now();
  const std::uint64_t since_acting = clock.acting.load() ? 0 : minus(at, clock.last_ms.load());
  const std::uint64_t idle = std::min(since_acting, minus(at, last_finish_));

  std::optional<bool> held;  // none: no fresh answer
  {
    std::lock_guard lock(app_.hold_mutex);
    if (app_.hold) {
      const auto age = clock_.now() - app_.hold->arrived;
      if (age.count() < 0 || std::chrono::duration_cast<std::chrono::seconds>(age) < kHoldFresh) {
        held = app_.hold->held;
      }
    }
  }
  if ((held && !*held && idle >= kIdleNotHeldMs) || (!held && idle >= kIdleUnknownMs)) {
    thinking_ = false;
    activity::aura_clear(app_, hooks_.refresh);
    return;
  }
  if (thinking_ || app_.paused.load()) return;
  thinking_ = true;
  bool shown = false;
  {
    std::lock_guard lock(app_.activity_mutex);
    if (app_.activity.target.kind != activity::AuraTarget::Kind::none) {
      app_.activity.esc_offered = false;
      app_.activity.idle = true;
      app_.activity.text = kThinkingText;
      shown = true;
    }
  }
  if (shown && hooks_.refresh) hooks_.refresh();
}

void ActivityLoop::run(shared::Broadcast<shared::AgentActivity>::Receiver& receiver, std::stop_token stop) {
  using Kind = shared::Broadcast<shared::AgentActivity>::Received::Kind;
  while (!stop.stop_requested()) {
    const auto got = receiver.receive_until(clock_, clock_.now() + kActivityPass, stop);
    if (stop.stop_requested()) return;
    if (!got) {
      on_timeout();
    } else if (got->kind == Kind::closed) {
      return;
    } else if (got->kind == Kind::lagged) {
      on_lag();
    } else if (got->value) {
      on_message(*got->value);
    }
  }
}

}  // namespace zor::app
