#include "driver/contract/inputs/fields.h"

#include <gtest/gtest.h>

#include "driver/contract/schema.h"

namespace zor::driver::contract::inputs {
namespace {

Json published(Json schema) {
  Json root = Json::object();
  root["type"] = "object";
  root["properties"] = Json::object();
  root["properties"]["p"] = std::move(schema);
  return schema::publish_input_schema(std::move(root), "T")["properties"]["p"];
}

TEST(InputFields, BuiltAndPublishedForms) {
  struct Case {
    const char* name;
    Json built;
    const char* want_built;
    const char* want_published;  // nullptr: same as built
  };
  const Case cases[] = {
      {"number", number_schema(), R"({"type":"number"})", nullptr},
      {"positive_number", positive_number_schema(), R"({"type":"number","minimum":1})", nullptr},
      {"positive_integer", positive_integer_schema(), R"({"type":"integer","minimum":1})", nullptr},
      {"desktop_scope", desktop_scope_schema(), R"({"const":"desktop"})", R"({"type":"string","enum":["desktop"]})"},
      {"delivery_mode", input_delivery_mode_schema(), R"({"type":"string","enum":["background","foreground"]})", nullptr},
      {"click_button", click_button_schema(), R"({"type":"string","enum":["left","right","middle"]})", nullptr},
      {"click_count", click_count_schema(), R"({"type":"integer","minimum":1,"maximum":3})", nullptr},
      {"element_token", element_token_schema(), R"({"type":"string","pattern":"^s[0-9a-f]{8}:[0-9]+$"})", nullptr},
      {"nonempty_string", nonempty_string_schema(), R"({"type":"string","minLength":1})", nullptr},
      {"menu_path", menu_path_schema(),
       R"({"type":"array","minItems":1,"maxItems":16,"items":{"type":"string","minLength":1,"maxLength":200}})", nullptr},
      {"scroll_by", scroll_by_schema(), R"({"type":"string","enum":["line","page"]})", nullptr},
      {"scroll_amount", scroll_amount_schema(), R"({"type":"integer","minimum":1,"maximum":50})", nullptr},
      {"drag_duration", drag_duration_schema(), R"({"type":"integer","minimum":0,"maximum":10000})", nullptr},
      {"drag_steps", drag_steps_schema(), R"({"type":"integer","minimum":1,"maximum":200})", nullptr},
      {"string", string_schema(), R"({"type":"string"})", nullptr},
      {"string_list", string_list_schema(), R"({"type":"array","items":{"type":"string"}})", nullptr},
      {"scroll_direction", scroll_direction_schema(), R"({"type":"string","enum":["up","down","left","right"]})",
       nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact(c.built), c.want_built) << c.name;
    EXPECT_EQ(compact(published(c.built)), c.want_published ? c.want_published : c.want_built) << c.name;
  }
}

constexpr const char* kTargetDescription =
    "Exact window (kind \\\"window\\\", with pid and window_id) or desktop (kind \\\"desktop\\\", with display_id). "
    "\\\"primary\\\" is the portable desktop target.";

TEST(InputFields, ActionTarget) {
  const Json target = action_target_json_schema();
  EXPECT_EQ(target["description"].get<std::string>().size(), 140u);
  EXPECT_EQ(compact(target), std::string(R"({"type":"object","description":")") + kTargetDescription +
                                 R"(","required":["kind"],"properties":{"kind":{"type":"string","enum":["window",)"
                                 R"("desktop"]},"pid":{"type":"integer","minimum":0},"window_id":{"type":"integer",)"
                                 R"("minimum":0},"display_id":{"type":"string"}}})");
  Json published_target = target;
  published_target["additionalProperties"] = true;
  EXPECT_EQ(compact(published(target)), compact(published_target));
  EXPECT_EQ(compact(optional_action_target_json_schema()["type"]), R"(["object","null"])");
  EXPECT_EQ(compact(published(optional_action_target_json_schema())), compact(published_target));
}

TEST(InputFields, ClickInputBuiltAndPublished) {
  const Json built = click_input_json_schema();
  EXPECT_EQ(compact(built["properties"]["session"]),
            R"({"type":"string","description":"For multi-call work, prefer a short public session label and repeat )"
            R"(it on every call that\naccepts it.","default":null})");
  EXPECT_EQ(compact(built["properties"]["count"]), R"({"type":"integer","minimum":1,"maximum":3,"default":null})");

  const Json published = schema::publish_input_schema(built, "ClickInput");
  std::vector<std::string> root_keys;
  for (auto& [key, value] : published.items()) {
    root_keys.push_back(key);
  }
  EXPECT_EQ(root_keys, (std::vector<std::string>{"type", "additionalProperties", "properties", "required"}));
  EXPECT_EQ(published["additionalProperties"], false);
  EXPECT_EQ(compact(published["required"]), R"(["target","delivery_mode"])");
  EXPECT_EQ(compact(published["properties"]["x"]), R"({"type":"number"})");
  EXPECT_EQ(compact(published["properties"]["element_token"]), R"({"type":"string","pattern":"^s[0-9a-f]{8}:[0-9]+$"})");
  EXPECT_EQ(compact(published["properties"]["target"]), compact(schema::publish_input_schema(action_target_json_schema(), "")));
  std::vector<std::string> names;
  for (auto& [key, value] : published["properties"].items()) {
    names.push_back(key);
    EXPECT_FALSE(value.contains("default")) << key;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"target", "delivery_mode", "x", "y", "element_token", "capture_id",
                                             "session", "button", "count"}));
}

}  // namespace
}  // namespace zor::driver::contract::inputs
