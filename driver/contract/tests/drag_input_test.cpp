#include "driver/contract/inputs/drag_input.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zor::driver::contract::inputs {
namespace {

// "ok", or the detail of the refusal after checking the refusal's shape.
std::string drag_outcome(const char* json) {
  auto read = read_drag_input(Json::parse(json));
  if (read) return "ok";
  const ToolResult& result = read.error();
  EXPECT_EQ(result.is_error, true);
  const Json& structured = *result.structured_content;
  std::vector<std::string> keys;
  for (const auto& [key, value] : structured.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "tool", "detail"})) << json;
  EXPECT_EQ(structured["code"], "invalid_arguments");
  EXPECT_EQ(structured["tool"], "drag");
  const std::string detail = structured["detail"];
  EXPECT_EQ(result.content.size(), 1u);
  EXPECT_EQ(std::get<TextContent>(result.content.at(0)).text, "drag: invalid arguments: " + detail);
  return detail;
}

TEST(DragInput, DesktopExampleLeavesTheOptionalFieldsUnset) {
  auto read = read_drag_input(Json::parse(R"({"from_x":10,"from_y":20,"to_x":300,"to_y":40,"scope":"desktop"})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->from_x, 10);
  EXPECT_EQ(read->from_y, 20);
  EXPECT_EQ(read->to_x, 300);
  EXPECT_EQ(read->to_y, 40);
  EXPECT_EQ(read->scope, DesktopScope::desktop);
  EXPECT_FALSE(read->target || read->session || read->duration_ms || read->steps || read->button || read->modifier);
}

TEST(DragInput, FullObjectAndNullsAsNotGiven) {
  auto full = read_drag_input(Json::parse(
      R"({"modifier":["shift","ctrl"],"button":"middle","steps":0,"duration_ms":10000,"session":"s",)"
      R"("target":{"kind":"desktop","display_id":"d1"},"from_x":-1.5,"from_y":2,"to_x":3,"to_y":4.25})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->from_x, -1.5);
  EXPECT_EQ(full->to_y, 4.25);
  EXPECT_EQ(full->steps, 0u);  // the schema's minimum plays no part here
  EXPECT_EQ(full->duration_ms, 10000u);
  EXPECT_EQ(full->button, ClickButton::middle);
  EXPECT_EQ(full->modifier, (std::vector<std::string>{"shift", "ctrl"}));
  EXPECT_EQ(full->session, "s");
  EXPECT_TRUE(full->target);

  auto nulls = read_drag_input(Json::parse(
      R"({"from_x":1,"from_y":2,"to_x":3,"to_y":4,"button":null,"modifier":null,"session":null,)"
      R"("target":null,"scope":null,"steps":null,"duration_ms":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->button || nulls->modifier || nulls->session || nulls->target || nulls->scope ||
               nulls->steps || nulls->duration_ms);
}

TEST(DragInput, RefusalTable) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"from_x":1,"from_y":2,"to_x":3})", "missing field `to_y`"},
      {R"({"from_y":2,"to_x":3})", "missing field `from_x`"},
      {R"({"from_x":null,"from_y":2,"to_x":3,"to_y":4})", "invalid type: null, expected f64"},
      {R"({"from_x":"1","from_y":2,"to_x":3,"to_y":4})", "invalid type: string \"1\", expected f64"},
      {R"({"from_x":1,"from_y":2,"to_x":3,"to_y":4,"steps":2.5})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"from_x":1,"from_y":2,"to_x":3,"to_y":4,"steps":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"from_x":1,"from_y":2,"to_x":3,"to_y":4,"duration_ms":500.0})",
       "invalid type: floating point `500.0`, expected u64"},
      {R"({"from_x":1,"from_y":2,"to_x":3,"to_y":4,"button":"Right"})",
       "unknown variant `Right`, expected one of `left`, `right`, `middle`"},
      {R"({"from_x":1,"from_y":2,"to_x":3,"to_y":4,"scope":"window"})",
       "unknown variant `window`, expected `desktop`"},
      {R"({"from_x":1,"from_y":2,"to_x":3,"to_y":4,"modifier":"ctrl"})",
       "invalid type: string \"ctrl\", expected a sequence"},
      // An unknown key fails at once, before the missing coordinates.
      {R"({"k":1})",
       "unknown field `k`, expected one of `from_x`, `from_y`, `to_x`, `to_y`, `target`, `scope`, `session`, "
       "`duration_ms`, `steps`, `button`, `modifier`"},
      {"5", "invalid type: integer `5`, expected struct DragInput"},
      {R"("drag")", "invalid type: string \"drag\", expected struct DragInput"},
      {"[1,2,3]", "invalid length 3, expected struct DragInput with 11 elements"},
      {R"([1,2,3,4,null,"desktop","s",500,20,"left",["ctrl"],null])",
       "invalid length 12, expected fewer elements in array"},
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(drag_outcome(json), want) << json;
}

TEST(DragInput, ArrayFormHoldsTheFieldsInOrder) {
  auto four = read_drag_input(Json::parse("[1,2,3,4]"));
  ASSERT_TRUE(four);
  EXPECT_EQ(four->to_y, 4);
  EXPECT_FALSE(four->steps);
  auto eleven = read_drag_input(Json::parse(R"([1,2,3,4,null,"desktop","s",500,20,"right",["ctrl"]])"));
  ASSERT_TRUE(eleven);
  EXPECT_EQ(eleven->scope, DesktopScope::desktop);
  EXPECT_EQ(eleven->session, "s");
  EXPECT_EQ(eleven->duration_ms, 500u);
  EXPECT_EQ(eleven->steps, 20u);
  EXPECT_EQ(eleven->button, ClickButton::right);
  EXPECT_EQ(eleven->modifier, (std::vector<std::string>{"ctrl"}));
}

}  // namespace
}  // namespace zor::driver::contract::inputs
