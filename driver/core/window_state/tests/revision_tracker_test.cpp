#include "driver/core/window_state/revision_tracker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zor::driver::core::window_state {
namespace {

using std::chrono::microseconds;

constexpr std::uint64_t kWallMicros = 1'760'000'000'123'456;

ReadScope scope_of(std::uint64_t max_elements, std::optional<std::string> query = std::nullopt) {
  return ReadScope{.max_depth = 12, .query = std::move(query), .max_elements = max_elements};
}

class TreeRevisionTrackerTest : public ::testing::Test {
 protected:
  ManualClock clock{Clock::System(microseconds(kWallMicros))};
  TreeRevisionTracker tracker{clock};
};

TEST(ReadScopeEquality, AbsentAndPresentDiffer) {
  const ReadScope base{.max_depth = 3, .query = "ok", .max_elements = 10};
  struct Case {
    ReadScope other;
    bool equal;
  };
  const Case cases[] = {
      {{.max_depth = 3, .query = "ok", .max_elements = 10}, true},
      {{.max_depth = 3, .query = "OK", .max_elements = 10}, false},
      {{.max_depth = 3, .query = "ok ", .max_elements = 10}, false},
      {{.max_depth = 3, .query = std::nullopt, .max_elements = 10}, false},
      {{.max_depth = std::nullopt, .query = "ok", .max_elements = 10}, false},
      {{.max_depth = 4, .query = "ok", .max_elements = 10}, false},
      {{.max_depth = 3, .query = "ok", .max_elements = 11}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base == c.other, c.equal);
  }
  EXPECT_NE((ReadScope{.max_depth = 0, .query = "", .max_elements = 0}), ReadScope{});
  EXPECT_EQ(ReadScope{}, ReadScope{});
}

TEST_F(TreeRevisionTrackerTest, FirstReadStartsAtTheWallClockAndAnUnchangedTreeKeepsIt) {
  const std::uint64_t first = tracker.record_tree_revision(1, 10, scope_of(100), "- [0] Button\n", "s00000001");
  EXPECT_EQ(first, kWallMicros);
  clock.advance(std::chrono::seconds(5));
  EXPECT_EQ(tracker.record_tree_revision(1, 10, scope_of(100), "- [0] Button\n", "s00000002"), first);
  EXPECT_EQ(tracker.current_window_revision(1, 10), first);
  // A change seen later takes the wall clock of that moment.
  EXPECT_EQ(tracker.record_tree_revision(1, 10, scope_of(100), "- [0] Button \"x\"\n", "s00000003"),
            kWallMicros + 5'000'000);
  EXPECT_FALSE(tracker.current_window_revision(1, 11));
  EXPECT_FALSE(tracker.current_window_revision(2, 10));
}

TEST_F(TreeRevisionTrackerTest, ScopesAreComparedSeparately) {
  const ReadScope a = scope_of(100);
  const ReadScope b = scope_of(100, "button");
  const std::uint64_t first = tracker.record_tree_revision(1, 10, a, "- [0] Button\n- [1] Edit\n", std::nullopt);
  clock.advance(std::chrono::seconds(1));
  // Another scope sees another text: not a change.
  EXPECT_EQ(tracker.record_tree_revision(1, 10, b, "- [0] Button\n", std::nullopt), first);
  EXPECT_EQ(tracker.record_tree_revision(1, 10, a, "- [0] Button\n- [1] Edit\n", std::nullopt), first);
  const std::uint64_t changed = tracker.record_tree_revision(1, 10, a, "- [0] Button\n", std::nullopt);
  EXPECT_GT(changed, first);
  // The revision is the window's: scope b unchanged does not take it back.
  EXPECT_EQ(tracker.record_tree_revision(1, 10, b, "- [0] Button\n", std::nullopt), changed);
}

TEST_F(TreeRevisionTrackerTest, OneSequenceForAllWindows) {
  // Within one microsecond, each new window still gets its own revision.
  const std::uint64_t a = tracker.record_tree_revision(1, 10, scope_of(100), "- a\n", std::nullopt);
  const std::uint64_t b = tracker.record_tree_revision(2, 20, scope_of(100), "- b\n", std::nullopt);
  const std::uint64_t a2 = tracker.record_tree_revision(1, 10, scope_of(100), "- a2\n", std::nullopt);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(a2, a + 2);
}

TEST_F(TreeRevisionTrackerTest, AClockBefore1970StillCountsUp) {
  clock.set_wall(Clock::System(std::chrono::hours(-24 * 365)));
  const std::uint64_t a = tracker.record_tree_revision(1, 10, scope_of(100), "- a\n", std::nullopt);
  const std::uint64_t b = tracker.record_tree_revision(2, 20, scope_of(100), "- b\n", std::nullopt);
  const std::uint64_t a2 = tracker.record_tree_revision(1, 10, scope_of(100), "- a2\n", std::nullopt);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_EQ(a2, 3u);
  // Back after 1970, revisions jump to the wall clock; never backwards.
  clock.set_wall(Clock::System(microseconds(50)));
  EXPECT_EQ(tracker.record_tree_revision(1, 10, scope_of(100), "- a3\n", std::nullopt), 50u);
  clock.set_wall(Clock::System(microseconds(10)));
  EXPECT_EQ(tracker.record_tree_revision(1, 10, scope_of(100), "- a4\n", std::nullopt), 51u);
}

TEST_F(TreeRevisionTrackerTest, AFifthScopeForgetsTheOldest) {
  const std::uint64_t first = tracker.record_tree_revision(1, 10, scope_of(1), "- one\n", std::nullopt);
  for (std::uint64_t max_elements = 2; max_elements <= 5; ++max_elements) {
    EXPECT_EQ(tracker.record_tree_revision(1, 10, scope_of(max_elements), "- other\n", std::nullopt), first);
  }
  // Scope 1 was dropped: a changed tree under it counts as new, no bump.
  EXPECT_EQ(tracker.record_tree_revision(1, 10, scope_of(1), "- changed\n", std::nullopt), first);
  // Reading scope 1 again pushed out scope 2, so scope 2 is new in turn (and
  // pushes out scope 3); scope 4 is still remembered.
  EXPECT_EQ(tracker.record_tree_revision(1, 10, scope_of(2), "- changed\n", std::nullopt), first);
  EXPECT_GT(tracker.record_tree_revision(1, 10, scope_of(4), "- changed\n", std::nullopt), first);
}

TEST_F(TreeRevisionTrackerTest, ANinthSnapshotIdForgetsTheOldest) {
  for (int i = 1; i <= 8; ++i) {
    tracker.record_tree_revision(1, 10, scope_of(100), "- a\n", "s0000000" + std::to_string(i));
  }
  // An id already held is not added again, so it pushes nothing out.
  tracker.record_tree_revision(1, 10, scope_of(100), "- a\n", "s00000005");
  // No snapshot id: nothing pushed out either.
  tracker.record_tree_revision(1, 10, scope_of(100), "- a\n", std::nullopt);
  EXPECT_EQ(tracker.find_window_by_snapshot_id("s00000001"), (WindowIdentity{1, 10}));
  tracker.record_tree_revision(1, 10, scope_of(100), "- a\n", "s00000009");
  EXPECT_FALSE(tracker.find_window_by_snapshot_id("s00000001"));
  EXPECT_EQ(tracker.find_window_by_snapshot_id("s00000002"), (WindowIdentity{1, 10}));
  EXPECT_EQ(tracker.find_window_by_snapshot_id("s00000009"), (WindowIdentity{1, 10}));
  EXPECT_FALSE(tracker.find_window_by_snapshot_id("s0000000"));
}

TEST_F(TreeRevisionTrackerTest, The65thWindowForgetsTheLeastRecentlyRead) {
  std::uint64_t revision_of_0 = 0;
  for (std::uint64_t window = 0; window < 65; ++window) {
    const std::uint64_t revision =
        tracker.record_tree_revision(7, window, scope_of(100), "- a\n", "s" + std::to_string(100 + window));
    if (window == 0) {
      revision_of_0 = revision;
    }
    if (window == 1) {
      // Window 0 is read again, so window 1 becomes the least recently read.
      tracker.record_tree_revision(7, 0, scope_of(100), "- a\n", std::nullopt);
    }
  }
  EXPECT_EQ(tracker.current_window_revision(7, 0), revision_of_0);
  EXPECT_FALSE(tracker.current_window_revision(7, 1));
  EXPECT_FALSE(tracker.find_window_by_snapshot_id("s101"));
  for (std::uint64_t window = 2; window < 65; ++window) {
    EXPECT_TRUE(tracker.current_window_revision(7, window)) << window;
  }
  // Read again, the forgotten window starts over with a fresh revision.
  const std::uint64_t last = *tracker.current_window_revision(7, 64);
  EXPECT_GT(tracker.record_tree_revision(7, 1, scope_of(100), "- a\n", std::nullopt), last);
  // ...and pushes out window 0, whose second read is now the oldest.
  EXPECT_FALSE(tracker.current_window_revision(7, 0));
  EXPECT_TRUE(tracker.current_window_revision(7, 2));
}

}  // namespace
}  // namespace zor::driver::core::window_state
