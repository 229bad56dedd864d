#include "driver/core/snapshot/element_token.h"

#include <gtest/gtest.h>

namespace zor::driver::core::snapshot {
namespace {

TEST(SnapshotId, EightLowerCaseHexDigits) {
  EXPECT_EQ(format_snapshot_id(1), "s00000001");
  EXPECT_EQ(format_snapshot_id(42), "s0000002a");
  EXPECT_EQ(format_snapshot_id(0xDEADBEEF), "sdeadbeef");
  EXPECT_EQ(format_element_token(42, 11), "s0000002a:11");
  EXPECT_EQ(format_element_token(42, UINT64_MAX), "s0000002a:18446744073709551615");
}

TEST(ParseElementToken, FullBareAndInvalid) {
  struct TokenCase {
    std::string text;
    ParsedElementToken expected;
  };
  const TokenCase cases[] = {
      {"s0000002a:11", FullElementToken{42, 11}},
      {"s0000002A:11", FullElementToken{42, 11}},
      {"sDEADBEEF:0", FullElementToken{0xDEADBEEF, 0}},
      {"s0000002a:+11", FullElementToken{42, 11}},
      {"s0000002a:18446744073709551615", FullElementToken{42, UINT64_MAX}},
      {"11", BareRowToken{11}},
      {"+11", BareRowToken{11}},
      {"0011", BareRowToken{11}},
      {"18446744073709551615", BareRowToken{UINT64_MAX}},
      // The colon must be the tenth character and the first colon.
      {"s000002a:11", InvalidElementToken{}},
      {"s00000002a:11", InvalidElementToken{}},
      {"s0000:02a:11", InvalidElementToken{}},
      {"s0000002a:11:3", InvalidElementToken{}},
      {"S0000002a:11", InvalidElementToken{}},
      {"s0000002g:11", InvalidElementToken{}},
      {"s+000002a:11", InvalidElementToken{}},
      {"s0000002a:", InvalidElementToken{}},
      {"s0000002a:+", InvalidElementToken{}},
      {"s0000002a:-1", InvalidElementToken{}},
      {"s0000002a:1 ", InvalidElementToken{}},
      {"s0000002a:18446744073709551616", InvalidElementToken{}},
      {"18446744073709551616", InvalidElementToken{}},
      {"99999999999999999999999999999999", InvalidElementToken{}},
      {"abc", InvalidElementToken{}},
      {"", InvalidElementToken{}},
      {"+", InvalidElementToken{}},
      {"++1", InvalidElementToken{}},
      {"-1", InvalidElementToken{}},
      {" 11", InvalidElementToken{}},
      {"1.5", InvalidElementToken{}},
      {std::string("11\0", 3), InvalidElementToken{}},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(parse_element_token(c.text), c.expected) << c.text;
  }
}

TEST(ParseElementToken, FormattedTokensReadBack) {
  for (const std::uint32_t number : {0u, 1u, 42u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    for (const std::uint64_t row : {std::uint64_t{0}, std::uint64_t{11}, UINT64_MAX}) {
      EXPECT_EQ(parse_element_token(format_element_token(number, row)), ParsedElementToken(FullElementToken{number, row}));
    }
  }
}

}  // namespace
}  // namespace zor::driver::core::snapshot
