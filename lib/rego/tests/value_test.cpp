#include "lib/rego/value.h"

#include <gtest/gtest.h>

#include <limits>

namespace zor::rego {
namespace {

Value num(const char* json) { return *from_json(Json::parse(json), 16); }

TEST(RegoValue, NumbersCompareExactly) {
  struct C {
    const char* a;
    const char* b;
    int expected;
  };
  const C cases[] = {
      {"1", "1.0", 0},
      {"9007199254740993", "9007199254740992.0", 1},   // 2^53 + 1 against the double 2^53
      {"9007199254740992", "9007199254740992.0", 0},
      {"18446744073709551615", "18446744073709551614", 1},
      {"18446744073709551615", "1.8446744073709552e19", -1},  // the double is 2^64
      {"-9223372036854775808", "-9223372036854775807", -1},
      {"-1", "-0.5", -1},
      {"2", "1.9999999999999998", 1},
      {"0", "-0.0", 0},
      {"1e300", "170141183460469231731687303715884105727", 1},
  };
  for (const auto& c : cases) {
    Value a = num(c.a);
    Value b = num(c.b);
    EXPECT_EQ(compare(a, b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compare(b, a), -c.expected) << c.b << " vs " << c.a;
  }
  EXPECT_EQ(compare(Value::integer(std::numeric_limits<Int128>::max()), Value::floating(1.7014118346046923e38)), -1);
  EXPECT_EQ(compare(Value::integer(std::numeric_limits<Int128>::min()), Value::floating(-1.7014118346046923e38)), 0);
}

TEST(RegoValue, SetsAndObjectsAreSortedAndUnique) {
  Value s = Value::set({Value::integer(std::int64_t{2}), Value::floating(1.0), Value::integer(std::int64_t{1}),
                        Value::string("a")});
  EXPECT_EQ(debug_notation(s), R"(Set({Number(1), Number(2), String("a")}))");
  Value o = Value::object({{Value::string("b"), Value::null()},
                           {Value::string("a"), Value::boolean(false)},
                           {Value::string("b"), Value::boolean(true)}});
  EXPECT_EQ(debug_notation(o), R"(Object({String("a"): Bool(false), String("b"): Bool(true)}))");
  ASSERT_NE(o.find(Value::string("b")), nullptr);
  EXPECT_EQ(o.find(Value::string("c")), nullptr);
  EXPECT_NE(s.find(Value::integer(std::int64_t{1})), nullptr);
  EXPECT_NE(s.find(Value::floating(2.0)), nullptr);
}

TEST(RegoValue, DebugNotation) {
  EXPECT_EQ(debug_notation(Value()), "Undefined");
  EXPECT_EQ(debug_notation(Value::null()), "Null");
  EXPECT_EQ(debug_notation(Value::boolean(true)), "Bool(true)");
  EXPECT_EQ(debug_notation(Value::integer(std::int64_t{1})), "Number(1)");
  EXPECT_EQ(debug_notation(Value::floating(-2.5)), "Number(-2.5)");
  EXPECT_EQ(debug_notation(Value::floating(1e21)), "Number(1e+21)");
  EXPECT_EQ(debug_notation(Value::string("yes")), R"(String("yes"))");
  EXPECT_EQ(debug_notation(Value::string("a\"\\\n\t\x01\xff")), "String(\"a\\\"\\\\\\n\\t\\u{1}\xef\xbf\xbd\")");
  EXPECT_EQ(debug_notation(Value::array({})), "Array([])");
  EXPECT_EQ(debug_notation(Value::set({})), "Set({})");
  EXPECT_EQ(debug_notation(Value::object({})), "Object({})");
}

TEST(RegoValue, JsonRoundTrip) {
  const char* text = R"({"z":[1,-2,3.5,"s",null,true,{"k":[]}],"a":18446744073709551615})";
  auto v = from_json(Json::parse(text), 16);
  ASSERT_TRUE(v);
  EXPECT_EQ(json_text(*v), R"({"a":18446744073709551615,"z":[1,-2,3.5,"s",null,true,{"k":[]}]})");
  auto converted = to_json(*v);
  ASSERT_TRUE(converted);
  Json back = *converted;
  EXPECT_EQ(back["a"].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(back["z"][2].get<double>(), 3.5);
}

TEST(RegoValue, JsonDepthIsBounded) {
  Json deep = Json::array();
  for (int i = 0; i < 20; ++i) deep = Json::array({deep});
  EXPECT_FALSE(from_json(deep, 10));
  EXPECT_TRUE(from_json(deep, 30));
}

TEST(RegoValue, DepthAndWeight) {
  Value leaf = Value::string("x");
  Value arr = Value::array({leaf, Value::array({leaf, leaf})});
  EXPECT_EQ(arr.depth(), 2u);
  EXPECT_EQ(arr.weight(), 5u);
  EXPECT_EQ(leaf.depth(), 0u);
}

TEST(RegoValue, CopiesShareNodes) {
  Value a = Value::string(std::string(1000, 'x'));
  Value b = a;
  EXPECT_EQ(&a.as_string(), &b.as_string());
  Value c = std::move(b);
  EXPECT_TRUE(b.is_undefined());  // NOLINT(bugprone-use-after-move): moved-from values are undefined
  EXPECT_EQ(c.as_string().size(), 1000u);
}

}  // namespace
}  // namespace zor::rego
