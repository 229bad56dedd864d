#include "driver/core/snapshot/store_registry.h"

#include <gtest/gtest.h>

#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/snapshot/tests/snapshot_fixtures.h"

namespace zor::driver::core::snapshot {
namespace {

using testing::plain_rows;
using testing::token_arguments;

std::shared_ptr<SnapshotStore> new_store(std::string key) { return std::make_shared<SnapshotStore>(std::move(key)); }

TEST(SnapshotStoreRegistry, ANewStoreReplacesTheKeysOldOne) {
  auto old_store = new_store("registry-replace");
  register_snapshot_store(old_store);
  EXPECT_EQ(registered_snapshot_store("registry-replace"), old_store);

  auto new_one = new_store("registry-replace");
  register_snapshot_store(new_one);
  EXPECT_EQ(registered_snapshot_store("registry-replace"), new_one);

  // The old store leaving does not remove the newer entry.
  old_store.reset();
  EXPECT_EQ(registered_snapshot_store("registry-replace"), new_one);
  unregister_snapshot_store(*new_store("registry-replace"));
  EXPECT_EQ(registered_snapshot_store("registry-replace"), new_one);

  // The registry holds stores weakly; a store leaves when it is destroyed.
  new_one.reset();
  EXPECT_EQ(registered_snapshot_store("registry-replace"), nullptr);
  EXPECT_EQ(registered_snapshot_store("registry-never"), nullptr);
}

TEST(SnapshotStoreRegistry, ClosingAConnectionClearsItsLiveStore) {
  auto store = new_store("registry-close");
  register_snapshot_store(store);
  auto other = new_store("registry-close-other");
  register_snapshot_store(other);
  store->record_window_snapshot(700, 10, plain_rows(2), std::nullopt, {});
  other->record_window_snapshot(700, 10, plain_rows(2), std::nullopt, {});

  close_connection_snapshots("registry-close");
  EXPECT_EQ(store->record_count(), 0u);
  EXPECT_EQ(registered_snapshot_store("registry-close"), nullptr);
  EXPECT_EQ(other->record_count(), 1u);
  // Closing again, or a key never registered, does nothing.
  close_connection_snapshots("registry-close");
  close_connection_snapshots("registry-close-unknown");
}

TEST(SnapshotStoreRegistry, ClosingTheLastHolderOfAStoreDestroysItOutsideTheLock) {
  auto store = new_store("registry-last-holder");
  register_snapshot_store(store);
  std::weak_ptr<SnapshotStore> watch = store;
  // Only the registry's lookup holds the store while it is cleared; its
  // destruction takes the registry lock again.
  std::shared_ptr<SnapshotStore> found = registered_snapshot_store("registry-last-holder");
  store.reset();
  close_connection_snapshots("registry-last-holder");
  found.reset();
  EXPECT_TRUE(watch.expired());
}

class TokenWindowPointTest : public ::testing::Test {
 protected:
  void SetUp() override { register_snapshot_store(store); }

  std::vector<TopLevelWindowOrigin> list() {
    ++listings;
    return windows;
  }
  std::optional<TokenWindowPoint> point(std::string_view key, std::uint64_t pid, const Json& arguments,
                                        bool want_point = true) {
    return element_token_window_point(key, pid, arguments, want_point, [this] { return list(); });
  }

  std::shared_ptr<SnapshotStore> store = new_store("registry-point");
  std::vector<TopLevelWindowOrigin> windows{{9, 700, 0, 0}, {10, 701, 0, 0}, {10, 700, 100, 50}};
  int listings = 0;
};

TEST_F(TokenWindowPointTest, TheCentreRelativeToTheResolvedWindow) {
  const std::uint32_t number = store->record_window_snapshot(700, 10, plain_rows(5), std::nullopt, {})->snapshot_number;
  // Row 3 is centred on (8, 7).
  auto found = point("registry-point", 700, token_arguments(format_element_token(number, 3)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->window_id, 10u);
  EXPECT_EQ(found->point, (platform::Point{8 - 100, 7 - 50}));

  found = point("registry-point", 700, token_arguments(format_element_token(number, 3)), false);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->point);
  EXPECT_EQ(listings, 1);

  // The resolved window is not listed for the pid.
  windows = {{10, 701, 0, 0}};
  found = point("registry-point", 700, token_arguments(format_element_token(number, 3)));
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->point);

  // A row without bounds has no centre.
  std::vector<SnapshotRow> rows{SnapshotRow{SnapshotRowPayload{}}};
  const std::uint32_t bare = store->record_window_snapshot(700, 11, std::move(rows), std::nullopt, {})->snapshot_number;
  found = point("registry-point", 700, token_arguments(format_element_token(bare, 0)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->window_id, 11u);
  EXPECT_FALSE(found->point);
}

TEST_F(TokenWindowPointTest, NothingWithoutAStoreAPidOrATarget) {
  const std::uint32_t number = store->record_window_snapshot(700, 10, plain_rows(5), std::nullopt, {})->snapshot_number;
  const Json arguments = token_arguments(format_element_token(number, 3));
  EXPECT_FALSE(point("registry-point-none", 700, arguments));
  EXPECT_FALSE(point("registry-point", 700 + (std::uint64_t{1} << 32), arguments));
  EXPECT_FALSE(point("registry-point", 701, arguments));
  EXPECT_FALSE(point("registry-point", 700, token_arguments(format_element_token(number, 5))));
  EXPECT_FALSE(point("registry-point", 700, token_arguments(format_element_token(number, 3), 11)));
  EXPECT_FALSE(point("registry-point", 700, Json::object()));
  EXPECT_EQ(listings, 0);

  // The legacy key is an ordinary key.
  auto legacy = new_store("legacy");
  register_snapshot_store(legacy);
  const std::uint32_t legacy_number =
      legacy->record_window_snapshot(700, 10, plain_rows(5), std::nullopt, {})->snapshot_number;
  EXPECT_TRUE(point("legacy", 700, token_arguments(format_element_token(legacy_number, 0))));
  EXPECT_FALSE(point("registry-point", 700, token_arguments(format_element_token(legacy_number, 0))));
}

}  // namespace
}  // namespace zor::driver::core::snapshot
