#include <gtest/gtest.h>

#include <string>

#include "common/json_text.h"
#include "infra/page/tool_call_guards.h"

namespace zor::infra::page {
namespace {

Json guards_json(std::string_view text) {
  auto parsed = read_json_text(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : Json();
}

TEST(PagePlaceholders, SyntaxTable) {
  struct Row {
    std::string text;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {"{{card_pin}}", {"card_pin"}},
      {"pin {{  a1_b }} and {{c}}", {"a1_b", "c"}},
      {"{{Card}}", {}},        // starts with a capital
      {"{{1a}}", {}},          // starts with a digit
      {"{{a-b}}", {}},         // a character outside the name
      {"{{ a}", {}},           // not closed
      {"{{{a}}", {"a"}},       // the scan goes on after the first brace
      {"{{\ta}}", {}},         // only U+0020 around the name
      {"{{}}{{x}}", {"x"}},
      {"", {}},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(placeholder_names(row.text), row.names) << row.text;
    EXPECT_EQ(text_has_placeholder(row.text), !row.names.empty()) << row.text;
  }
}

TEST(PagePlaceholders, ArgumentAndAnywhere) {
  EXPECT_EQ(find_placeholder_argument(guards_json(R"({"text":"{{pin}}","value":"{{code}}"})")), "value");
  EXPECT_EQ(find_placeholder_argument(guards_json(R"({"value":5,"text":"x {{pin}}"})")), "text");
  EXPECT_EQ(find_placeholder_argument(guards_json(R"({"value":["{{pin}}"]})")), std::nullopt);
  EXPECT_EQ(find_placeholder_argument(guards_json(R"(["{{pin}}"])")), std::nullopt);

  EXPECT_TRUE(json_has_placeholder(guards_json(R"({"a":{"{{pin}}":1}})")));       // a member name
  EXPECT_TRUE(json_has_placeholder(guards_json(R"({"keys":[1,[null,"{{x}}"]]})")));  // deep in arrays
  EXPECT_FALSE(json_has_placeholder(guards_json(R"({"a":"{{A}}","b":[1,true]})")));
}

TEST(PagePlaceholders, DeepNestingKeepsItsOwnStack) {
  constexpr int kDepth = 200000;
  Json value = "{{pin}}";
  for (int i = 0; i < kDepth; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  EXPECT_TRUE(json_has_placeholder(value));
  EXPECT_FALSE(json_has_out_file_argument(value));
  // Tear the chain down without recursion.
  while (value.is_array() && !value.empty()) {
    Json inner = std::move(value[0]);
    value = std::move(inner);
  }
}

TEST(PageOutFile, NamesEndingInOutFileWithAValue) {
  struct Row {
    std::string arguments;
    bool names;
  };
  const Row rows[] = {
      {R"({"screenshot_out_file":"C:\\a.png"})", true},
      {R"({"screenshot_out_file":null})", false},
      {R"({"out_file":"x"})", true},
      {R"({"out_files":"x"})", false},
      {R"({"steps":[{"args":{"png_out_file":false}}]})", true},
      {R"({"out_fil":"x"})", false},
      {R"(["screenshot_out_file"])", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(json_has_out_file_argument(guards_json(row.arguments)), row.names) << row.arguments;
  }
}

TEST(PageArgumentDefaults, ScreenshotsOffWhereAbsentCallerValuesStay) {
  struct Row {
    std::string tool;
    std::string arguments;
    std::string expected;
  };
  const Row rows[] = {
      {"get_window_state", R"({"pid":1})", R"({"pid":1,"include_screenshot":false})"},
      {"get_window_state", R"({"include_screenshot":true,"pid":1})", R"({"include_screenshot":true,"pid":1})"},
      {"click", R"({"pid":1})", R"({"pid":1})"},
      {"run_steps",
       R"({"observe":{},"steps":[{"tool":"get_window_state"},{"tool":"get_window_state","args":{"include_screenshot":true}},{"get_window_state":{"pid":1}},{"get_window_state":true},{"tool":"click"},5]})",
       R"({"observe":{"include_screenshot":false},"steps":[{"tool":"get_window_state","args":{"include_screenshot":false}},{"tool":"get_window_state","args":{"include_screenshot":true}},{"get_window_state":{"pid":1,"include_screenshot":false}},{"get_window_state":true},{"tool":"click"},5]})"},
      {"run_steps", R"({"observe":true,"steps":"x"})", R"({"observe":true,"steps":"x"})"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(compact(mcp_call_argument_defaults(row.tool, guards_json(row.arguments))), row.expected) << row.arguments;
  }
}

TEST(PageResults, HasImage) {
  EXPECT_TRUE(result_has_image(guards_json(R"({"content":[{"type":"text"},{"type":"image"}]})")));
  EXPECT_FALSE(result_has_image(guards_json(R"({"content":[{"type":"text","text":"image"}]})")));
  EXPECT_FALSE(result_has_image(guards_json(R"({"content":{"type":"image"}})")));
  EXPECT_FALSE(result_has_image(guards_json(R"([{"type":"image"}])")));
}

TEST(PageToolSchemas, EntryShape) {
  const Json tool = web_page_tool_schemas();
  EXPECT_EQ(compact(tool["annotations"]), R"({"readOnlyHint":false,"destructiveHint":false,"openWorldHint":true})");
  std::vector<std::string> keys;
  for (const auto& [key, value] : tool.items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema", "annotations"}));
  const Json& schema = tool["inputSchema"];
  EXPECT_EQ(compact(schema["required"]), R"(["action"])");
  EXPECT_EQ(schema["properties"].size(), 11u);
  EXPECT_EQ(schema["properties"]["action"]["enum"].size(), 27u);
  EXPECT_EQ(compact(schema["properties"]["arg"]), R"({"description":"evaluate: what's handed to the function"})");
  EXPECT_EQ(schema["properties"]["locator"]["items"]["properties"]["by"]["enum"].size(), 13u);
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_TRUE(tool["description"].get<std::string>().starts_with("A tab in a Chromium browser"));
  EXPECT_TRUE(tool["description"].get<std::string>().ends_with("work their windows with the other tools."));
}

}  // namespace
}  // namespace zor::infra::page
