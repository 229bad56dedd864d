#include "common/json.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

TEST(Json, StrictEqualTellsTypesApart) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"1", "1.0", false},
      {"1", "1", true},
      {"-1", "-1", true},
      {"18446744073709551615", "-1", false},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {"[1,2]", "[2,1]", false},
      {"[1,[1.5]]", "[1,[1.5]]", true},
      {"null", "false", false},
      {R"("1")", "1", false},
  };
  for (const auto& [a, b, want] : cases) {
    EXPECT_EQ(strict_equal(Json::parse(a), Json::parse(b)), want) << a << " vs " << b;
  }
  EXPECT_TRUE(strict_equal(Json(5), Json::parse("5")));  // signed and unsigned storage
}

TEST(Json, ParseRefusesDeepAndLargeInput) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const auto refused = parse_json(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "JSON nesting exceeds the limit of 128 levels");

  const std::string ok = std::string(128, '[') + std::string(128, ']');
  ASSERT_TRUE(parse_json(ok));
  EXPECT_EQ(json_depth(*parse_json(ok)), 128u);

  EXPECT_EQ(parse_json("[1,2]", {.max_bytes = 4}).error(), "JSON text of 5 bytes exceeds the limit of 4 bytes");
  EXPECT_FALSE(parse_json("{"));
  // A depth bomb far beyond the limit fails fast instead of exhausting the stack.
  const std::string bomb(1 << 20, '[');
  EXPECT_FALSE(parse_json(bomb));
}

TEST(Json, ParseKeepsTheFirstPlaceAndLastValueOfRepeatedMembers) {
  // Small objects are searched member by member, large ones through an
  // index: both keep a repeated member where it first stood.
  for (const int members : {3, 5000}) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    text += "\"k1\":\"again\",\"k0\":null}";
    auto parsed = parse_json(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    ASSERT_EQ(parsed->size(), static_cast<std::size_t>(members));
    auto it = parsed->begin();
    EXPECT_EQ(it.key(), "k0");
    EXPECT_TRUE(it->is_null());
    ++it;
    EXPECT_EQ(it.key(), "k1");
    EXPECT_EQ(*it, "again");
    EXPECT_EQ((*parsed)["k2"], 2);
  }
  // Errors read as the library words them.
  auto broken = parse_json("{\"a\":1,}");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(),
            "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while parsing object key - "
            "unexpected '}'; expected string literal");
}

TEST(Json, CompactKeepsOrderAndReplacesBrokenUtf8) {
  Json v = Json::object();
  v["z"] = 1;
  v["a"] = Json::array({"é", nullptr});
  EXPECT_EQ(compact(v), R"({"z":1,"a":["é",null]})");
  EXPECT_EQ(compact(Json(std::string("a\xff"))), "\"a\xef\xbf\xbd\"");
}

}  // namespace
}  // namespace zor
