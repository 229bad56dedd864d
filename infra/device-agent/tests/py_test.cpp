// Python's conversions of JSON values. The texts of int(), float(), str(),
// repr() and bool() are checked against Python itself by
// tests/peers/check_agent_py_args.py; these cases cover what that table
// cannot: the absent value, the strip's sub-slice, the "textChars" reader,
// deep nesting, and the exact errors of the edge cases.
#include "infra/device-agent/shared/py.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace zor::infra::device_agent::shared {
namespace {

TEST(PyConvert, IntAcceptsPythonLiteralsAndRefusesTheRestWithTheTextAsItCame) {
  struct Row {
    Json value;
    std::int64_t expected;
  };
  const Row rows[] = {
      {" 42 ", 42},
      {"+7", 7},
      {"-1_000", -1000},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {3.9, 3},
      {-3.9, -3},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {-1e300, std::numeric_limits<std::int64_t>::min()},
      {true, 1},
      {Json(std::numeric_limits<std::uint64_t>::max()), -1},
  };
  for (const Row& row : rows) {
    const auto result = py_int_from_value(row.value);
    ASSERT_TRUE(result.has_value()) << row.value.dump();
    EXPECT_EQ(*result, row.expected) << row.value.dump();
  }
  for (const char* text : {"1__0", "_1", "1_", "+", "", "0x10", "9223372036854775808", "-9223372036854775808",
                           "\xE3\x80\x80\x1F", "1 2", "\x1C" "1"}) {
    const auto result = py_int_from_value(Json(text));
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().exception(), "ValueError") << text;
  }
  EXPECT_EQ(py_int_from_value(Json(" 12a ")).error().message(), "invalid literal for int() with base 10: ' 12a '");
  // A huge literal is echoed as 200 characters of its repr.
  const std::string huge(1 << 20, '\xC3');
  EXPECT_EQ(py_int_from_value(Json(huge)).error().message().size(), 40u + 1u + 199u * 3u);
  EXPECT_EQ(py_int_from_value(Json()).error(),
            AgentError::py("TypeError",
                           "int() argument must be a string, a bytes-like object or a real number, not 'NoneType'"));
  EXPECT_TRUE(py_int_from_value(Json::array({1})).error().message().ends_with(", not 'list'"));
  EXPECT_TRUE(py_int_from_value(Json::object()).error().message().ends_with(", not 'dict'"));
  EXPECT_EQ(py_int_from_value(std::numeric_limits<double>::infinity()).error().exception(), "OverflowError");
}

TEST(PyConvert, FloatReadsPythonsGrammar) {
  EXPECT_EQ(py_float_from_value(Json(" 1_5e-1 ")).value(), 1.5);
  EXPECT_EQ(py_float_from_value(Json("-Infinity")).value(), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(py_float_from_value(Json("nan")).value()));
  EXPECT_EQ(py_float_from_value(Json(true)).value(), 1.0);
  EXPECT_EQ(py_float_from_value(Json("1e999")).value(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(py_float_from_value(Json("-1e-999")).value(), 0.0);
  for (const char* text : {"1__5", "_1", "1_", "+-inf", "e5", ".", "1e", "0x1p3", "1_.5"}) {
    const auto result = py_float_from_value(Json(text));
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().message(), "could not convert string to float: '" + std::string(text) + "'");
  }
  EXPECT_EQ(py_float_from_value(Json()).error(),
            AgentError::py("TypeError", "float() argument must be a string or a real number, not 'NoneType'"));
}

TEST(PyConvert, StripIsASubSliceOverPythonsWhiteSpace) {
  const std::string text = "\x1C\xE3\x80\x80 a b\xC2\x85\t";
  const std::string_view stripped = py_strip(text);
  EXPECT_EQ(stripped, "a b");
  EXPECT_EQ(stripped.data(), text.data() + 5);
  // A lone continuation byte or an invalid lead is content, not space.
  EXPECT_EQ(py_strip("\x80 "), "\x80");
  EXPECT_EQ(py_strip(" \x85"), "\x85");
  EXPECT_EQ(py_strip("\xC0\xA0x"), "\xC0\xA0x");
  EXPECT_EQ(py_strip(" \xE3\x80"), "\xE3\x80");
  EXPECT_EQ(py_strip("\xE3\x80\x80"), "");
  // int(), float() and addresses strip Unicode White_Space only.
  EXPECT_EQ(unicode_strip("\x1C a\xE3\x80\x80"), "\x1C a");
}

TEST(PyConvert, ReprAndStrOfNestedValues) {
  EXPECT_EQ(py_repr_of_value(Json::parse(R"({"a": [1, "x"]})")), "{'a': [1, 'x']}");
  EXPECT_EQ(py_str_of_value(Json::parse(R"(["it's", null, false, 2.0])")), R"(["it's", None, False, 2.0])");
  EXPECT_EQ(py_str_of_value(Json("x'y")), "x'y");
  // Deep nesting is walked without recursion.
  Json deep = Json::array();
  for (int i = 0; i < 100000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  const std::string text = py_repr_of_value(deep);
  EXPECT_EQ(text.size(), 2u * 100001u);
  EXPECT_EQ(text.substr(0, 3), "[[[");
}

TEST(PyConvert, TruthAndTheTextCharsArgument) {
  EXPECT_FALSE(py_truthy(nullptr));
  const Json values[] = {Json(""), Json("0"), Json(0.0), Json(std::numeric_limits<double>::quiet_NaN()), Json()};
  const bool expected[] = {false, true, false, true, false};
  for (std::size_t i = 0; i < std::size(values); ++i) {
    EXPECT_EQ(py_truthy(&values[i]), expected[i]) << values[i].dump();
  }
  EXPECT_EQ(text_chars_argument(Json::object()).value(), 30000);
  EXPECT_EQ(text_chars_argument(Json{{"textChars", nullptr}}).value(), 30000);
  EXPECT_EQ(text_chars_argument(Json{{"textChars", -5}}).value(), 0);
  EXPECT_EQ(text_chars_argument(Json{{"textChars", "200"}}).value(), 200);
  EXPECT_EQ(text_chars_argument(Json{{"textChars", "x"}}).error().exception(), "ValueError");
  EXPECT_EQ(text_chars_argument(Json::array()).error().exception(), "AttributeError");
}

TEST(PyConvert, TextLimitCountsCharacters) {
  // "é" is two bytes: 30000 of them stay whole.
  std::string two_byte;
  for (int i = 0; i < 30000; ++i) two_byte += "\xC3\xA9";
  EXPECT_EQ(limit_text_chars(two_byte), two_byte);
  EXPECT_EQ(limit_text_chars(two_byte + "x"), two_byte + "\n\xE2\x80\xA6 (1 more characters)");
  std::string long_text;
  for (int i = 0; i < 30005; ++i) long_text += i < 29999 ? "a" : "\xF0\x9F\x98\x80";
  std::string first = std::string(29999, 'a') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(limit_text_chars(long_text), first + "\n\xE2\x80\xA6 (5 more characters)");
  EXPECT_EQ(limit_text_chars(""), "");
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
