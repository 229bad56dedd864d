#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <cstdint>
#include <thread>
#include <vector>

#include "driver/core/browser/store.h"
#include "driver/core/browser/tests/store_fixture.h"

namespace zor::driver::core::browser {
namespace {

using testing::snapshot_record;
using testing::target_record;

// Snapshots of one tab recorded at once by several calls: the last one
// recorded is the tab's snapshot, and every other one's refs are stale,
// however close together they were taken. Readers and a second tab run
// beside them.
TEST(BrowserStoreThreads, ConcurrentSnapshotsOfATabLeaveExactlyOneCurrent) {
  BrowserStore store;
  const std::string target = browser_store_insert_target(store, "s", target_record(4242, 0, {"tab-a", "tab-b"}));
  constexpr int kWriters = 8;
  constexpr int kRounds = 50;
  std::vector<std::uint64_t> numbers(kWriters * kRounds);
  std::atomic<bool> reader_saw_wrong_node{false};
  {
    std::vector<std::jthread> threads;
    for (int w = 0; w < kWriters; ++w) {
      threads.emplace_back([&, w] {
        for (int r = 0; r < kRounds; ++r) {
          const auto number = next_browser_snapshot_number();
          numbers[w * kRounds + r] = number;
          (void)browser_store_record_snapshot(store, "s", target, w % 2 == 0 ? "tab-a" : "tab-b",
                                              snapshot_record(number, {0, 1}));
        }
      });
    }
    threads.emplace_back([&] {
      for (int r = 0; r < kWriters * kRounds; ++r) {
        const auto looked_up = browser_store_target_lookup(store, "s", target);
        if (!looked_up) continue;
        for (const auto& tab : looked_up->tabs.ordered()) {
          if (tab.snapshots.size() > 1) reader_saw_wrong_node = true;
          for (const auto& [number, snapshot] : tab.snapshots) {
            const auto ref = resolve_page_ref(store, "s", target, tab.tab_id, page_ref_text(number, 1));
            if (ref && ref->node_id != "n1") reader_saw_wrong_node = true;
          }
        }
      }
    });
  }
  EXPECT_FALSE(reader_saw_wrong_node.load());
  std::set<std::uint64_t> distinct(numbers.begin(), numbers.end());
  EXPECT_EQ(distinct.size(), numbers.size());
  for (const char* tab : {"tab-a", "tab-b"}) {
    int current = 0;
    for (const auto number : numbers) {
      if (resolve_page_ref(store, "s", target, tab, page_ref_text(number, 0)).has_value()) ++current;
    }
    EXPECT_EQ(current, 1) << tab;
  }
}

}  // namespace
}  // namespace zor::driver::core::browser
