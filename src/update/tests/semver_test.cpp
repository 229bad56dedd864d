#include "src/update/semver.h"

#include <gtest/gtest.h>

namespace zor::app::update {
namespace {

TEST(SemVerTest, OffersOnlyAReleaseAboveTheRunningOne) {
  const struct {
    const char* offered;
    bool newer;
  } rows[] = {
      {"0.1.73", true},         {"0.1.72", false}, {"0.1.71", false},   {"0.1.73-beta.1", true},
      {"0.1.72-rc.1", false},   {"0.1.72+1", true}, {"1.0.0", true},    {"0.2.0", true},
      {"0.0.99", false},        {"0.1.100", true},
  };
  for (const auto& row : rows) {
    auto got = is_newer(row.offered, "0.1.72");
    ASSERT_TRUE(got.has_value()) << row.offered << ": " << got.error();
    EXPECT_EQ(*got, row.newer) << row.offered;
  }
}

TEST(SemVerTest, FollowsThePrecedenceChain) {
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    auto lower = parse_semver(chain[i]);
    auto upper = parse_semver(chain[i + 1]);
    ASSERT_TRUE(lower && upper) << chain[i];
    EXPECT_EQ(compare(*lower, *upper), std::strong_ordering::less) << chain[i] << " < " << chain[i + 1];
    EXPECT_EQ(compare(*upper, *lower), std::strong_ordering::greater) << chain[i + 1] << " > " << chain[i];
  }
}

TEST(SemVerTest, OrdersTheBuildPartAfterEverythingElse) {
  auto plain = parse_semver("1.0.0");
  auto one = parse_semver("1.0.0+1");
  auto two = parse_semver("1.0.0+2");
  auto again = parse_semver("1.0.0+2");
  ASSERT_TRUE(plain && one && two && again);
  EXPECT_EQ(compare(*plain, *one), std::strong_ordering::less);
  EXPECT_EQ(compare(*one, *two), std::strong_ordering::less);
  EXPECT_EQ(compare(*two, *again), std::strong_ordering::equal);
}

TEST(SemVerTest, RefusesMalformedVersionsOnEitherSide) {
  for (const char* text : {"1.2", "01.2.3", "v1.2.3", "", "1.2.3.4", "1.2.3-", "1.2.3+", "1.2.3-01", "1..3",
                           "1.2.3-a..b", "1.2.3-é", "18446744073709551616.0.0", " 1.2.3"}) {
    EXPECT_FALSE(parse_semver(text).has_value()) << '"' << text << '"';
    EXPECT_FALSE(is_newer(text, "0.1.72").has_value()) << '"' << text << '"';
    EXPECT_FALSE(is_newer("9.9.9", text).has_value()) << '"' << text << '"';
  }
  // A feed's text never breaks the log line its error lands in.
  EXPECT_EQ(parse_semver("1.2.x\nvorn: fake").error(), "not a semantic version: \"1.2.x\\x0avorn: fake\"");
  // The largest number still reads.
  EXPECT_TRUE(parse_semver("18446744073709551615.0.0").has_value());
}

}  // namespace
}  // namespace zor::app::update
