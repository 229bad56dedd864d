// Shared state of the hints under concurrent calls: the batching table and
// the fast-path mode byte.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver/core/hints/batching_hint.h"
#include "driver/core/hints/fast_path.h"

namespace zor::driver::core::hints {
namespace {

TEST(BatchingHintThreads, ConcurrentCallsUnderOneLabelAreEachCountedOnce) {
  ManualClock clock;
  ConsecutiveActionCounts counts(clock);
  constexpr int kThreads = 4;
  constexpr int kCalls = 250;
  std::atomic<int> advised{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        contract::ToolResult result = contract::tool_result_text("Done.");
        result.structured_content = Json{{"effect", "confirmed"}};
        counts.attach_batching_hint("click", "shared", false, Json::object(), result);
        if (result.structured_content->contains("hint")) {
          advised.fetch_add(1);
        }
      }
    });
  }
  threads.clear();
  // The clock stands still, so the run never restarts: every count from 1
  // to the total was reached exactly once, and every even one advised.
  EXPECT_EQ(counts.count("shared"), static_cast<std::uint32_t>(kThreads * kCalls));
  EXPECT_EQ(advised.load(), kThreads * kCalls / 2);
}

TEST(BatchingHintThreads, EvictionUnderConcurrentNewLabels) {
  ManualClock clock;
  ConsecutiveActionCounts counts(clock);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        contract::ToolResult result = contract::tool_result_text("Done.");
        const std::string label = "t" + std::to_string(t) + "-" + std::to_string(i % 150);
        counts.attach_batching_hint(i % 3 == 0 ? "run_steps" : "click", label, false, Json::object(), result);
        clock.advance(std::chrono::milliseconds(1));
      }
    });
  }
  threads.clear();
  EXPECT_LE(counts.size(), ConsecutiveActionCounts::kCapacity);
}

TEST(FastPathThreads, FirstReadsRacingAStoreAgreeOnOneValue) {
  for (int round = 0; round < 20; ++round) {
    FastPathSwitch fast_path;
    const home::MapEnvironment environment{{std::string(kFastPathVariable), "on"}};
    std::vector<FastPathMode> seen(4);
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
      threads.emplace_back([&, t] { seen[t] = fast_path.enabled(environment); });
    }
    threads.emplace_back([&] { fast_path.store(FastPathMode::guard); });
    threads.clear();
    // After the store, the stored mode holds; before it, every first read
    // saw the one value the environment gave.
    EXPECT_EQ(fast_path.enabled(environment), FastPathMode::guard);
    for (FastPathMode mode : seen) {
      EXPECT_TRUE(mode == FastPathMode::on || mode == FastPathMode::guard);
    }
  }
}

}  // namespace
}  // namespace zor::driver::core::hints
