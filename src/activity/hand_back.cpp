#include "src/activity/hand_back.h"

#include <mutex>
#include <string>

#include "src/activity/aura.h"

namespace zor::app::activity {

void aura_set_text(App& app, std::string_view text, const std::function<void()>& refresh) {
  {
    std::lock_guard lock(app.activity_mutex);
    if (app.activity.target.kind == AuraTarget::Kind::none) return;
    app.activity.text = std::string(text);
  }
  if (refresh) refresh();
}

bool aura_set_taken(App& app, bool taken, bool taken_back, const Clock& clock, const std::function<void()>& refresh) {
  bool noted = false;
  {
    std::lock_guard lock(app.activity_mutex);
    app.activity.taken = taken;
    if (!taken && taken_back) {
      app.activity.note_until = clock.now() + kNoteLife;
      noted = true;
    }
  }
  if (refresh) refresh();
  return noted;
}

bool aura_hold_notice(App& app, std::uint8_t notice, const Clock& clock, const HandBackHooks& hooks) {
  switch (notice) {
    case 2:
      aura_set_text(app, kHoldingText, hooks.refresh);
      return aura_set_taken(app, true, false, clock, hooks.refresh);
    case 0:
      aura_set_text(app, kReleasedText, hooks.refresh);
      return aura_set_taken(app, false, false, clock, hooks.refresh);
    default: {
      aura_set_text(app, kTakenBackText, hooks.refresh);
      const bool noted = aura_set_taken(app, false, true, clock, hooks.refresh);
      aura_hold_report(notice, hooks.report);
      return noted;
    }
  }
}

void aura_hold_listener(infra::device_agent::shared::Broadcast<std::uint8_t>::Receiver& notices, App& app,
                        const Clock& clock, const HandBackHooks& hooks, std::stop_token stop) {
  using Received = infra::device_agent::shared::Broadcast<std::uint8_t>::Received;
  // The follow-up renders owed, earliest first (each is 3.1 s after its
  // notice, so they are owed in the order the notices came).
  std::deque<Clock::Steady> owed;
  while (!stop.stop_requested()) {
    const Clock::Steady until = owed.empty() ? clock.now() + std::chrono::hours(1) : owed.front();
    const std::optional<Received> got = notices.receive_until(clock, until, stop);
    const Clock::Steady now = clock.now();
    while (!owed.empty() && owed.front() <= now) {
      owed.pop_front();
      if (hooks.refresh) hooks.refresh();
    }
    if (!got) continue;
    if (got->kind == Received::Kind::closed) return;
    if (got->kind != Received::Kind::value || !got->value) continue;  // a lag: go on with what is held
    const Clock::Steady at = clock.now();
    if (aura_hold_notice(app, *got->value, clock, hooks)) owed.push_back(at + kNoteExpiry);
  }
}

}  // namespace zor::app::activity
