#include "driver/platform-windows/tools/pointer_clicks/pointer_click_tools.h"

#include <string>
#include <string_view>

#include "driver/core/targeting/shared_arguments.h"
#include "driver/core/tool/input_schema.h"
#include "driver/platform-windows/state/tool_materials.h"

namespace zor::driver::platform_windows::tools::pointer_clicks {
namespace {

constexpr std::string_view kRightClickDescription =
    "Right-click against a target pid. Two addressing modes:\n\n"
    "- `element_token` (from the last `get_window_state` snapshot of that window) — posts WM_RBUTTONDOWN/UP at the "
    "element's cached on-screen center via PostMessage. (Windows has no AXShowMenu analogue wired up yet; Swift's "
    "AX-action path falls through to the same pixel recipe on non-advertising elements, so user-visible behavior "
    "matches.)\n\n"
    "- `x`, `y` (window-local screenshot pixels, top-left origin of the PNG returned by `get_window_state`) — posts "
    "WM_RBUTTONDOWN/UP to the deepest child window at that point.\n\n"
    "Exactly one of `element_token` or (`x` AND `y`) must be provided. `pid` is required with `x`, `y`; an "
    "`element_token` carries its own pid. `modifier` holds keys during delivery_mode:\"foreground\" via SendInput. "
    "Background right-clicks with modifiers return background_unavailable because PostMessage cannot carry live "
    "modifier-key state.";

constexpr std::string_view kDoubleClickDescription =
    "Double-click against a target pid. Two addressing modes:\n\n"
    "- `element_token` (from the last `get_window_state` snapshot of that window) — synthesizes a stamped pixel "
    "double-click at the element's cached on-screen center via PostMessage. (Windows has no AXOpen analogue; "
    "Swift's AXOpen-first path falls through to the same pixel recipe when the element doesn't advertise AXOpen, "
    "so the user-visible behavior matches.)\n\n"
    "- `x`, `y` (window-local screenshot pixels, top-left origin of the PNG returned by `get_window_state`) — posts "
    "two WM_LBUTTONDOWN/UP pairs in quick succession to the deepest child window at that point.\n\n"
    "Exactly one of `element_token` or (`x` AND `y`) must be provided. `pid` is required with `x`, `y`; an "
    "`element_token` carries its own pid. The macOS-only `modifier` field is accepted for parity (no-op on Windows "
    "— PostMessage doesn't propagate modifier-key state).";

Json typed_property(std::string_view type, std::string_view description) {
  Json property = Json::object();
  property["type"] = type;
  property["description"] = description;
  return property;
}

// The nine properties both tools publish, in their order.
Json pointer_click_schema() {
  Json properties = Json::object();
  properties["session"] = core::tool::session_label_property_schema();
  properties["pid"] =
      typed_property("integer", "Target process ID. Optional with element_token (the token carries the pid).");
  properties["window_id"] =
      typed_property("integer", "HWND for the target window. Omit when element_token is supplied (the token carries it).");
  properties["element_token"] = core::targeting::element_token_property_schema();
  properties["x"] = typed_property("number", "X in window-local screenshot pixels. Must be provided together with y.");
  properties["y"] = typed_property("number", "Y in window-local screenshot pixels. Must be provided together with x.");
  properties["modifier"] = core::targeting::modifiers_property_schema();
  properties["from_zoom"] =
      typed_property("boolean", "After a zoom call, pass true to translate zoom-image coords back to window space.");
  properties["delivery_mode"] = core::targeting::delivery_mode_property_schema();
  Json schema = Json::object();
  schema["type"] = "object";
  schema["required"] = Json::array();
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  return schema;
}

core::tool::ToolDefinition pointer_click_definition(std::string_view name, std::string_view description) {
  core::tool::ToolDefinition definition;
  definition.name = std::string(name);
  definition.description = std::string(description);
  definition.input_schema = pointer_click_schema();
  definition.annotations = {.read_only_hint = false,
                            .destructive_hint = true,
                            .idempotent_hint = false,
                            .open_world_hint = true};
  return definition;
}

}  // namespace

core::tool::ToolDefinition build_right_click_definition() {
  return pointer_click_definition("right_click", kRightClickDescription);
}

core::tool::ToolDefinition build_double_click_definition() {
  return pointer_click_definition("double_click", kDoubleClickDescription);
}

const core::tool::ToolDefinition& right_click_definition() {
  static const core::tool::ToolDefinition definition = build_right_click_definition();
  return definition;
}

const core::tool::ToolDefinition& double_click_definition() {
  static const core::tool::ToolDefinition definition = build_double_click_definition();
  return definition;
}

std::unique_ptr<core::tool::Tool> make_double_click_tool(const state::ToolMaterials& materials) {
  return std::make_unique<DoubleClickTool>(PointerClickEnv{materials.platform, materials.state, {}});
}

std::unique_ptr<core::tool::Tool> make_right_click_tool(const state::ToolMaterials& materials) {
  return std::make_unique<RightClickTool>(PointerClickEnv{materials.platform, materials.state, {}});
}

}  // namespace zor::driver::platform_windows::tools::pointer_clicks
