#pragma once

// The activity loop: the second half of the main task. It follows the
// device agent's activity channel one message at a time and keeps three
// things: the state's `activity` record the activity windows show, its
// `activity_clock` the Esc stop reads, and the "corner" event for the ring.
// Between actions it puts up "Working out the next step" once; when the
// agent has been idle long enough it clears the windows.
//
// Times are the activity clock's milliseconds. The clock's members are
// written only here, one by one.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/shared/agent_state.h"
#include "src/activity/aura_state.h"
#include "src/app/app.h"

namespace zor::app {

inline constexpr std::chrono::milliseconds kActivityPass{2500};
inline constexpr std::uint64_t kIdleNotHeldMs = 3000;
inline constexpr std::uint64_t kIdleUnknownMs = 60000;
inline constexpr std::chrono::seconds kHoldFresh{15};
inline constexpr char kThinkingText[] = "Working out the next step";

// What the loop reaches outside the state.
struct ActivityHooks {
  // Asks the activity windows to update themselves (on the main thread).
  std::function<void()> refresh;
  std::function<std::optional<activity::WindowFrame>(std::string_view handle)> frame;
  std::function<std::vector<activity::WindowFrame>(std::string_view handle)> covers;
  // "corner" to the ring, with the radius.
  std::function<void(double radius)> corner;
};

class ActivityLoop {
 public:
  // `clock` is the one the hold answers' times are on.
  ActivityLoop(App& app, const Clock& clock, ActivityHooks hooks);

  void on_message(const infra::device_agent::shared::AgentActivity& message);
  void on_lag();
  void on_timeout();

  // Passes until the channel closes or `stop` is requested: each waits at
  // most 2500 ms for the next event.
  void run(infra::device_agent::shared::Broadcast<infra::device_agent::shared::AgentActivity>::Receiver& receiver,
           std::stop_token stop);

  // The loop's own state (tests).
  const std::set<std::uint64_t>& running() const { return running_; }
  const std::set<std::uint64_t>& running_acting() const { return acting_; }
  std::uint64_t last_finish() const { return last_finish_; }
  bool thinking_shown() const { return thinking_; }

 private:
  std::uint64_t now() const;

  App& app_;
  const Clock& clock_;
  ActivityHooks hooks_;
  std::set<std::uint64_t> running_;
  std::set<std::uint64_t> acting_;
  std::uint64_t last_finish_ = 0;
  bool thinking_ = false;
};

}  // namespace zor::app
