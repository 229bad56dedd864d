#include "driver/core/snapshot/window_revisions.h"

#include <gtest/gtest.h>

namespace zor::driver::core::snapshot {
namespace {

TEST(ElementTokenSnapshotId, OnlyTheTokenForm) {
  struct Case {
    const char* token;
    std::optional<std::string> snapshot_id;
  };
  const Case cases[] = {
      {"s0000002a:7", "s0000002a"},
      {"sdeadbeef:0", "sdeadbeef"},
      {"s0000002a:18446744073709551616123", "s0000002a"},  // the row is not read
      {"s0000002a:", std::nullopt},
      {"s0000002a", std::nullopt},
      {"s0000002A:7", std::nullopt},
      {"s000002a:7", std::nullopt},
      {"s00000002a:7", std::nullopt},
      {"S0000002a:7", std::nullopt},
      {"s0000002a:7a", std::nullopt},
      {"s0000002a:-7", std::nullopt},
      {"s0000002a:+7", std::nullopt},
      {" s0000002a:7", std::nullopt},
      {"s0000002g:7", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(element_token_snapshot_id(c.token), c.snapshot_id) << c.token;
  }
  EXPECT_FALSE(element_token_snapshot_id(std::string_view("s0000002a:7\0", 12)));
}

TEST(StandInWindowRevisions, KnowsNoWindow) {
  EXPECT_FALSE(find_window_by_snapshot_id("s0000002a"));
  EXPECT_FALSE(current_window_revision({42, 7}));
  EXPECT_FALSE(process_window_revisions().current_window_revision({42, 7}));
}

}  // namespace
}  // namespace zor::driver::core::snapshot
