// The keyboard tools' published definitions: what each publishes, in which
// order, and that the properties they share are the shared ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "driver/core/targeting/shared_arguments.h"
#include "driver/core/tool/input_schema.h"
#include "driver/platform-windows/tools/hotkey/hotkey_tool.h"
#include "driver/platform-windows/tools/press_key/press_key_definition.h"
#include "driver/platform-windows/tools/type_text/type_text_definition.h"

namespace zor::driver::platform_windows::tools {
namespace {

using core::tool::ToolDefinition;

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

struct Expected {
  const ToolDefinition& (*definition)();
  const char* name;
  std::size_t description_bytes;
  std::vector<std::string> properties;
  const char* required;
  bool shared_element_token;
};

const std::vector<Expected>& expected_definitions() {
  static const std::vector<Expected> expected{
      {&hotkey::hotkey_tool_definition, "hotkey", 2140,
       {"session", "scope", "pid", "keys", "element_token", "x", "y", "window_id", "delivery_mode"}, "keys", true},
      {&press_key::press_key_tool_definition, "press_key", 989,
       {"session", "scope", "pid", "key", "modifiers", "element_token", "x", "y", "window_id", "delivery_mode"}, "key",
       true},
      {&type_text::type_text_tool_definition, "type_text", 1838,
       {"session", "scope", "pid", "text", "literal", "window_id", "element_token", "x", "y", "delay_ms",
        "delivery_mode"},
       "text", false},
  };
  return expected;
}

TEST(KeyboardDefinitions, EachPublishesItsMembersInOrderOnce) {
  for (const auto& want : expected_definitions()) {
    SCOPED_TRACE(want.name);
    const ToolDefinition& definition = want.definition();
    EXPECT_EQ(&definition, &want.definition());
    EXPECT_EQ(definition.name, want.name);
    EXPECT_EQ(definition.description.size(), want.description_bytes);
    EXPECT_EQ(definition.description.find("\n\n\n"), std::string::npos);
    EXPECT_FALSE(definition.annotations.read_only_hint);
    EXPECT_TRUE(definition.annotations.destructive_hint);
    EXPECT_FALSE(definition.annotations.idempotent_hint);
    EXPECT_TRUE(definition.annotations.open_world_hint);

    const Json& schema = definition.input_schema;
    EXPECT_EQ(keys_of(schema), (std::vector<std::string>{"type", "required", "properties", "additionalProperties"}));
    EXPECT_EQ(schema.at("type"), "object");
    EXPECT_EQ(schema.at("required"), Json::array({want.required}));
    EXPECT_EQ(schema.at("additionalProperties"), false);
    const Json& properties = schema.at("properties");
    EXPECT_EQ(keys_of(properties), want.properties);

    // Inside a property: "type", then what narrows it, then "description".
    for (auto it = properties.begin(); it != properties.end(); ++it) {
      SCOPED_TRACE(it.key());
      const std::vector<std::string> members = keys_of(it.value());
      ASSERT_GE(members.size(), 2u);
      EXPECT_EQ(members.front(), "type");
      EXPECT_EQ(members.back(), "description");
      EXPECT_EQ(it.value().at("description").get<std::string>().find('\n'), std::string::npos);
    }
    EXPECT_EQ(properties.at("session"), core::tool::session_label_property_schema());
    EXPECT_EQ(properties.at("delivery_mode"), core::targeting::delivery_mode_property_schema());
    EXPECT_EQ(properties.at("element_token") == core::targeting::element_token_property_schema(),
              want.shared_element_token);
    EXPECT_EQ(properties.at("element_token").at("pattern"), "^s[0-9a-f]{8}:[0-9]+$");
    EXPECT_EQ(compact(properties.at("scope")),
              R"({"type":"string","enum":["window","desktop"],"description":")" +
                  properties.at("scope").at("description").get<std::string>() + R"("})");
    EXPECT_EQ(compact(properties.at("pid")), R"({"type":"integer","description":"Target process ID."})");
  }
}

TEST(KeyboardDefinitions, TheNarrowedPropertiesCarryTheirBounds) {
  const Json& hotkey = hotkey::hotkey_tool_definition().input_schema.at("properties");
  EXPECT_EQ(keys_of(hotkey.at("keys")), (std::vector<std::string>{"type", "items", "minItems", "description"}));
  EXPECT_EQ(hotkey.at("keys").at("minItems"), 2);
  EXPECT_EQ(hotkey.at("keys").at("description"), "Modifier(s) and one non-modifier key, e.g. [\"ctrl\", \"c\"].");

  const Json& press_key = press_key::press_key_tool_definition().input_schema.at("properties");
  EXPECT_EQ(compact(press_key.at("modifiers")),
            R"({"type":"array","items":{"type":"string"},"description":"Optional modifier names held while the key is pressed (ctrl/shift/alt/win)."})");

  const Json& type_text = type_text::type_text_tool_definition().input_schema.at("properties");
  EXPECT_EQ(keys_of(type_text.at("delay_ms")), (std::vector<std::string>{"type", "minimum", "maximum", "description"}));
  EXPECT_EQ(type_text.at("delay_ms").at("minimum"), 0);
  EXPECT_EQ(type_text.at("delay_ms").at("maximum"), 200);
  EXPECT_EQ(keys_of(type_text.at("element_token")), (std::vector<std::string>{"type", "pattern", "description"}));
  EXPECT_TRUE(type_text.at("element_token").at("description").get<std::string>().starts_with(
      "Opaque element handle from get_window_state. When supplied, type_text writes"));
  EXPECT_EQ(type_text.at("literal").at("type"), "boolean");
}

TEST(KeyboardDefinitions, DescriptionsKeepTheirMarks) {
  const std::string& hotkey = hotkey::hotkey_tool_definition().description;
  EXPECT_TRUE(hotkey.starts_with("Press a combination of keys simultaneously — e.g. `[\"ctrl\", \"c\"]` for Copy"));
  EXPECT_TRUE(hotkey.ends_with("Order: modifiers first, one non-modifier last."));
  const std::string& press_key = press_key::press_key_tool_definition().description;
  EXPECT_TRUE(press_key.starts_with("Press and release a single key."));
  EXPECT_TRUE(press_key.ends_with("without an element_token."));
  const std::string& type_text = type_text::type_text_tool_definition().description;
  EXPECT_NE(type_text.find("\n\n**Routing on Windows.** `element_token`"), std::string::npos);
  EXPECT_NE(type_text.find("`delay_ms` (0–200, default 0)"), std::string::npos);
  EXPECT_TRUE(type_text.ends_with("Ignored on the UIA path (SetValue is atomic)."));
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools
