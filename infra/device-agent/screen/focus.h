#pragma once

// The focus watcher: tells the events streams when the desktop's focus
// changes. A change to a present value (something that takes text) counts
// only within 1.5 s after the viewer's latest input; a change to the absent
// value always. Two detached threads, started once per agent by its first
// events stream: "vorn-agent focus" asks the platform to report focus values
// and hands each, stamped on the agent's clock, to "vorn-agent focus
// settle", which keeps a report only once 250 ms pass without a newer one,
// drops a value equal to the last one decided, and publishes the eligible
// ones on the agent's `focus_broadcast`. All waits and sleeps are on the
// agent's clock. The focus value's text only tells one focus from the next;
// it is never sent.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"

namespace zor::infra::device_agent::platform {
class DesktopPlatform;
}
namespace zor::infra::device_agent::shared {
struct AgentState;
}

namespace zor::infra::device_agent::screen {

using FocusValue = std::optional<std::string>;

inline constexpr std::chrono::milliseconds kFocusSettle{250};
inline constexpr std::chrono::milliseconds kFocusInputWindow{1500};
inline constexpr std::chrono::seconds kFocusRetry{3};

struct FocusReport {
  FocusValue value;
  Clock::Steady at{};
};

// The unbounded report channel between the two threads: one sender, one
// receiver, first in first out. Either end going away is seen by the other.
class FocusReports {
 public:
  explicit FocusReports(const Clock& clock) : clock_(clock) {}

  // The source's side: queues (value, now); false when the receiver has gone.
  bool send(FocusValue value);
  // The source's side: waits up to `for_time` on the clock; true when the
  // receiver went away meanwhile.
  bool sleep_unless_receiver_gone(std::chrono::nanoseconds for_time);
  // The settle side: waits until a report is queued, the sender has gone or
  // the clock reaches `until` (none: no limit).
  enum class Wait : std::uint8_t { report, disconnected, timeout };
  Wait wait(std::optional<Clock::Steady> until, FocusReport& out);
  // The settle side: whether a report is queued now.
  bool queued();

  void close_sender();
  void close_receiver();
  const Clock& clock() const { return clock_; }

 private:
  const Clock& clock_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<FocusReport> queue_;
  bool sender_open_ = true;
  bool receiver_open_ = true;
};

// The settle thread's decisions, apart from its waits.
class FocusSettler {
 public:
  // A report arrived; `last_input` is when the viewer last sent input. It
  // replaces the pending one.
  void report(FocusReport report, std::optional<Clock::Steady> last_input);
  // When the pending report settles; none when nothing is pending.
  std::optional<Clock::Steady> settles_at() const;
  // Decides the pending report if it has settled by `now`: the value to
  // publish, if any. `last` moves for every decided report that differs.
  std::optional<FocusValue> settle(Clock::Steady now);
  const FocusValue& last() const { return last_; }

 private:
  struct Pending {
    FocusReport report;
    bool eligible = false;
  };
  std::optional<Pending> pending_;
  FocusValue last_;
};

// The threads' bodies, run by `spawn_focus_threads`.
void focus_source_loop(std::shared_ptr<platform::DesktopPlatform> platform, std::shared_ptr<FocusReports> reports);
void focus_settle_loop(std::shared_ptr<FocusReports> reports, std::weak_ptr<shared::AgentState> agent);

// Starts both threads, detached, for `agent` over its platform. Run through
// the agent's `focus_threads_once`. The settle thread holds the agent
// weakly: once the agent is gone it ends, and the source's next report ends
// the platform's watch.
void spawn_focus_threads(std::shared_ptr<platform::DesktopPlatform> platform,
                         const std::shared_ptr<shared::AgentState>& agent);

// Focus threads of every agent that have not ended yet; tests wait for
// them before they let go of a clock.
std::size_t focus_threads_alive();
// Waits (up to 30 s, a guard) until none is alive; false at the guard.
bool await_focus_threads_ended();

}  // namespace zor::infra::device_agent::screen
