#include "src/activity/relay.h"

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>

#include "src/activity/covers.h"
#include "src/activity/internal/overlay_windows.h"
#include "src/activity/timer.h"
#include "src/activity/window_frames.h"

namespace zor::app::activity {

namespace shared = infra::device_agent::shared;

shared::Broadcast<AgentAim>& aim_channel() {
  static shared::Broadcast<AgentAim> channel(kAimChannelRoom);
  return channel;
}

std::optional<std::pair<std::string_view, Json>> aim_event(App& app, const AgentAim& aim, const AimHooks& hooks) {
  if (app.paused.load()) return std::nullopt;
  AuraTarget::Kind kind;
  std::optional<WindowFrame> ring;
  bool idle;
  {
    std::lock_guard lock(app.activity_mutex);
    kind = app.activity.target.kind;
    ring = app.activity.ring_frame;
    idle = app.activity.idle;
  }
  std::optional<AimPage> page;
  switch (kind) {
    case AuraTarget::Kind::none: return std::nullopt;
    case AuraTarget::Kind::window:
      if (!ring) return std::nullopt;
      page = AimPage{kRingLabel, ring->x, ring->y, ring->scale};
      break;
    case AuraTarget::Kind::screen:
      if (idle || !hooks.aura) return std::nullopt;
      page = hooks.aura();
      if (!page) return std::nullopt;
      break;
  }
  const double x = (static_cast<double>(aim.x) - page->x) / page->scale;
  const double y = (static_cast<double>(aim.y) - page->y) / page->scale;
  Json payload = Json::object();
  payload["x"] = x;
  payload["y"] = y;
  payload["press"] = aim.press;
  return std::pair{page->label, std::move(payload)};
}

void aim_relay_task(shared::Broadcast<AgentAim>::Receiver& aims, App& app, const AimHooks& hooks, std::stop_token stop) {
  using Received = shared::Broadcast<AgentAim>::Received;
  while (!stop.stop_requested()) {
    const std::optional<Received> got =
        aims.receive_until(system_clock(), system_clock().now() + std::chrono::hours(1), stop);
    if (!got) continue;
    if (got->kind == Received::Kind::closed) return;
    if (got->kind != Received::Kind::value || !got->value) continue;
    if (auto event = aim_event(app, *got->value, hooks); event && hooks.emit) hooks.emit(event->first, event->second);
  }
}

AimHooks shell_aim_hooks(shell::Shell& shell) {
  AimHooks hooks;
  hooks.aura = [&shell]() -> std::optional<AimPage> {
    if (!shell.window_id(kAuraLabel)) return std::nullopt;
    const auto position = shell.outer_position(kAuraLabel);
    if (!position) return std::nullopt;
    const auto scale = shell.scale_factor(kAuraLabel);
    if (!scale) return std::nullopt;
    return AimPage{kAuraLabel, static_cast<double>(position->x), static_cast<double>(position->y), *scale};
  };
  hooks.emit = [&shell](std::string_view label, const Json& payload) { shell.emit_to(label, "aim", payload); };
  return hooks;
}

namespace {

template <class Hook>
struct HookSlot {
  std::mutex mutex;
  Hook hook;
  bool filled = false;
};

HookSlot<PressHook>& press_slot() {
  static HookSlot<PressHook> slot;
  return slot;
}
HookSlot<MaskHook>& mask_slot() {
  static HookSlot<MaskHook> slot;
  return slot;
}

template <class Hook>
bool offer(HookSlot<Hook>& slot, Hook hook) {
  std::lock_guard lock(slot.mutex);
  if (slot.filled) return false;
  slot.hook = std::move(hook);
  slot.filled = true;
  return true;
}

template <class Hook>
Hook taken(HookSlot<Hook>& slot) {
  std::lock_guard lock(slot.mutex);
  return slot.hook;
}

// A hand-over from another thread to one waiting caller, on a clock.
template <class T>
struct Handover {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<T> values;

