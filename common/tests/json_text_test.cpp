#include "common/json_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace zor {
namespace {

struct ReadCase {
  std::string text;
  std::string expected;  // compact form of the value read
};

TEST(JsonText, ReadsOneValueWithJsonWhiteSpaceAround) {
  const ReadCase cases[] = {
      {" \t\r\n{\"b\": [1, 2.5, null], \"a\": \"x\"} \r\n\t", R"({"b":[1,2.5,null],"a":"x"})"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"\"\\u00e9\\ud83d\\ude00\"", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"[]", "[]"},
      {"0", "0"},
  };
  for (const auto& c : cases) {
    const auto value = read_json_text(c.text);
    ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error().text();
    EXPECT_EQ(compact(*value), c.expected) << c.text;
  }
  EXPECT_TRUE(read_json_text("18446744073709551615")->is_number_unsigned());
  EXPECT_TRUE(read_json_text("-1")->is_number_integer());
  EXPECT_TRUE(read_json_text("1.0")->is_number_float());
}

struct ErrorCase {
  std::string text;
  std::string description_part;  // part of the reader's wording
  std::size_t line;
  std::size_t column;
};

TEST(JsonText, RefusesAnythingButOneValueAndPlacesTheFault) {
  const ErrorCase cases[] = {
      {"", "unexpected end of input", 1, 0},
      {"x", "invalid literal", 1, 1},
      {"1 2", "expected end of input", 1, 3},
      {"{} x", "expected end of input", 1, 4},
      {"[1,]", "unexpected ']'", 1, 4},
      {"{\n  \"a\": tru\n}", "invalid literal", 3, 0},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "unexpected number literal", 3, 7},
      {"[1] // a comment", "expected end of input", 1, 5},
      {"\"tab\tinside\"", "control character", 1, 5},
      {"\"\xFF\"", "invalid string", 1, 2},
      {"1e400", "number overflow", 1, 5},
      {"\xEF\xBB\xBF{}", "byte order mark", 1, 1},
      {"[1]\f", "expected end of input", 1, 4},
  };
  for (const auto& c : cases) {
    const auto value = read_json_text(c.text);
    ASSERT_FALSE(value.has_value()) << c.text;
    const JsonTextError& error = value.error();
    EXPECT_NE(error.description.find(c.description_part), std::string::npos) << c.text << ": " << error.description;
    EXPECT_EQ(error.line, c.line) << c.text << ": " << error.text();
    EXPECT_EQ(error.column, c.column) << c.text << ": " << error.text();
    EXPECT_EQ(error.text(), error.description + " at line " + std::to_string(c.line) + " column " +
                                std::to_string(c.column));
    EXPECT_EQ(error.description.find("[json.exception"), std::string::npos) << error.description;
  }
}

TEST(JsonText, RepeatedMembersKeepTheirFirstPlaceAndLastValueUnlessRefused) {
  const std::string text = R"({"a": 1, "b": 2, "a": {"x": 3}})";
  const auto kept = read_json_text(text);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(compact(*kept), R"({"a":{"x":3},"b":2})");

  const auto refused = read_json_text(text, {.refuse_duplicate_members = true});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "duplicate field `a` at line 1 column 20");

  // Members of different objects never clash; nested objects are checked too.
  EXPECT_TRUE(read_json_text(R"({"a": {"a": 1}, "b": {"a": 2}})", {.refuse_duplicate_members = true}));
  EXPECT_EQ(read_json_text("[{\"k\": 1,\n\"k\": 2}]", {.refuse_duplicate_members = true}).error().text(),
            "duplicate field `k` at line 2 column 3");
}

TEST(JsonText, LargeObjectsFindRepeatedMembersThroughTheirIndex) {
  std::string text = "{";
  for (int i = 0; i < 5000; ++i) {
    text += "\"m" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
  }
  text += "\"m17\": \"again\", \"m4999\": \"last\"}";
  const auto kept = read_json_text(text);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->size(), 5000u);
  EXPECT_EQ((*kept)["m17"], "again");
  EXPECT_EQ((*kept)["m4999"], "last");
  EXPECT_EQ(kept->begin().key(), "m0");
  EXPECT_EQ(std::next(kept->begin(), 17).key(), "m17");

  const auto refused = read_json_text(text, {.refuse_duplicate_members = true});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().description == "duplicate field `m17`") << refused.error().text();
}

