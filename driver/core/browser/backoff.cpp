#include "driver/core/browser/backoff.h"

#include <limits>

namespace zor::driver::core::browser {

IsolatedLaunchBackoff::Snapshot IsolatedLaunchBackoff::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void IsolatedLaunchBackoff::restore_for_tests(Snapshot state) {
  std::lock_guard lock(mutex_);
  state_ = std::move(state);
}

void record_isolated_launch_failure(IsolatedLaunchBackoff& backoff, Clock::Steady now, bool immediate,
                                    std::string_view failure) {
  std::lock_guard lock(backoff.mutex_);
  auto& state = backoff.state_;
  if (state.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++state.consecutive_failures;
  if (immediate && state.consecutive_failures < 4) state.consecutive_failures = 3;
  state.last_failure = std::string(failure);
  const std::uint32_t n = state.consecutive_failures;
  if (n >= 3) {
    const std::uint64_t m = n - 3 < 32 ? std::uint64_t{1} << (n - 3) : 4294967295u;
    const std::uint64_t seconds = m < 21 ? 30 * m : 600;
    state.retry_not_before = now + std::chrono::seconds(seconds);
  }
}

std::optional<BrowserRefusal> check_isolated_launch_backoff(const IsolatedLaunchBackoff& backoff, Clock::Steady now) {
  std::lock_guard lock(backoff.mutex_);
  const auto& state = backoff.state_;
  if (!state.retry_not_before || now >= *state.retry_not_before) return std::nullopt;
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(*state.retry_not_before - now).count();
  const std::uint64_t retry_after = left < 1 ? 1 : static_cast<std::uint64_t>(left);
  const std::string last = state.last_failure.value_or("unknown");
  BrowserRefusal refusal = new_browser_error(
      BrowserRefusalKind::route_unavailable,
      "Zor Driver stopped launching isolated browsers after " + std::to_string(state.consecutive_failures) +
          " failed launches in a row (last failure: " + last +
          "). Fix the cause before retrying; the next launch is allowed in " + std::to_string(retry_after) + "s.");
  Json detail = Json::object();
  detail["reason"] = "isolated_launch_backoff";
  detail["consecutive_failures"] = state.consecutive_failures;
  detail["retry_after_seconds"] = retry_after;
  detail["last_failure"] = last;
  refusal.detail = std::move(detail);
  return refusal;
}

void reset_isolated_launch_backoff(IsolatedLaunchBackoff& backoff) {
  std::lock_guard lock(backoff.mutex_);
  backoff.state_ = {};
}

}  // namespace zor::driver::core::browser
