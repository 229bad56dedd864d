#include "driver/core/window_state/read_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace zor::driver::core::window_state {
namespace {

const ReadScope kScope{.max_depth = 12, .query = std::nullopt, .max_elements = 200};

class WindowReadStoreTest : public ::testing::Test {
 protected:
  // A read of (pid, window_id) taken now.
  void read(std::string snapshot_id, std::uint64_t pid = 1, std::uint64_t window_id = 10,
            std::string tree = "- [0] Button\n", ReadScope scope = kScope) {
    store.record_window_read(WindowReadRecord{std::move(scope), std::move(snapshot_id), std::move(tree), clock.now(),
                                              pid, window_id});
  }

  // The status `since` resolves to for a read of window (1, 10) whose
  // snapshot is `current`, or "baseline" with the baseline's tree.
  std::string resolve(std::string_view since, std::optional<std::string_view> current = "s000000ff",
                      ReadScope scope = kScope) {
    const SinceResolution resolution = store.resolve_since_baseline(since, current, 1, 10, scope);
    last_baseline_id = resolution.baseline_snapshot_id;
    if (const auto* status = std::get_if<SinceStatus>(&resolution.outcome)) {
      return std::string(since_status_name(*status));
    }
    const auto& baseline = std::get<SinceBaseline>(resolution.outcome);
    EXPECT_EQ(std::optional(baseline.snapshot_id), resolution.baseline_snapshot_id);
    return "baseline " + baseline.tree_markdown;
  }

  std::vector<std::string> held(std::initializer_list<const char*> ids) {
    std::vector<std::string> found;
    for (const char* id : ids) {
      if (store.find_read_by_snapshot_id(id)) {
        found.emplace_back(id);
      }
    }
    return found;
  }