TEST(JsonText, RecordsTheObjectsThatRepeatedAMember) {
  struct Case {
    std::string text;
    std::vector<std::string> pointers;
  };
  const Case cases[] = {
      {R"({"a": 1, "b": 2})", {}},
      {R"({"a": 1, "a": 2, "a": 3})", {""}},
      {R"({"message": {"id": 1, "id": 2}, "x": [0, {"k": 1, "k": 1}]})", {"/message", "/x/1"}},
      {R"({"a/b": {"~": {"q": 1, "q": 2}}})", {"/a~1b/~0"}},
      {R"([{"m": [{"z": 0, "z": 0}], "m": 1}])", {"/0/m/0", "/0"}},
      {R"({"": {"": 1, "": 2}})", {"/"}},
  };
  for (const Case& c : cases) {
    RepeatedMembers repeated;
    const auto read = read_json_text(c.text, {.repeated_members = &repeated});
    ASSERT_TRUE(read.has_value()) << c.text;
    EXPECT_EQ(repeated.pointers, c.pointers) << c.text;
    EXPECT_FALSE(repeated.incomplete) << c.text;
  }
}

TEST(JsonText, RepeatRecordsAreBoundedByTheTextSize) {
  // Long keys nested deep, each level repeating a member: every pointer
  // repeats the whole path, so the records would outgrow the text many
  // times over. They stop at the bound and say so.
  const std::string key(4000, 'k');
  std::string text;
  constexpr int kLevels = 100;
  for (int i = 0; i < kLevels; ++i) {
    text += "{\"r\": 0, \"r\": 0, \"" + key + "\": ";
  }
  text += "0";
  for (int i = 0; i < kLevels; ++i) {
    text += "}";
  }
  RepeatedMembers repeated;
  ASSERT_TRUE(read_json_text(text, {.repeated_members = &repeated}).has_value());
  EXPECT_TRUE(repeated.incomplete);
  std::size_t recorded = 0;
  for (const std::string& pointer : repeated.pointers) {
    recorded += pointer.size();
  }
  EXPECT_LE(recorded, text.size() + 4096);
  ASSERT_FALSE(repeated.pointers.empty());
  EXPECT_EQ(repeated.pointers.front(), "");
}

TEST(JsonText, NestingIsBoundedAtTheLimit) {
  const auto nested = [](std::size_t depth, char open, char close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
      text += open;
      if (open == '{') {
        text += "\"k\":";
      }
    }
    text += "0";
    text.append(depth, close);
    return text;
  };
  EXPECT_TRUE(read_json_text(nested(128, '[', ']')).has_value());
  const auto arrays = read_json_text(nested(129, '[', ']'));
  ASSERT_FALSE(arrays.has_value());
  EXPECT_EQ(arrays.error().text(), "recursion limit exceeded at line 1 column 129");
  // Hostile depth far past the limit stops at the limit, without recursion.
  const auto objects = read_json_text(nested(100000, '{', '}'));
  ASSERT_FALSE(objects.has_value());
  EXPECT_EQ(objects.error().text(), "recursion limit exceeded at line 1 column 641");
  EXPECT_FALSE(read_json_text(nested(3, '[', ']'), {.max_depth = 2}).has_value());
}

TEST(JsonText, RefusesTextOverTheSizeLimitBeforeReadingIt) {
  const auto refused = read_json_text("[1, 2, 3]", {.max_bytes = 4});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "JSON text of 9 bytes exceeds the limit of 4 bytes at line 1 column 4");
  EXPECT_TRUE(read_json_text("[1, 2, 3]", {.max_bytes = 9}).has_value());
}

}  // namespace
}  // namespace zor
