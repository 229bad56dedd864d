#include "driver/core/recording/state_capture.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace zor::driver::core::recording {

// Named rather than anonymous: the library is built as one unit.
namespace state_capture_detail {

constexpr std::string_view kCaptureFailed = "capture_failed";
constexpr std::string_view kCaptureBusy = "state_capture_busy";
constexpr std::string_view kCaptureTimeout = "state_capture_timeout";
constexpr std::string_view kTargetUnavailable = "target_unavailable";
constexpr std::string_view kHookUnavailable = "capture_hook_unavailable";
constexpr std::uint64_t kBudgetCapMs = 120000;
constexpr std::chrono::milliseconds kAbandonGrace{1000};
constexpr std::chrono::milliseconds kRetryPause{150};
constexpr std::uint32_t kMaxAttempts = 3;

constexpr std::array<std::string_view, 6> kWalkFacts{"truncated",     "truncation_reason", "nodes_visited",
                                                     "nodes_pending", "walk_elapsed_ms",   "timeout_ms"};

// The one-slot hand-off from a walk thread to its caller. The thread fills
// it with the table's lock held, so a caller that gives up (under the same
// lock) either sees the result or leaves an entry the thread will remove.
struct WalkChannel {
  std::mutex mutex;
  std::condition_variable_any changed;
  bool delivered = false;
  std::optional<std::string> state;  // none: the hook failed
};

std::optional<std::uint64_t> hook_pid(std::optional<std::int64_t> pid) {
  if (!pid || *pid < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(*pid);
}

void name_this_thread() {
#if defined(__linux__)
  const std::string name(kStateCaptureThreadName);
  pthread_setname_np(pthread_self(), name.c_str());
#endif
}

// The walk thread's body: one hook call, then the hand-off or, when its
// caller gave up, the removal of the pid's entry.
void run_walk(std::shared_ptr<const RecordingWindowStateHook> hook, StateCaptureTable* table,
              std::shared_ptr<WalkChannel> channel, CaptureTarget target, std::uint64_t budget_ms) {
  name_this_thread();
  std::optional<std::string> state;
  try {
    state = (*hook)(target.window_id, hook_pid(target.pid), budget_ms);
  } catch (...) {
    state.reset();
  }
  std::lock_guard table_lock(table->mutex);
  const auto entry = table->entries.find(*target.pid);
  if (entry != table->entries.end() && entry->second.abandoned) {
    table->entries.erase(entry);
    return;
  }
  {
    std::lock_guard lock(channel->mutex);
    channel->delivered = true;
    channel->state = std::move(state);
  }
  channel->changed.notify_all();
}

enum class AttemptEnd { done, failed, busy, timed_out };

struct AttemptOutcome {
  AttemptEnd end = AttemptEnd::failed;
  std::optional<std::string> state;
};

AttemptOutcome walk_once(const StateCaptureContext& context, const std::shared_ptr<const RecordingWindowStateHook>& hook,
                         const CaptureTarget& target, std::uint64_t budget_ms) {
  const std::int64_t pid = *target.pid;
  {
    std::lock_guard lock(context.table.mutex);
    if (context.table.entries.contains(pid)) {
      return {AttemptEnd::busy, std::nullopt};
    }
    context.table.entries.emplace(pid, StateCaptureTable::Entry{});
  }
  auto channel = std::make_shared<WalkChannel>();
  std::thread walker;
  try {
    walker = std::thread(run_walk, hook, &context.table, channel, target, budget_ms);
  } catch (const std::system_error&) {
    std::lock_guard lock(context.table.mutex);
    context.table.entries.erase(pid);
    return {AttemptEnd::failed, std::nullopt};
  }
  const auto wait = std::chrono::milliseconds(
      std::min<std::uint64_t>(budget_ms, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2'000'000)));
  const Clock::Steady deadline = context.clock.now() + wait + kAbandonGrace;
  {
    std::unique_lock lock(channel->mutex);
    context.clock.wait_until(lock, channel->changed, deadline, std::stop_token{},
                             [&] { return channel->delivered; });
  }
  std::unique_lock table_lock(context.table.mutex);
  std::unique_lock channel_lock(channel->mutex);
  if (!channel->delivered) {
    context.table.entries[pid] = StateCaptureTable::Entry{true, context.clock.now()};
    channel_lock.unlock();
    table_lock.unlock();
    walker.detach();
    return {AttemptEnd::timed_out, std::nullopt};
  }
  context.table.entries.erase(pid);
  std::optional<std::string> state = std::move(channel->state);
  channel_lock.unlock();
  table_lock.unlock();
  walker.join();
  if (!state) {
    return {AttemptEnd::failed, std::nullopt};
  }
  return {AttemptEnd::done, std::move(state)};
}

}  // namespace state_capture_detail

