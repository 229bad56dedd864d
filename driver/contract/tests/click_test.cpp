#include "driver/contract/inputs/click.h"

#include <gtest/gtest.h>

namespace zor::driver::contract::inputs {
namespace {

TEST(SessionLabel, FirstNonEmptyStringWins) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {R"({"session":"alpha","_session_id":"beta"})", "alpha"},
      {R"({"session":"","_session_id":"beta"})", "beta"},
      {R"({"session":7,"cursor_id":"default"})", "default"},
      {R"({"cursor_id":""})", std::nullopt},
      {R"(["alpha"])", std::nullopt},
      {R"({"session":"  padded  "})", "  padded  "},
      {R"({"Session":"x"})", std::nullopt},
      {R"({"session":null,"_session_id":["x"],"cursor_id":"c"})", "c"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(session_label_from_arguments(Json::parse(json)), want) << json;
  }
}

TEST(AppFilter, TrimsAndLowerCases) {
  const std::vector<std::string> notepad{"Notepad"};
  const std::vector<std::string> empty{""};
  const std::vector<std::string> greek{"ΟΔΥΣΣΕΥΣ"};
  EXPECT_TRUE(app_filter_matches(" NOTE ", notepad));
  EXPECT_TRUE(app_filter_matches("   ", notepad));
  EXPECT_TRUE(app_filter_matches("\u3000\u00a0", empty));  // Unicode white space only
  EXPECT_FALSE(app_filter_matches("pad", empty));
  EXPECT_TRUE(app_filter_matches("", empty));
  EXPECT_FALSE(app_filter_matches("word", notepad));
  EXPECT_TRUE(app_filter_matches("\u2003pad\u2003", notepad));
  EXPECT_TRUE(app_filter_matches("οδυσσευς", greek));  // whole-string mapping: final sigma
  EXPECT_TRUE(app_filter_matches("x", std::vector<std::string>{"a", "X"}));
}

std::string click_outcome(const char* json) {
  auto read = parse_click_tool_arguments(Json::parse(json));
  if (std::holds_alternative<LegacyClickInput>(read)) {
    return "ok";
  }
  const auto& result = std::get<ToolResult>(read);
  const std::string detail = (*result.structured_content)["detail"];
  EXPECT_EQ(std::get<TextContent>(result.content.at(0)).text, "click: invalid arguments: " + detail);
  EXPECT_EQ(result.is_error, true);
  return detail;
}

TEST(ClickArguments, ReadingTable) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"x":10,"y":20,"scope":"desktop","delivery_mode":"foreground","pid":null})", "ok"},
      {R"({"y":20,"scope":"desktop"})", "missing field `x`"},
      {R"({"x":1})", "missing field `y`"},
      {R"({"x":"10","y":20})", "invalid type: string \"10\", expected f64"},
      {R"({"x":null,"y":20})", "invalid type: null, expected f64"},
      {R"({"x":1,"y":2,"button":"Left"})", "unknown variant `Left`, expected one of `left`, `right`, `middle`"},
      {R"({"x":1,"y":2,"scope":"window"})", "unknown variant `window`, expected `desktop`"},
      {R"({"x":1,"y":2,"count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"x":1,"y":2,"count":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"x":1,"y":2,"count":0})", "ok"},
      {R"({"x":1,"y":2,"count":null,"session":null,"button":null,"target":null})", "ok"},
      {R"({"x":1,"y":2,"session":5})", "invalid type: integer `5`, expected a string"},
      {R"([1,2])", "ok"},
      {R"([1])", "invalid length 1, expected struct LegacyClickInput with 7 elements"},
      {R"([1,2,null,null,null,null,null,null])", "invalid length 8, expected fewer elements in array"},
      {R"("click")", "invalid type: string \"click\", expected struct LegacyClickInput"},
      // Targets.
      {R"({"x":1,"y":2,"target":{"kind":"window","pid":1}})", "missing field `window_id`"},
      {R"({"x":1,"y":2,"target":{"window_id":2,"kind":"window"}})", "missing field `pid`"},
      {R"({"x":1,"y":2,"target":{"pid":1,"window_id":2}})", "missing field `kind`"},
      {R"({"x":1,"y":2,"target":{"kind":"screen"}})", "unknown variant `screen`, expected `window` or `desktop`"},
      {R"({"x":1,"y":2,"target":{"kind":1}})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"x":1,"y":2,"target":"desktop"})", "invalid type: string \"desktop\", expected internally tagged enum ActionTarget"},
      {R"({"x":1,"y":2,"target":{"display_id":"primary","pid":5,"kind":"desktop"}})", "ok"},
      {R"({"x":1,"y":2,"target":{"kind":"desktop"}})", "missing field `display_id`"},
      {R"({"x":1,"y":2,"target":{"kind":"desktop","display_id":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"x":1,"y":2,"target":{"kind":"window","pid":1,"window_id":"2"}})",
       "invalid type: string \"2\", expected u64"},
      {R"({"x":1,"y":2,"target":{"kind":"window","pid":4294967296,"window_id":2}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"x":1,"y":2,"target":{"kind":"window","pid":1,"window_id":-2}})",
       "invalid value: integer `-2`, expected u64"},
      {R"({"x":1,"y":2,"target":{"kind":"window","pid":1.0,"window_id":2}})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"x":1,"y":2,"target":{"kind":"window","pid":1,"window_id":2,"display_id":3}})", "ok"},
      {R"({"x":1,"y":2,"target":[]})", "missing field `kind`"},
      {R"({"x":1,"y":2,"target":["window",1,2]})", "ok"},
      {R"({"x":1,"y":2,"target":["window",1]})", "invalid length 1, expected struct variant ActionTarget::Window with 2 elements"},
      {R"({"x":1,"y":2,"target":["window","a"]})", "invalid type: string \"a\", expected u32"},
      {R"({"x":1,"y":2,"target":["window",1,2,3]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"x":1,"y":2,"target":["desktop"]})", "invalid length 0, expected struct variant ActionTarget::Desktop with 1 element"},
      {R"({"x":1,"y":2,"target":["desktop","primary","x"]})", "invalid length 2, expected 1 element in sequence"},
  };
  for (const auto& [json, want] : cases) {
    EXPECT_EQ(click_outcome(json), want) << json;
  }
}

