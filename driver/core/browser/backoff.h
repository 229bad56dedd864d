#pragma once

// The isolated-launch back-off: after the third failed launch of a
// driver-owned browser in a row, further launches are refused until a
// waiting time has passed, 30 s doubling with every further failure up to
// 600 s. A launch that succeeds clears the record. Instants are the
// monotonic clock's, passed in by the caller.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

class IsolatedLaunchBackoff {
 public:
  struct Snapshot {
    std::uint32_t consecutive_failures = 0;
    std::optional<std::string> last_failure;
    std::optional<Clock::Steady> retry_not_before;
  };
  Snapshot snapshot() const;
  // Tests only: puts the record in a given state.
  void restore_for_tests(Snapshot state);

 private:
  friend std::optional<BrowserRefusal> check_isolated_launch_backoff(const IsolatedLaunchBackoff&, Clock::Steady);
  friend void record_isolated_launch_failure(IsolatedLaunchBackoff&, Clock::Steady, bool, std::string_view);
  friend void reset_isolated_launch_backoff(IsolatedLaunchBackoff&);
  mutable std::mutex mutex_;
  Snapshot state_;
};

// None while launches are allowed; else the refusal "Zor Driver stopped
// launching isolated browsers after …" with its detail.
std::optional<BrowserRefusal> check_isolated_launch_backoff(const IsolatedLaunchBackoff& backoff, Clock::Steady now);

// One failed launch; `immediate` (the browser showed a security prompt)
// starts the waiting at once.
void record_isolated_launch_failure(IsolatedLaunchBackoff& backoff, Clock::Steady now, bool immediate,
                                    std::string_view failure);

// After a launch that succeeded.
void reset_isolated_launch_backoff(IsolatedLaunchBackoff& backoff);

}  // namespace zor::driver::core::browser