  ManualClock clock;
  WindowReadStore store{clock};
  std::optional<std::string> last_baseline_id;
};

TEST_F(WindowReadStoreTest, LatestIsSixLettersInAnyCase) {
  read("s00000001", 1, 10, "- old\n");
  EXPECT_EQ(resolve("latest"), "baseline - old\n");
  EXPECT_EQ(last_baseline_id, "s00000001");
  EXPECT_EQ(resolve("LATEST"), "baseline - old\n");
  EXPECT_EQ(resolve("Latest"), "baseline - old\n");
  // Anything else is a snapshot id, compared exactly.
  EXPECT_EQ(resolve("latest "), "unknown_snapshot");
  EXPECT_EQ(last_baseline_id, "latest ");
  EXPECT_EQ(resolve("lat\xc3\xa9st"), "unknown_snapshot");
  EXPECT_EQ(resolve("S00000001"), "unknown_snapshot");
  EXPECT_EQ(resolve("s00000001"), "baseline - old\n");
}

TEST_F(WindowReadStoreTest, StatusesInTheirOrder) {
  // "latest" with nothing earlier: no baseline, even without a snapshot now.
  EXPECT_EQ(resolve("latest", std::nullopt), "no_baseline");
  EXPECT_EQ(last_baseline_id, std::nullopt);
  read("s00000001");
  // The current read itself is never its own latest baseline.
  EXPECT_EQ(resolve("latest", "s00000001"), "no_baseline");
  EXPECT_EQ(resolve("latest", std::nullopt), "no_snapshot");
  EXPECT_EQ(last_baseline_id, "s00000001");
  EXPECT_EQ(resolve("s00000009", std::nullopt), "no_snapshot");
  EXPECT_EQ(last_baseline_id, "s00000009");
  EXPECT_EQ(resolve("s00000009"), "unknown_snapshot");
  read("s00000002", 1, 11);
  read("s00000003", 2, 10);
  EXPECT_EQ(resolve("s00000002"), "other_window");
  EXPECT_EQ(resolve("s00000003"), "other_window");
  EXPECT_EQ(resolve("s00000001"), "baseline - [0] Button\n");
}

TEST_F(WindowReadStoreTest, AnotherScopeIsNoLatestCandidateAndNamedIsAViewChange) {
  read("s00000001", 1, 10, "- same scope\n");
  read("s00000002", 1, 10, "- more elements\n", ReadScope{.max_depth = 12, .query = std::nullopt, .max_elements = 500});
  read("s00000003", 1, 10, "- with query\n", ReadScope{.max_depth = 12, .query = "ok", .max_elements = 200});
  read("s00000004", 1, 10, "- no depth\n",
       ReadScope{.max_depth = std::nullopt, .query = std::nullopt, .max_elements = 200});
  EXPECT_EQ(resolve("latest"), "baseline - same scope\n");
  EXPECT_EQ(last_baseline_id, "s00000001");
  EXPECT_EQ(resolve("s00000002"), "view_changed");
  EXPECT_EQ(resolve("s00000003"), "view_changed");
  EXPECT_EQ(resolve("s00000004"), "view_changed");
}

TEST_F(WindowReadStoreTest, ExpiresAfter900Seconds) {
  read("s00000001", 1, 10, "- first\n");
  clock.advance(std::chrono::seconds(1));
  read("s00000002", 1, 10, "- second\n");
  clock.advance(std::chrono::seconds(899));
  // 900 s old is still fresh.
  EXPECT_EQ(resolve("s00000001"), "baseline - first\n");
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(resolve("s00000001"), "unknown_snapshot");
  // That lookup pruned the expired read; "latest" finds the fresh one.
  EXPECT_EQ(resolve("latest"), "baseline - second\n");
  EXPECT_EQ(store.size(), 1u);
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(resolve("latest"), "no_baseline");
}

TEST_F(WindowReadStoreTest, RecordingNeverPrunes) {
  read("s00000001");
  clock.advance(std::chrono::hours(1));
  read("s00000002");
  EXPECT_EQ(store.size(), 2u);
  // Finding by id does not prune either; pruning does, keeping the order.
  EXPECT_TRUE(store.find_read_by_snapshot_id("s00000001"));
  read("s00000003");
  store.prune_expired_reads();
  EXPECT_EQ(held({"s00000001", "s00000002", "s00000003"}), (std::vector<std::string>{"s00000002", "s00000003"}));
  EXPECT_EQ(resolve("latest"), "baseline - [0] Button\n");
  EXPECT_EQ(last_baseline_id, "s00000003");
}

TEST_F(WindowReadStoreTest, LimitsKeepTheNewest) {
  for (int i = 1; i <= 9; ++i) {
    read("w" + std::to_string(i), 1, 10);
  }
  EXPECT_EQ(store.size(), 8u);
  EXPECT_FALSE(store.find_read_by_snapshot_id("w1"));
  EXPECT_TRUE(store.find_read_by_snapshot_id("w2"));
  EXPECT_TRUE(store.find_read_by_snapshot_id("w9"));
  // 33 reads over several windows (8 each at most) keep the 32 newest.
  for (int i = 1; i <= 33; ++i) {
    read("x" + std::to_string(i), 100 + static_cast<std::uint64_t>(i % 5), 10);
  }
  EXPECT_EQ(store.size(), 32u);
  EXPECT_FALSE(store.find_read_by_snapshot_id("x1"));
  EXPECT_TRUE(store.find_read_by_snapshot_id("x2"));
  EXPECT_FALSE(store.find_read_by_snapshot_id("w9"));
}

TEST_F(WindowReadStoreTest, ASnapshotIdIsHeldOnce) {
  read("s00000001", 1, 10, "- first\n");
  read("s00000002", 1, 10, "- second\n");
  // A blank tree under a stored id changes nothing...
  read("s00000001", 1, 10, " \t\u3000\n");
  read("s00000001", 1, 10, "");
  EXPECT_EQ(store.find_read_by_snapshot_id("s00000001")->tree_markdown, "- first\n");
  EXPECT_EQ(resolve("latest"), "baseline - second\n");
  // ...but a blank tree under a new id is recorded.
  read("s00000003", 1, 10, "");
  EXPECT_EQ(store.find_read_by_snapshot_id("s00000003")->tree_markdown, "");
  // Recording an id again replaces its record and makes it the newest.
  read("s00000001", 1, 10, "- again\n");
  EXPECT_EQ(store.size(), 3u);
  EXPECT_EQ(resolve("latest"), "baseline - again\n");
  const auto record = store.find_read_by_snapshot_id("s00000001");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, 1u);
  EXPECT_EQ(record->window_id, 10u);
  EXPECT_EQ(record->scope, kScope);
  EXPECT_EQ(record->read_at, clock.now());
}

TEST(SinceStatusTexts, NamesAndReasons) {
  const std::pair<SinceStatus, const char*> reasons[] = {
      {SinceStatus::no_baseline, "no earlier read of this window with the same query, max_elements and max_depth"},
      {SinceStatus::no_snapshot, "this read produced no snapshot to compare against"},
      {SinceStatus::unknown_snapshot, "unknown or expired snapshot_id"},
      {SinceStatus::other_window, "that snapshot belongs to a different window"},
      {SinceStatus::view_changed, "query, max_elements or max_depth differ from that snapshot's read"},
      {SinceStatus::diff_too_large, "the trees are too large to compare"},
      {SinceStatus::too_much_changed, "most of the tree changed"},
  };
  for (const auto& [status, reason] : reasons) {
    EXPECT_EQ(since_status_reason(status), reason);
  }
  EXPECT_EQ(since_status_name(SinceStatus::no_baseline), "no_baseline");
  EXPECT_EQ(since_status_name(SinceStatus::too_much_changed), "too_much_changed");
  EXPECT_EQ(since_status_name(SinceStatus::view_changed), "view_changed");
}

}  // namespace
}  // namespace zor::driver::core::window_state
