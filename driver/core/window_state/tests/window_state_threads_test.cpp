// The tree revision tracker and the window read store used from many
// threads at once, as concurrent get_window_state calls and revision checks
// use them; run under ThreadSanitizer in the threaded build.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/tests/bounded_wait.h"
#include "driver/core/window_state/read_store.h"
#include "driver/core/window_state/revision_tracker.h"
#include "driver/core/window_state/tree_diff.h"

namespace zor::driver::core::window_state {
namespace {

constexpr int kThreads = 6;
constexpr int kReadsEach = 400;

std::string snapshot_name(int thread, int read) { return "s" + std::to_string(thread * 100000 + read); }

TEST(WindowStateThreads, TrackerAndStoreRunClean) {
  ManualClock clock;
  TreeRevisionTracker tracker(clock);
  WindowReadStore store(clock);
  std::atomic<int> faults{0};
  ::zor::testing_support::BoundedLatch start(kThreads + 1);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // Two threads share each window, so their reads interleave.
      const std::uint64_t window = static_cast<std::uint64_t>(t / 2);
      const ReadScope scope{.max_depth = 8, .query = t % 2 == 0 ? std::nullopt : std::optional<std::string>("q"),
                            .max_elements = 100};
      std::uint64_t last = 0;
      for (int i = 0; i < kReadsEach; ++i) {
        const std::string tree = "- [0] Button \"state " + std::to_string(i / 4) + "\"\n- [1] Text \"fixed\"\n";
        const std::string id = snapshot_name(t, i);
        const std::uint64_t revision = tracker.record_tree_revision(1, window, scope, tree, id);
        // One window's revision never goes back.
        if (revision < last) {
          faults.fetch_add(1);
        }
        last = revision;
        const auto found = tracker.find_window_by_snapshot_id(id);
        if (found && found->window_id != window) {
          faults.fetch_add(1);
        }
        tracker.current_window_revision(1, window);

        const SinceResolution since = store.resolve_since_baseline(i % 3 == 0 ? "latest" : snapshot_name(t, i - 1),
                                                                   id, 1, window, scope);
        if (const auto* baseline = std::get_if<SinceBaseline>(&since.outcome)) {
          // The diff runs on the copies, outside both locks.
          const auto diff = diff_tree_rows(baseline->tree_markdown, tree);
          if (diff) {
            tree_diff_text(*diff, baseline->snapshot_id, id);
          }
        }
        store.record_window_read(WindowReadRecord{scope, id, tree, clock.now(), 1, window});
        if (i % 50 == 0) {
          store.prune_expired_reads();
        }
        store.find_read_by_snapshot_id(snapshot_name((t + 1) % kThreads, i));
      }
    });
  }
  // Time moves while they work, expiring records on the way.
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < 200; ++i) {
      clock.advance(std::chrono::seconds(10));
    }
  });
  threads.clear();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_LE(store.size(), WindowReadStore::kMaxReads);
  for (std::uint64_t window = 0; window < kThreads / 2; ++window) {
    EXPECT_TRUE(tracker.current_window_revision(1, window));
  }
}

}  // namespace
}  // namespace zor::driver::core::window_state
