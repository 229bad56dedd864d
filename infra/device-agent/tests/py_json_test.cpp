#include "infra/device-agent/shared/py_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zor::infra::device_agent::shared {
namespace {

TEST(PyJsonDumps, WritesPythonSeparatorsAndBareWords) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Json value;
    std::string expected;
  };
  const Case cases[] = {
      {Json{{"a", Json::array({1, 2.5, nullptr})}}, R"({"a": [1, 2.5, null]})"},
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json{{"e", Json::object()}, {"l", Json::array()}}, R"({"e": {}, "l": []})"},
      {Json::array({nan, inf, -inf, true, false}), "[NaN, Infinity, -Infinity, true, false]"},
      {Json::array({std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), -7}),
       "[-9223372036854775808, 18446744073709551615, -7]"},
      {Json::array({1.0, 100.0, 0.1, -0.0, 1e16}), "[1.0, 100.0, 0.1, -0.0, 1e+16]"},
      {Json{{"z", 1}, {"a", Json{{"y", 2}, {"b", 3}}}}, R"({"z": 1, "a": {"y": 2, "b": 3}})"},
      {Json("text"), R"("text")"},
      {Json(nullptr), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_json_dumps(c.value), c.expected) << c.value.dump();
  }
}

TEST(PyJsonDumps, SortsKeysByteByByteAtEveryLevelWhenAsked) {
  const Json value = {{"b", 1}, {"a", Json::array({Json{{"d", 1}, {"c", 2}}})}, {"ab", Json{{"\xC3\xA9", 1}, {"z", 2}}}};
  EXPECT_EQ(py_json_dumps(value, true), R"({"a": [{"c": 2, "d": 1}], "ab": {"z": 2, "\u00e9": 1}, "b": 1})");
  EXPECT_EQ(py_json_dumps(value, false), R"({"b": 1, "a": [{"d": 1, "c": 2}], "ab": {"\u00e9": 1, "z": 2}})");
}

TEST(PyJsonDumps, WalksAnyDepthWithoutRecursion) {
  Json deep = 0;
  for (int i = 0; i < 100000; ++i) {
    Json wrapper = Json::array();
    wrapper.push_back(std::move(deep));
    deep = std::move(wrapper);
  }
  const std::string text = py_json_dumps(deep, true);
  EXPECT_EQ(text.size(), 200001u);
  EXPECT_EQ(text.substr(99998, 5), "[[0]]");
}

TEST(PyJsonString, EscapesLikeJsonDumpsWithAsciiOutput) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"plain ~ text", R"("plain ~ text")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"\xC3\xA9", R"("\u00e9")"},
      {"\xEF\xBF\xBF\xE2\x80\xA8", R"("\uffff\u2028")"},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
      {"\xF4\x8F\xBF\xBF", R"("\udbff\udfff")"},
      // Not UTF-8: a stray continuation byte, a cut sequence, an overlong
      // form, an encoded surrogate; each byte stands for one U+FFFD.
      {"a\x80z", R"("a\ufffdz")"},
      {"\xC3", R"("\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_json_string(c.text), c.expected) << c.expected;
  }
}

TEST(PyFloatRepr, WritesTheShortestDigitsInPythonsForm) {
  struct Case {
    double value;
    std::string expected;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {100.0, "100.0"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {123456789012345678.0, "1.2345678901234568e+17"},
      {0.0001, "0.0001"},
      {0.00012345, "0.00012345"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e100, "1e+100"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(py_float_repr(c.value), c.expected) << c.expected;
  }
}

TEST(AgentJsonResponse, CarriesTheTypeAndTheLengthOfTheEscapedBody) {
  const auto response = agent_json_response(201, Json{{"name", "caf\xC3\xA9"}});
  EXPECT_EQ(response.status, 201);
  const std::string body = R"({"name": "caf\u00e9"})";
  ASSERT_EQ(response.headers.size(), 2u);
  EXPECT_EQ(response.headers[0].name, "content-type");
  EXPECT_EQ(response.headers[0].value, "application/json");
  EXPECT_EQ(response.headers[1].name, "content-length");
  EXPECT_EQ(response.headers[1].value, std::to_string(body.size()));
  ASSERT_TRUE(std::holds_alternative<std::string>(response.body));
  EXPECT_EQ(std::get<std::string>(response.body), body);
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
