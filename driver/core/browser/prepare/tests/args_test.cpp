#include "driver/core/browser/prepare/args.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace zor::driver::core::browser {
namespace {

// Arguments as the wire delivers them: parsed from text, so that numbers
// keep the kind the text gives them.
Json wire(const char* text) { return Json::parse(text); }

TEST(PidArgumentTest, AcceptsSignedSixtyFourBitIntegersOnly) {
  struct Case {
    const char* arguments;
    std::optional<std::int64_t> pid;
  };
  const std::vector<Case> cases = {
      {R"({"pid":0})", 0},
      {R"({"pid":-1})", -1},
      {R"({"pid":9223372036854775807})", INT64_MAX},
      {R"({"pid":-9223372036854775808})", INT64_MIN},
      {R"({"pid":9223372036854775808})", std::nullopt},
      {R"({"pid":18446744073709551615})", std::nullopt},
      {R"({"pid":12.0})", std::nullopt},
      {R"({"pid":"12"})", std::nullopt},
      {R"({"pid":true})", std::nullopt},
      {R"({"pid":null})", std::nullopt},
      {R"({"Pid":12})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([{"pid":12}])", std::nullopt},
      {R"(12)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto read = parse_pid_argument(wire(c.arguments));
    if (c.pid) {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(*read, *c.pid);
      continue;
    }
    ASSERT_FALSE(read.has_value());
    const auto& result = read.error();
    EXPECT_EQ(result.is_error, std::optional<bool>(true));
    EXPECT_FALSE(result.structured_content.has_value());
    ASSERT_EQ(result.content.size(), 1u);
    EXPECT_EQ(std::get<contract::TextContent>(result.content.front()).text, "Missing required integer field: pid");
  }
}

TEST(PidArgumentTest, AValueBuiltInCodeCountsLikeOneFromTheWire) {
  EXPECT_EQ(parse_pid_argument(Json{{"pid", 42}}), 42);
  EXPECT_EQ(parse_pid_argument(Json{{"pid", -7}}), -7);
}

TEST(WindowArgumentTest, AcceptsNonNegativeIntegersUpToTheUnsignedLimit) {
  struct Case {
    const char* arguments;
    std::optional<std::uint64_t> window;
  };
  const std::vector<Case> cases = {
      {R"({"window_id":0})", 0},
      {R"({"window_id":18446744073709551615})", UINT64_MAX},
      {R"({"window_id":-3})", std::nullopt},
      {R"({"window_id":1.5})", std::nullopt},
      {R"({"window_id":7.0})", std::nullopt},
      {R"({"window_id":"7"})", std::nullopt},
      {R"({"window_id":null})", std::nullopt},
      {R"({"window_ID":7})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([7])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(json_arg_u64(wire(c.arguments), "window_id"), c.window);
  }
  EXPECT_EQ(json_arg_u64(Json{{"window_id", 9}}, "window_id"), std::optional<std::uint64_t>(9));
  EXPECT_EQ(json_arg_u64(Json{{"window_id", -9}}, "window_id"), std::nullopt);
}

}  // namespace
}  // namespace zor::driver::core::browser
