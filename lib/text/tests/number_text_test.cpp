#include "lib/text/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace zor::text {
namespace {

// The coercion of string arguments keeps only finite results, so the
// non-finite readings and the sign of zero are shown here.
TEST(NumberText, ReadsDecimalTextsAndTheWords) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string_view text;
    std::optional<double> expected;  // NaN stands for "not a number"
  };
  const std::vector<Case> cases = {
      {"2.5", 2.5},          {"+2.5", 2.5},        {"-.5", -0.5},        {"5.", 5.0},          {"1E3", 1000.0},
      {"1e+2", 100.0},       {"inf", inf},         {"-Infinity", -inf},  {"+INF", inf},        {"1e400", inf},
      {"-1e400", -inf},      {"1e-400", 0.0},      {"-1e-400", -0.0},    {"0.000e999999", 0.0},
      {"nan", std::nan("")}, {"-NaN", std::nan("")},
      // not numbers
      {"", std::nullopt},    {"+", std::nullopt},  {".", std::nullopt},  {"1e", std::nullopt}, {"++1", std::nullopt},
      {"+-1", std::nullopt}, {"0x10", std::nullopt}, {"0x1p3", std::nullopt}, {"nan(1)", std::nullopt},
      {" 1", std::nullopt},  {"1 ", std::nullopt}, {"1,5", std::nullopt}, {"infinit", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto read = parse_f64(c.text);
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.text;
    if (!read) {
      continue;
    }
    if (std::isnan(*c.expected)) {
      EXPECT_TRUE(std::isnan(*read)) << c.text;
    } else {
      EXPECT_EQ(*read, *c.expected) << c.text;
      EXPECT_EQ(std::signbit(*read), std::signbit(*c.expected)) << c.text;
    }
  }
}

TEST(NumberText, UnsignedDecimal) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"0", 0u}, {"+45", 45u}, {"007", 7u}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt},
      {"-1", std::nullopt}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"12x", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_u64_decimal(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace zor::text
