#include "driver/core/steps/step_parsing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace zor::driver::core::steps {
namespace {

// A tool that only publishes a definition.
class SchemaTool final : public tool::Tool {
 public:
  SchemaTool(std::string name, Json schema) {
    definition_.name = std::move(name);
    definition_.input_schema = std::move(schema);
  }
  const tool::ToolDefinition& definition() const override { return definition_; }
  tool::ToolResult call(const tool::CallContext&, Json) const override {
    return contract::tool_error_result_from_string("not called");
  }

 private:
  tool::ToolDefinition definition_;
};

std::vector<std::string> keys_of(const char* step_text, bool argument_fields) {
  const Json step = Json::parse(step_text);
  std::vector<std::string> out;
  StepEntryIterator at = step.cbegin();
  for (;;) {
    auto entry = argument_fields ? next_step_argument_field(at, step) : next_step_tool_key(at, step);
    if (!entry) break;
    out.push_back((*entry).key());
  }
  return out;
}

TEST(StepParsing, ToolKeysAndArgumentFields) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(keys_of(R"({"click":{"x":1},"expect":{"name":"a"}})", false), Keys{"click"});
  EXPECT_EQ(keys_of(R"({"click":{},"scroll":{}})", false), (Keys{"click", "scroll"}));
  // Whole keys, case-sensitive: "Tool" and "argsx" are not reserved.
  EXPECT_EQ(keys_of(R"({"Tool":1,"argsx":null,"timeout_ms":5,"wait_for":{}})", false), (Keys{"Tool", "argsx"}));
  EXPECT_EQ(keys_of(R"({"tool":"click","args":{},"x":1,"y":2,"session":null})", true), (Keys{"x", "y"}));
  EXPECT_EQ(keys_of(R"({"tool":"click","k":{}})", true), Keys{});
  EXPECT_EQ(keys_of(R"({"k":{}})", true), Keys{"k"});
  EXPECT_EQ(keys_of(R"({"tool":"click","k":{"a":1},"l":[],"m":false})", true), (Keys{"k", "l", "m"}));
}

TEST(StepParsing, ExpectLists) {
  const Json checks = Json::parse(R"([{"name":"a"},{"text":"b","timeout_ms":50},{"nth":-1}])");
  auto failed = parse_expect_list(checks.get_ref<const Json::array_t&>());
  ASSERT_FALSE(failed.has_value());
  auto alone = locate::parse_element_query(checks[2], locate::kExpectTimeoutMs);
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(failed.error(), "expect 3: " + alone.error());

  const Json two(Json::array_t(checks.begin(), checks.begin() + 2));
  auto parsed = parse_expect_list(two.get_ref<const Json::array_t&>());
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].timeout, std::chrono::milliseconds(2000));
  EXPECT_EQ((*parsed)[1].timeout, std::chrono::milliseconds(50));
  EXPECT_EQ((*parsed)[1].locator.text, "b");

  auto empty = parse_expect_list({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  EXPECT_EQ(expect_error("bad"), "expect: bad");
  EXPECT_EQ(named_step_error("click", "invalid arguments: x"), "click: invalid arguments: x");
}

TEST(StepParsing, ShiftedKeyText) {
  struct Case {
    std::string key;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {" AT ", "@"},         {"Question-Mark", "?"}, {"question_mark", "?"}, {"QUESTION MARK", "?"},
      {"@", "@"},            {"a", std::nullopt},    {"-", std::nullopt},    {"\"", "\""},
      {"", std::nullopt},    {"enter", std::nullopt}, {"numbersign", "#"},   {"pound", "#"},
      {"quotedbl", "\""},    {"\u00a0star\u3000", "*"}, {"}", "}"},         {"=", std::nullopt},
      {"AT\u00c9", std::nullopt}, {" @ ", "@"},       {"@@", std::nullopt},  {"doublequote", "\""},
  };
  for (const Case& c : cases) EXPECT_EQ(shifted_key_text(c.key), c.text) << "[" << c.key << "]";
}

TEST(StepParsing, ToolArgumentsAgainstSchemas) {
  tool::ToolRegistry registry;
  registry.register_shared(std::make_shared<SchemaTool>(
      "click", Json::parse(R"({"type":"object","properties":{"x":{"type":"integer"},"pid":{"type":"integer"}},
                               "additionalProperties":false})")));
  registry.register_shared(std::make_shared<SchemaTool>("odd", Json::parse(R"({"type":"object","minProperties":1})")));
  registry.register_shared(std::make_shared<SchemaTool>("broken", Json::parse(R"({"type":"no such type"})")));
  registry.register_shared(std::make_shared<SchemaTool>("bare", Json::parse(R"({"type":"object"})")));

  EXPECT_TRUE(tool_accepts_argument(registry, "click", "pid"));
  // Only the augmentation adds `session`: the tool's own schema does not.
  EXPECT_FALSE(tool_accepts_argument(registry, "click", "session"));
  EXPECT_FALSE(tool_accepts_argument(registry, "bare", "pid"));
  EXPECT_FALSE(tool_accepts_argument(registry, "missing", "pid"));

  EXPECT_EQ(validate_tool_arguments(registry, "x", Json::object()), "tool `x` is not available on this platform");
  EXPECT_EQ(validate_tool_arguments(registry, "click", Json::parse(R"({"x":3,"session":"a"})")), std::nullopt);
  EXPECT_EQ(validate_tool_arguments(registry, "click", Json::parse(R"({"x":"3"})")),
            "invalid arguments at /x: must be of type integer, found string");
  const auto root = validate_tool_arguments(registry, "click", Json::array());
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(root->starts_with("invalid arguments: ")) << *root;
  const auto unusable = validate_tool_arguments(registry, "broken", Json::object());
  ASSERT_TRUE(unusable.has_value());
  EXPECT_TRUE(unusable->starts_with("input schema is unusable: ")) << *unusable;
}

TEST(StepParsing, TreeLines) {
  using Pair = std::pair<std::string, std::string>;
  struct Case {
    std::string line;
    std::optional<Pair> parsed;
  };
  const std::vector<Case> cases = {
      {"  - [12] button \"OK\" more", Pair{"button", "OK"}},
      {"- text", Pair{"text", ""}},
      {"- [7]", Pair{"[7]", ""}},
      {"x- [1] a", std::nullopt},
      {"- ", Pair{"", ""}},
      {"- [3] link \"unclosed", Pair{"link", ""}},
      {"- [3]button \"A\"", Pair{"[3]button", "A"}},
      // The role ends at the first space, even an early one.
      {"-  button \"A\"", Pair{"", ""}},
      {"\u3000- tab   \"Sheet 2\"", Pair{"tab", "Sheet 2"}},
      {"-", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_tree_line(c.line), c.parsed) << "[" << c.line << "]";
}

}  // namespace
}  // namespace zor::driver::core::steps
