#include "driver/core/session/runtime_namespace.h"

#include <gtest/gtest.h>

namespace zor::driver::core::session {
namespace {

const std::string kPrefix = "__zor_runtime_0123456789abcdef0123456789abcdef:";

TEST(RuntimeNamespace, PrefixAndLabels) {
  RuntimeId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    id[i] = static_cast<std::uint8_t>(i * 0x11);
  }
  EXPECT_EQ(runtime_id_text(id), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(runtime_namespace_prefix(id), "__zor_runtime_00112233445566778899aabbccddeeff:");

  EXPECT_EQ(namespace_session_label(kPrefix, "work"), kPrefix + "work");
  EXPECT_EQ(namespace_session_label(kPrefix, ""), "");
  EXPECT_EQ(namespace_session_label(kPrefix, "default"), "default");
  EXPECT_EQ(namespace_session_label(kPrefix, "Default"), kPrefix + "Default");
  EXPECT_EQ(namespace_session_label(kPrefix, kPrefix + "work"), kPrefix + "work");
  const std::string other = "__zor_runtime_ffffffffffffffffffffffffffffffff:work";
  EXPECT_EQ(namespace_session_label(kPrefix, other), kPrefix + other);
}

TEST(RuntimeNamespace, PublicLabel) {
  const std::string digits = "0123456789abcdef0123456789ABCDEF";
  struct Case {
    std::string label;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"__zor_runtime_" + digits + ":work", "work"},
      {"__zor_runtime_" + digits + ":", ""},
      {"__zor_runtime_" + digits + ":a:b", "a:b"},
      {"__zor_runtime_" + digits.substr(1) + ":work", "__zor_runtime_" + digits.substr(1) + ":work"},
      {"__zor_runtime_0123456789abcdeg0123456789ABCDEF:work", "__zor_runtime_0123456789abcdeg0123456789ABCDEF:work"},
      {"__zor_runtime_" + digits + "0:work", "__zor_runtime_" + digits + "0:work"},
      {"__zor_runtime_" + digits, "__zor_runtime_" + digits},
      {"__zor_runtime_", "__zor_runtime_"},
      {"work", "work"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(public_session_label(c.label), c.expected) << c.label;
  }
}

TEST(StripRuntimeNamespace, KeysStringsAndCollisions) {
  Json value = Json::object();
  value[kPrefix + "a"] = 1;
  value["a"] = 2;
  EXPECT_TRUE(strip_runtime_namespace_in_json(value, kPrefix));
  EXPECT_EQ(compact(value), R"({"a":2})");

  Json array = Json::array({"x " + kPrefix + "y", 3, true, nullptr});
  EXPECT_FALSE(strip_runtime_namespace_in_json(array, kPrefix));
  EXPECT_EQ(compact(array), R"(["x y",3,true,null])");

  // Order kept, nested objects rebuilt, several occurrences removed.
  Json nested = Json::parse(R"({"z":1,"list":[{"k":"v"}]})");
  nested["list"][0][kPrefix + "s" + kPrefix] = kPrefix + "w" + kPrefix + kPrefix;
  nested["m"] = Json::object({{"b", 1}, {kPrefix + "b", 2}});
  EXPECT_TRUE(strip_runtime_namespace_in_json(nested, kPrefix));
  EXPECT_EQ(compact(nested), R"({"z":1,"list":[{"k":"v","s":"w"}],"m":{"b":2}})");

  // An empty prefix changes nothing.
  Json same = Json::parse(R"({"a":"b"})");
  EXPECT_FALSE(strip_runtime_namespace_in_json(same, ""));
  EXPECT_EQ(compact(same), R"({"a":"b"})");
}

TEST(StripRuntimeNamespace, DeepNestingIsSafe) {
  // Far deeper than any recursive walk could take on a thread stack.
  Json value = kPrefix + "leaf";
  for (int i = 0; i < 200000; ++i) {
    Json wrapper = Json::array();
    wrapper.push_back(std::move(value));
    if (i % 2 == 0) {
      Json object = Json::object();
      object[kPrefix + "k"] = std::move(wrapper);
      value = std::move(object);
    } else {
      value = std::move(wrapper);
    }
  }
  EXPECT_FALSE(strip_runtime_namespace_in_json(value, kPrefix));
  const Json* node = &value;
  while (!node->is_string()) {
    if (node->is_object()) {
      ASSERT_EQ(node->begin().key(), "k");
    }
    node = node->is_object() ? &node->begin().value() : &(*node)[0];
  }
  EXPECT_EQ(*node, "leaf");
}

}  // namespace
}  // namespace zor::driver::core::session
