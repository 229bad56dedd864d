#include "infra/device-agent/screen/focus.h"

#include <pthread.h>

#include <atomic>
#include <functional>
#include <stop_token>
#include <thread>
#include <utility>

#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/console.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::screen {

namespace {

// A wait "without a time limit" still names an instant; a year is past any
// run and far from the clock's end.
constexpr std::chrono::hours kNoLimit{24 * 365};

// The detached threads can still be leaving when the process ends, so the
// mutex and condition they touch are never destroyed.
std::mutex& alive_mutex = *new std::mutex;
std::condition_variable& alive_changed = *new std::condition_variable;
std::size_t alive_count = 0;

void thread_began() {
  std::lock_guard lock(alive_mutex);
  ++alive_count;
}

void thread_ended() {
  std::lock_guard lock(alive_mutex);
  --alive_count;
  alive_changed.notify_all();
}

// The system keeps at most 15 bytes of a thread's name.
void name_thread(const char* name) { (void)pthread_setname_np(pthread_self(), name); }

}  // namespace

bool FocusReports::send(FocusValue value) {
  {
    std::lock_guard lock(mutex_);
    if (!receiver_open_) {
      return false;
    }
    queue_.push_back(FocusReport{std::move(value), clock_.now()});
  }
  changed_.notify_all();
  return true;
}

bool FocusReports::sleep_unless_receiver_gone(std::chrono::nanoseconds for_time) {
  std::unique_lock lock(mutex_);
  const Clock::Steady until = clock_.now() + for_time;
  return clock_.wait_until(lock, changed_, until, std::stop_token{}, [&] { return !receiver_open_; });
}

FocusReports::Wait FocusReports::wait(std::optional<Clock::Steady> until, FocusReport& out) {
  std::unique_lock lock(mutex_);
  const auto ready = [&] { return !queue_.empty() || !sender_open_; };
  for (;;) {
    const Clock::Steady limit = until ? *until : clock_.now() + kNoLimit;
    if (clock_.wait_until(lock, changed_, limit, std::stop_token{}, ready)) {
      break;
    }
    if (until) {
      return Wait::timeout;
    }
  }
  // What was queued before the sender went is still taken, in order.
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    return Wait::report;
  }
  return Wait::disconnected;
}

bool FocusReports::queued() {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

void FocusReports::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_open_ = false;
  }
  changed_.notify_all();
}

void FocusReports::close_receiver() {
  {
    std::lock_guard lock(mutex_);
    receiver_open_ = false;
    queue_.clear();
  }
  changed_.notify_all();
}

void FocusSettler::report(FocusReport report, std::optional<Clock::Steady> last_input) {
  bool eligible = !report.value.has_value();
  if (!eligible && last_input) {
    // A report from before the input counts as right after it.
    eligible = report.at <= *last_input + kFocusInputWindow;
  }
  pending_ = Pending{std::move(report), eligible};
}

std::optional<Clock::Steady> FocusSettler::settles_at() const {
  if (!pending_) {
    return std::nullopt;
  }
  return pending_->report.at + kFocusSettle;
}

std::optional<FocusValue> FocusSettler::settle(Clock::Steady now) {
  if (!pending_ || now < pending_->report.at + kFocusSettle) {
    return std::nullopt;
  }
  Pending decided = std::move(*pending_);
  pending_.reset();
  if (decided.report.value == last_) {
    return std::nullopt;
  }
  last_ = decided.report.value;
  if (!decided.eligible) {
    return std::nullopt;
  }
  return std::move(decided.report.value);
}

void focus_source_loop(std::shared_ptr<platform::DesktopPlatform> platform, std::shared_ptr<FocusReports> reports) {
  bool told = false;
  for (;;) {
    auto watched = platform->watch_focus([&](FocusValue value) { return reports->send(std::move(value)); });
    if (watched) {
      break;
    }
    if (!told) {
      told = true;
      shared::agent_console_line("vorn-agent: focus: " + shared::agent_error_text(watched.error()));
    }
    // The settle side gone, nobody would take a report: the watch ends.
    if (reports->sleep_unless_receiver_gone(kFocusRetry)) {
      break;
    }
  }
  reports->close_sender();
}

void focus_settle_loop(std::shared_ptr<FocusReports> reports, std::weak_ptr<shared::AgentState> agent) {
  FocusSettler settler;
  for (;;) {
    FocusReport report;
    const FocusReports::Wait woke = reports->wait(settler.settles_at(), report);
    if (woke == FocusReports::Wait::disconnected) {
      break;
    }
    if (woke == FocusReports::Wait::report) {
      const std::shared_ptr<shared::AgentState> held = agent.lock();
      if (!held) {
        break;
      }
      std::optional<Clock::Steady> last_input;
      {
        std::lock_guard lock(held->viewer_input_mutex);
        last_input = held->last_viewer_input;
      }
      settler.report(std::move(report), last_input);
      // Reports already queued are newer than this one: a thread running
      // behind takes them all before it decides, so a burst is judged by
      // its last report, not by one the clock has left behind meanwhile.
      if (reports->queued()) continue;
    }
    if (auto published = settler.settle(reports->clock().now())) {
      const std::shared_ptr<shared::AgentState> held = agent.lock();
      if (!held) {
        break;
      }
      held->focus_broadcast.send(*published);
    }
  }
  reports->close_receiver();
}

void spawn_focus_threads(std::shared_ptr<platform::DesktopPlatform> platform,
                         const std::shared_ptr<shared::AgentState>& agent) {
  auto reports = std::make_shared<FocusReports>(*agent->clock);
  std::weak_ptr<shared::AgentState> weak = agent;
  // A thread that cannot start lets go of its end at once, and the other
  // follows.
  thread_began();
  try {
    std::thread([platform = std::move(platform), reports] {
      name_thread("vorn-focus");
      focus_source_loop(platform, reports);
      thread_ended();
    }).detach();
  } catch (...) {
    reports->close_sender();
    thread_ended();
  }
  thread_began();
  try {
    std::thread([reports, weak = std::move(weak)] {
      name_thread("vorn-settle");
      focus_settle_loop(reports, weak);
      thread_ended();
    }).detach();
  } catch (...) {
    reports->close_receiver();
    thread_ended();
  }
}

std::size_t focus_threads_alive() {
  std::lock_guard lock(alive_mutex);
  return alive_count;
}

bool await_focus_threads_ended() {
  std::unique_lock lock(alive_mutex);
  return alive_changed.wait_for(lock, std::chrono::seconds(30), [] { return alive_count == 0; });
}

}  // namespace zor::infra::device_agent::screen
