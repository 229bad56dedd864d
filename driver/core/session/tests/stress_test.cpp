// Many threads binding, releasing and ending sessions, with cleanup hooks
// coming and going. Run under ThreadSanitizer (preset "tsan") to check the
// locking; the invariants below check the bookkeeping.

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "driver/core/session/admission.h"
#include "driver/core/session/call_session.h"
#include "driver/core/session/registry.h"

namespace zor::driver::core::session {
namespace {

using Outcome = std::expected<void, std::string>;

TEST(SessionRegistryStress, ConcurrentBindReleaseEndAndCleanup) {
  ManualClock clock;
  SessionRegistry registry(clock);
  std::atomic<int> hook_calls{0};
  std::atomic<int> start_calls{0};
  registry.register_cleanup_hook("session_state", [&](std::string_view) -> Outcome {
    ++hook_calls;
    return {};
  });
  // Fails now and then, so cleanup stays pending and revivals must wait.
  std::atomic<std::uint64_t> flaky{0};
  registry.register_cleanup_hook("recording", [&](std::string_view) -> Outcome {
    if (flaky.fetch_add(1) % 3 == 0) {
      return std::unexpected(std::string("busy"));
    }
    return {};
  });
  registry.register_session_start_hook([&](std::string_view) { ++start_calls; });

  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  const std::vector<std::string> labels = {"a", "b", "c", "d"};
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1);
      std::vector<SessionCallLease> held;
      for (int round = 0; round < kRounds; ++round) {
        const std::string& label = labels[random() % labels.size()];
        switch (random() % 8) {
          case 0:
          case 1:
          case 2: {
            SessionLeaseRequest request;
            request.label = label;
            request.public_label = label;
            request.transport_id = "owner";
            request.explicit_start = random() % 4 == 0;
            auto lease = acquire_session_lease(registry, request);
            if (lease) {
              ++admitted;
              held.push_back(std::move(*lease));
            }
            break;
          }
          case 3:
            if (!held.empty()) {
              held.erase(held.begin() + static_cast<long>(random() % held.size()));
            }
            break;
          case 4:
            registry.finish_session_end(label, 0, true, random() % 2 ? std::optional<std::string_view>("owner")
                                                                      : std::nullopt,
                                        std::nullopt);
            break;
          case 5:
            clock.advance(std::chrono::seconds(1));
            registry.finish_session_end(label, kEndReasonIdle, false, std::nullopt, std::chrono::seconds(2));
            break;
          case 6:
            registry.run_session_cleanup_hooks(label);
            break;
          case 7: {
            const auto id = registry.register_cleanup_hook("transient", [](std::string_view) -> Outcome { return {}; });
            update_overlay_exclusion(OverlayExclusionMode::exclude, Json{{"session", label}});
            is_overlay_excluded(label);
            registry.cleanup_hook_unregister(id);
            forget_overlay_exclusion(label);
            break;
          }
        }
      }
      held.clear();
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }

  EXPECT_GT(admitted.load(), 0);
  EXPECT_GT(hook_calls.load(), 0);
  EXPECT_GT(start_calls.load(), 0);  // ended labels were revived
  // Every lease is back: nothing in flight, and no end left waiting.
  auto sessions = registry.lock();
  for (const auto& [label, entry] : sessions.sessions()) {
    if (const auto* live = entry.live()) {
      EXPECT_EQ(live->in_flight, 0u) << label;
      EXPECT_FALSE(live->ending.has_value()) << label;
    } else if (const auto& cleanup = entry.ended()->cleanup) {
      EXPECT_FALSE(cleanup->running) << label;
    }
  }
}

}  // namespace
}  // namespace zor::driver::core::session