StateCaptureTable& state_capture_table() {
  static auto* table = new StateCaptureTable();
  return *table;
}

std::optional<Json> state_walk_facts(std::string_view state_text) {
  auto parsed = parse_json(state_text);
  if (!parsed || !parsed->is_object()) {
    return std::nullopt;
  }
  Json facts = Json::object();
  for (std::string_view key : state_capture_detail::kWalkFacts) {
    if (const Json* value = find_member(*parsed, key)) {
      facts[std::string(key)] = *value;
    }
  }
  if (facts.empty()) {
    return std::nullopt;
  }
  return facts;
}

std::uint64_t attempt_budget_ms(std::uint64_t budget_ms, std::uint32_t attempt) {
  const std::uint64_t cap = std::max(budget_ms, state_capture_detail::kBudgetCapMs);
  const std::uint32_t shift = std::min<std::uint32_t>(attempt, 8);
  const std::uint64_t scaled = budget_ms > (std::numeric_limits<std::uint64_t>::max() >> shift)
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : budget_ms << shift;
  return std::min(scaled, cap);
}

PhaseCapture capture_turn_state(const StateCaptureContext& context, const CaptureTarget& target,
                                const StateCaptureMode& mode) {
  using namespace state_capture_detail;
  PhaseCapture phase;
  // 1. The image.
  std::optional<std::string> image_refusal;
  if (const auto capture = context.hooks.capture.get()) {
    std::expected<std::vector<std::uint8_t>, std::string_view> image;
    try {
      image = (*capture)(target.window_id, hook_pid(target.pid));
    } catch (...) {
      image = std::unexpected(kCaptureFailed);
    }
    if (image) {
      phase.png = std::move(*image);
    } else {
      image_refusal = std::string(image.error());
      phase.screenshot_classification = image_refusal;
    }
  } else {
    phase.screenshot_classification = std::string(kHookUnavailable);
  }
  // 2-5. Whether there is a walk to make.
  if (!target.pid) {
    return phase;
  }
  if (!target.window_id && image_refusal == kTargetUnavailable) {
    phase.state_skipped = true;
    phase.state_classification = std::string(kTargetUnavailable);
    return phase;
  }
  if (mode.skip) {
    phase.state_skipped = true;
    phase.state_classification = *mode.skip;
    return phase;
  }
  const auto hook = context.hooks.window_state.get();
  if (!hook) {
    return phase;
  }
  // 6. Up to three attempts; only a failure is tried again.
  for (std::uint32_t k = 0; k < kMaxAttempts; ++k) {
    phase.attempts = k + 1;
    AttemptOutcome outcome = walk_once(context, hook, target, attempt_budget_ms(mode.budget_ms, k));
    switch (outcome.end) {
      case AttemptEnd::done:
        phase.walk_facts = state_walk_facts(*outcome.state);
        phase.state_text = std::move(outcome.state);
        return phase;
      case AttemptEnd::busy:
        phase.state_classification = std::string(kCaptureBusy);
        return phase;
      case AttemptEnd::timed_out:
        phase.state_classification = std::string(kCaptureTimeout);
        return phase;
      case AttemptEnd::failed:
        if (k + 1 == kMaxAttempts) {
          phase.state_classification = std::string(kCaptureFailed);
          return phase;
        }
        phase.retried_after.emplace_back(kCaptureFailed);
        context.clock.sleep_for(kRetryPause * (k + 1));
        break;
    }
  }
  return phase;
}

}  // namespace zor::driver::core::recording
