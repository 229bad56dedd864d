#include "driver/platform-windows/tools/drag/drag_definition.h"

#include <string_view>

#include "common/json.h"
#include "driver/core/targeting/shared_arguments.h"
#include "driver/core/tool/frame.h"

namespace zor::driver::platform_windows::tools::drag {
namespace {

constexpr std::string_view kDragDescription =
    "Press-drag-release gesture from (from_x, from_y) to (to_x, to_y) in window-local screenshot pixels. "
    "duration_ms (default 500) is the wall-clock budget; steps (default 20) interpolates intermediate WM_MOUSEMOVE "
    "events along the path. Background delivery does not steal focus; delivery_mode:\"foreground\" activates the "
    "target and refuses with foreground_unavailable, sending nothing, when another window still covers the start "
    "point. After a zoom call, pass from_zoom=true. Drags that start on a window caption / title bar or resize "
    "border (i.e. moving or resizing the window itself) cannot be delivered in the background \u2014 the OS "
    "move/resize loop needs real pointer input \u2014 so they return background_unavailable; re-issue those with "
    "delivery_mode:\"foreground\". `modifier` holds keys from press to release in delivery_mode:\"foreground\" and "
    "scope:\"desktop\" via SendInput. Background drags with modifiers return background_unavailable because posted "
    "messages and pen injection cannot carry live modifier-key state.";

Json bounded_integer(std::int64_t minimum, std::int64_t maximum, std::string_view description) {
  Json schema = Json::object();
  schema["type"] = "integer";
  schema["minimum"] = minimum;
  schema["maximum"] = maximum;
  schema["description"] = description;
  return schema;
}

}  // namespace

core::tool::ToolDefinition build_drag_definition() {
  using core::tool::described_property;
  Json scope = Json::object();
  scope["type"] = "string";
  scope["enum"] = Json::array({"window", "desktop"});
  scope["description"] = "Use desktop with no pid/window_id for screen-absolute coordinates.";
  return core::tool::hand_built_definition(core::tool::HandBuiltTool{
      .name = "drag",
      .description = kDragDescription,
      .required = {"from_x", "from_y", "to_x", "to_y"},
      .properties =
          {{"scope", std::move(scope)},
           {"pid", described_property("integer", "Target process ID.")},
           {"window_id", described_property("integer",
                                            "Target window handle (HWND). Optional \u2014 driver picks frontmost "
                                            "window of pid when omitted.")},
           {"from_x", described_property("number", "Drag-start X in window-local screenshot pixels.")},
           {"from_y", described_property("number", "Drag-start Y in window-local screenshot pixels.")},
           {"to_x", described_property("number", "Drag-end X in window-local screenshot pixels.")},
           {"to_y", described_property("number", "Drag-end Y in window-local screenshot pixels.")},
           {"duration_ms", bounded_integer(0, 10000, "Wall-clock duration of drag path. Default: 500.")},
           {"steps", bounded_integer(1, 200, "Number of intermediate WM_MOUSEMOVE events. Default: 20.")},
           {"modifier", core::targeting::modifiers_property_schema()},
           {"button", core::targeting::mouse_button_property_schema()},
           {"from_zoom",
            described_property("boolean", "When true, coordinates are in the last zoom image for this pid.")},
           {"delivery_mode", core::targeting::delivery_mode_property_schema()}},
      .annotations = core::tool::ToolAnnotations{false, true, false, true},
  });
}

const core::tool::ToolDefinition& drag_tool_definition() {
  static const core::tool::ToolDefinition* const definition = new core::tool::ToolDefinition(build_drag_definition());
  return *definition;
}

}  // namespace zor::driver::platform_windows::tools::drag