  void put(T value) {
    {
      std::lock_guard lock(mutex);
      values.push_back(std::move(value));
    }
    changed.notify_all();
  }
  // The next value, or none once `until` passed on `clock`.
  std::optional<T> take_until(const Clock& clock, Clock::Steady until) {
    std::unique_lock lock(mutex);
    if (!clock.wait_until(lock, changed, until, {}, [this] { return !values.empty(); })) return std::nullopt;
    T value = std::move(values.front());
    values.pop_front();
    return value;
  }
};

}  // namespace

bool offer_press_hook(PressHook hook) { return offer(press_slot(), std::move(hook)); }
bool offer_mask_hook(MaskHook hook) { return offer(mask_slot(), std::move(hook)); }
PressHook press_hook() { return taken(press_slot()); }
MaskHook mask_hook() { return taken(mask_slot()); }

void card_press_hook(App& app, std::int64_t x, std::int64_t y, const Clock& clock, const PressHooks& hooks) {
  {
    std::lock_guard lock(app.activity_mutex);
    AuraState& state = app.activity;
    if (!state.card_frame || !state.card_stop_rect || state.card_click_through) return;
    if (!stop_area_holds(*state.card_frame, *state.card_stop_rect, static_cast<double>(x), static_cast<double>(y))) {
      return;
    }
    state.card_click_through = true;
  }
  if (!hooks.make_card_click_through) return;
  auto ran = std::make_shared<Handover<bool>>();
  const Clock::Steady until = clock.now() + kHookWait;
  if (!hooks.make_card_click_through([ran] { ran->put(true); })) return;
  (void)ran->take_until(clock, until);
}

void make_card_click_through(shell::Shell& shell) {
  if (shell.window_id(kCardLabel) && overlay_window_showing(shell, kCardLabel)) {
    (void)shell.set_ignore_cursor_events(kCardLabel, true);
  }
}

PressHooks shell_press_hooks(shell::Shell& shell) {
  return PressHooks{.make_card_click_through = [&shell](std::function<void()> done) {
    return shell.run_on_main_thread([&shell, done = std::move(done)] {
      make_card_click_through(shell);
      done();
    });
  }};
}

std::uint64_t masked_sequence(const Json& payload) {
  std::string text;
  if (payload.is_string()) {
    text = payload.get<std::string>();
  } else if (payload.is_number_unsigned() || payload.is_number_integer()) {
    text = payload.dump();
  } else {
    return 0;
  }
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

void mask_person_window_hook(App& app, std::string_view handle, const Clock& clock, const MaskHooks& hooks) {
  const std::optional<WindowFrame> frame = hooks.frame ? hooks.frame(handle) : std::nullopt;
  if (!frame) return;
  std::optional<WindowFrame> ring;
  std::optional<WindowFrame> card;
  std::vector<WindowFrame> covering;
  {
    std::lock_guard lock(app.activity_mutex);
    AuraState& state = app.activity;
    if (state.target.kind != AuraTarget::Kind::window) return;
    if (state.target.handle == handle) return;
    state.person_frame = frame;
    state.covering.push_back(*frame);
    ring = state.ring_frame;
    card = state.card_frame;
    covering = state.covering;
  }
  const int expected = (ring ? 1 : 0) + (card ? 1 : 0);
  if (expected == 0) return;
  auto answers = std::make_shared<Handover<std::uint64_t>>();
  const std::uint64_t id = hooks.listen([answers](const Json& payload) { answers->put(masked_sequence(payload)); });
  const std::uint64_t seq = hooks.covers ? hooks.covers(ring, card, covering) : 0;
  const Clock::Steady until = clock.now() + kHookWait;
  int received = 0;
  while (received < expected) {
    const std::optional<std::uint64_t> got = answers->take_until(clock, until);
    if (!got) {
      if (hooks.log) hooks.log(kMaskTimeoutLine);
      break;
    }
    if (*got >= seq) ++received;
  }
  hooks.unlisten(id);
}

MaskHooks shell_mask_hooks(shell::Shell& shell) {
  MaskHooks hooks;
  hooks.frame = [&shell](std::string_view handle) { return read_target_window_frame(shell.platform(), handle); };
  hooks.listen = [&shell](std::function<void(const Json&)> listener) {
    return shell.listen("masked", std::move(listener));
  };
  hooks.unlisten = [&shell](std::uint64_t id) { shell.unlisten(id); };
  hooks.covers = [&shell](const std::optional<WindowFrame>& ring, const std::optional<WindowFrame>& card,
                          const std::vector<WindowFrame>& covering) -> std::uint64_t {
    const auto app = shell.try_state<App>();
    if (!app) return 0;
    AuraHost host{shell, app->activity_mutex, app->activity, system_clock()};
    return aura_covers(host, ring, card, covering);
  };
  hooks.log = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
  };
  return hooks;
}

}  // namespace zor::app::activity