TEST(ClickArguments, ValuesAndResultShape) {
  auto read = parse_click_tool_arguments(
      Json::parse(R"({"session":"s","x":10,"y":20.5,"target":{"display_id":"primary","kind":"desktop"},"count":2})"));
  const auto& input = std::get<LegacyClickInput>(read);
  EXPECT_EQ(input.x, 10.0);
  EXPECT_EQ(input.y, 20.5);
  EXPECT_EQ(input.session, "s");
  EXPECT_EQ(input.count, 2u);
  ASSERT_TRUE(input.target);
  EXPECT_EQ(input.target->kind, ActionTarget::Kind::desktop);
  EXPECT_EQ(input.target->desktop.display_id, "primary");

  auto failed = parse_click_tool_arguments(Json::parse(R"({"y":20,"scope":"desktop"})"));
  EXPECT_EQ(compact(tool_result_to_mcp_json(std::get<ToolResult>(failed))),
            R"({"content":[{"type":"text","text":"click: invalid arguments: missing field `x`"}],"isError":true,)"
            R"("structuredContent":{"code":"invalid_arguments","tool":"click","detail":"missing field `x`"}})");

  const auto window = deserialize_action_target(Json::parse(R"({"kind":"window","pid":7,"window_id":18446744073709551615})"));
  ASSERT_TRUE(window && *window);
  EXPECT_EQ((*window)->window.window_id, 18446744073709551615u);
  EXPECT_FALSE(*deserialize_action_target(Json(nullptr)));
}

}  // namespace
}  // namespace zor::driver::contract::inputs
