#include "driver/platform-windows/tools/drag/drag_definition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/core/tool/input_schema.h"

namespace zor::driver::platform_windows::tools::drag {
namespace {

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(DragDefinition, PublishedRecord) {
  const core::tool::ToolDefinition& definition = drag_tool_definition();
  EXPECT_EQ(&definition, &drag_tool_definition());
  EXPECT_EQ(definition.name, "drag");
  EXPECT_EQ(definition.description.size(), 1013u);
  EXPECT_TRUE(definition.description.starts_with("Press-drag-release gesture from (from_x, from_y)"));
  EXPECT_TRUE(definition.description.ends_with("cannot carry live modifier-key state."));
  EXPECT_EQ(definition.description.find('\n'), std::string::npos);
  EXPECT_FALSE(definition.annotations.read_only_hint);
  EXPECT_TRUE(definition.annotations.destructive_hint);
  EXPECT_FALSE(definition.annotations.idempotent_hint);
  EXPECT_TRUE(definition.annotations.open_world_hint);

  const Json& schema = definition.input_schema;
  EXPECT_EQ(keys_of(schema), (std::vector<std::string>{"type", "required", "properties", "additionalProperties"}));
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["required"], Json::parse(R"(["from_x","from_y","to_x","to_y"])"));
  EXPECT_EQ(schema["additionalProperties"], false);
  EXPECT_EQ(keys_of(schema["properties"]),
            (std::vector<std::string>{"session", "scope", "pid", "window_id", "from_x", "from_y", "to_x", "to_y",
                                      "duration_ms", "steps", "modifier", "button", "from_zoom", "delivery_mode"}));
  const Json& properties = schema["properties"];
  EXPECT_EQ(zor::compact(properties["scope"]),
            R"({"type":"string","enum":["window","desktop"],"description":"Use desktop with no pid/window_id for )"
            R"(screen-absolute coordinates."})");
  EXPECT_EQ(zor::compact(properties["duration_ms"]),
            R"({"type":"integer","minimum":0,"maximum":10000,"description":"Wall-clock duration of drag path. )"
            R"(Default: 500."})");
  EXPECT_EQ(zor::compact(properties["steps"]),
            R"({"type":"integer","minimum":1,"maximum":200,"description":"Number of intermediate WM_MOUSEMOVE )"
            R"(events. Default: 20."})");
  EXPECT_TRUE(properties["steps"]["maximum"].is_number_integer());
  EXPECT_EQ(zor::compact(properties["window_id"]),
            "{\"type\":\"integer\",\"description\":\"Target window handle (HWND). Optional \u2014 driver picks "
            "frontmost window of pid when omitted.\"}");
  EXPECT_EQ(zor::compact(properties["modifier"]),
            R"({"type":"array","items":{"type":"string"},"description":"Modifier keys held during the action: )"
            R"(cmd, shift, option/alt, ctrl."})");
  EXPECT_EQ(zor::compact(properties["button"]),
            R"({"type":"string","enum":["left","right","middle"],"description":"Mouse button. Default \"left\"."})");
  EXPECT_EQ(zor::compact(properties["from_zoom"]),
            R"({"type":"boolean","description":"When true, coordinates are in the last zoom image for this pid."})");
  EXPECT_EQ(keys_of(properties["delivery_mode"]), (std::vector<std::string>{"type", "enum", "description"}));
  EXPECT_EQ(properties["delivery_mode"]["enum"], Json::parse(R"(["background","foreground"])"));

  // Built again, the same record.
  const core::tool::ToolDefinition again = build_drag_definition();
  EXPECT_EQ(zor::compact(again.input_schema), zor::compact(definition.input_schema));
  EXPECT_EQ(again.description, definition.description);
}

TEST(DragDefinition, ListedSchemaAddsTheTreeRevisionAndTheTarget) {
  const Json listed = core::tool::augment_tool_input_schema("drag", drag_tool_definition().input_schema);
  EXPECT_EQ(keys_of(listed["properties"]),
            (std::vector<std::string>{"session", "scope", "pid", "window_id", "from_x", "from_y", "to_x", "to_y",
                                      "duration_ms", "steps", "modifier", "button", "from_zoom", "delivery_mode",
                                      "ui_tree_revision", "target"}));
  EXPECT_EQ(listed["properties"]["session"], drag_tool_definition().input_schema["properties"]["session"]);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::drag
