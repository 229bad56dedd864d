#include <gtest/gtest.h>

#include <string>

#include "common/json_text.h"
#include "driver/sdk/session_keys.h"

namespace zor::driver::sdk {
namespace {

Json shaping_json(std::string_view text) {
  auto parsed = read_json_text(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : Json();
}

TEST(StripSessionKeys, EveryDepthLastMemberTakesThePlace) {
  struct Row {
    std::string arguments;
    std::string stripped;
  };
  const Row rows[] = {
      {R"({"a":1,"session":"s","b":2})", R"({"a":1,"b":2})"},
      {R"({"session":"s","a":1,"b":2})", R"({"b":2,"a":1})"},
      {R"({"a":1,"b":2,"session":"s"})", R"({"a":1,"b":2})"},
      {R"({"session":"s"})", R"({})"},
      {R"({"steps":[{"session":"x","tool":"click"},{"tool":"scroll","session":null}]})",
       R"({"steps":[{"tool":"click"},{"tool":"scroll"}]})"},
      {R"({"session":"x","window":{"session":1,"pid":4},"steps":[{"session":2}]})",
       R"({"steps":[{}],"window":{"pid":4}})"},
      // Only the exact name.
      {R"({"Session":1,"sessions":2,"session ":3,"sessio":4})",
       R"({"Session":1,"sessions":2,"session ":3,"sessio":4})"},
      // A session's value is stripped with it, whatever it holds.
      {R"({"session":{"session":{"x":1}},"k":[[{"session":1,"v":[{"session":2}]}]]})",
       R"({"k":[[{"v":[{}]}]]})"},
      {R"([{"session":1},"session",{"a":{"session":[]}}])", R"([{},"session",{"a":{}}])"},
      {R"("session")", R"("session")"},
      {R"(5)", R"(5)"},
      {R"(null)", R"(null)"},
  };
  for (const Row& row : rows) {
    Json value = shaping_json(row.arguments);
    strip_session_keys(value);
    EXPECT_EQ(compact(value), row.stripped) << row.arguments;
  }
}

TEST(StripSessionKeys, HostileShapes) {
  // Nesting far deeper than any reader admits: the walk keeps its own stack.
  constexpr int kDepth = 100000;
  Json value = Json::object();
  value["session"] = 0;
  for (int i = 0; i < kDepth; ++i) {
    Json outer = Json::object();
    outer["session"] = i;
    // (An initializer list would copy the tree.)
    outer["next"] = Json::array();
    outer["next"].push_back(std::move(value));
    value = std::move(outer);
  }
  strip_session_keys(value);
  const Json* node = &value;
  int depth = 0;
  while (node->is_object() && node->contains("next")) {
    EXPECT_FALSE(node->contains("session"));
    ASSERT_EQ(node->size(), 1u);
    node = &(*node)["next"][0];
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(compact(*node), "{}");

  // A wide object loses its first member: the last one moves in front, the
  // rest keep their order.
  Json wide = Json::object();
  wide["session"] = true;
  constexpr int kWidth = 20000;
  for (int i = 0; i < kWidth; ++i) {
    wide.get_ptr<Json::object_t*>()->Container::emplace_back("k" + std::to_string(i), i);
  }
  strip_session_keys(wide);
  ASSERT_EQ(wide.size(), static_cast<std::size_t>(kWidth));
  auto it = wide.begin();
  EXPECT_EQ(it.key(), "k" + std::to_string(kWidth - 1));
  ++it;
  for (int i = 0; i < kWidth - 1; ++i, ++it) {
    ASSERT_EQ(it.key(), "k" + std::to_string(i));
  }
}

}  // namespace
}  // namespace zor::driver::sdk
