#include "driver/platform-windows/tools/click/click_definition.h"

#include <string>
#include <string_view>

#include "driver/core/targeting/shared_arguments.h"
#include "driver/core/tool/input_schema.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

constexpr std::string_view kClickDescription =
    "Left-click against a target pid. **Prefer `element_token` over pixel coordinates** — element_token works on "
    "backgrounded / minimized / hidden / off-desktop windows, surfaces a stable handle that survives rebuilds, and "
    "tells you what you're clicking via the cached element's role + label. Reach for `x, y` only when the target is "
    "a canvas / video / WebGL / custom-drawn surface that doesn't appear in the UIA tree.\n\n"
    "Two addressing modes:\n\n"
    "- `element_token` (from the last `get_window_state` snapshot of that window) — performs the UIA Invoke pattern "
    "on the cached element via PostMessage. No cursor move, no focus steal. Requires a prior "
    "`get_window_state(pid, window_id)` in this turn; the token is stale once the next snapshot of the same window "
    "replaces it.\n\n"
    "- `x`, `y` (window-local screenshot pixels, top-left origin of the PNG returned by `get_window_state`). On "
    "`delivery_mode:\"background\"` (the default), zor-driver FIRST does a UIA hit-test at the resolved screen "
    "position: if the deepest invokable element under that point exposes `InvokePattern`, it's invoked through the "
    "accessibility channel — same background-safe path as the `element_token` mode, no foreground swap, no visible "
    "flash. **This makes pixel clicks on UWP / WinUI3 / Win11 packaged apps work flash-free out of the box** — "
    "agents should default to `delivery_mode:\"background\"` even on XAML hosts whose CoreInput dispatcher drops raw "
    "PostMessage. The PostMessage(WM_LBUTTONDOWN/UP) fallback only runs when the UIA hit-test misses (canvas / video "
    "/ WebGL / custom-drawn surfaces with no UIA peer), and on those targets `delivery_mode:\"background\"` returns a "
    "structured `background_unavailable` error if PostMessage is known to drop too — at which point you switch to "
    "`delivery_mode:\"foreground\"`. **Always try the default `background` click first and let that error be your "
    "signal — do NOT pass `foreground` preemptively because the target 'looks like' GTK/Chromium/etc. The driver "
    "decides when background is impossible; a guessed foreground click needlessly steals the user's focus.** "
    "`count: 2` posts two down/up pairs for a double-click. Pixel clicks need a visible on-screen window to anchor "
    "the coordinate conversion (errors with `pid X has no on-screen window` otherwise).\n\n"
    "Exactly one of `element_token` or (`x` AND `y`) must be provided. `pid` is required for window scope and "
    "omitted for desktop scope. After a `zoom` call, pass `from_zoom=true` to auto-translate zoom-image coords back "
    "to full-window space.\n\n"
    "Windows-only convenience: `button: \"left\"|\"right\"|\"middle\"` switches the mouse button (Swift exposes "
    "right-click as a separate `right_click` tool). `action: \"expand\"` on an `element_token` opens the element "
    "through UIA ExpandCollapsePattern (the dropdown half of an MSAA split button); other actions use the default "
    "invoke. `debug_image_out` isn't supported yet.";

Json typed_property(std::string_view type, std::string_view description) {
  Json property = Json::object();
  property["type"] = type;
  property["description"] = description;
  return property;
}

}  // namespace

core::tool::ToolDefinition build_click_definition() {
  Json properties = Json::object();
  properties["session"] = core::tool::session_label_property_schema();
  properties["pid"] = typed_property(
      "integer",
      "Target process ID for window scope. Optional with element_token (the token carries the pid). Omit with "
      "scope=desktop for screen-absolute coordinates from get_desktop_state.");
  properties["window_id"] =
      typed_property("integer", "HWND of the target window. Omit when element_token is supplied (the token carries it).");
  properties["element_token"] = core::targeting::element_token_property_schema();
  properties["action"] = typed_property(
      "string",
      "Accessibility action for an element_token target. \"expand\" opens the element through UIA "
      "ExpandCollapsePattern, or clicks the dropdown half of an MSAA split button. Omit for the default invoke.");
  Json capture = Json::object();
  capture["type"] = "string";
  capture["minLength"] = 1;
  capture["description"] =
      "Optional ID from get_window_state or get_desktop_state. When present, x and y are admitted against that exact "
      "capture and the ID is consumed before native dispatch.";
  properties["capture_id"] = std::move(capture);
  properties["x"] = typed_property(
      "number",
      "X in window-local screenshot pixels — same space as the PNG get_window_state returns. Must be provided "
      "together with y.");
  properties["y"] = typed_property("number", "Y in window-local screenshot pixels. Must be provided together with x.");
  properties["button"] = core::targeting::mouse_button_property_schema();
  Json count = Json::object();
  count["type"] = "integer";
  count["minimum"] = 1;
  count["maximum"] = 3;
  count["description"] = "Click count — 1 (single), 2 (double), 3 (triple). Default 1.";
  properties["count"] = std::move(count);
  properties["modifier"] = core::targeting::modifiers_property_schema();
  properties["from_zoom"] = typed_property(
      "boolean",
      "When true, x and y are pixel coordinates in the last `zoom` image for this pid. The driver maps them back to "
      "window coords.");
  Json scope = Json::object();
  scope["type"] = "string";
  scope["enum"] = Json::array({"window", "desktop"});
  scope["default"] = "window";
  scope["description"] =
      "Coordinate frame (default \"window\"). Pass \"desktop\" with x,y and no pid/window_id for a screen-absolute "
      "click in get_desktop_state coordinates.";
  properties["scope"] = std::move(scope);
  properties["delivery_mode"] = core::targeting::delivery_mode_property_schema();

  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;

  core::tool::ToolDefinition definition;
  definition.name = "click";
  definition.description = std::string(kClickDescription);
  definition.input_schema = std::move(schema);
  definition.annotations = {.read_only_hint = false,
                            .destructive_hint = true,
                            .idempotent_hint = false,
                            .open_world_hint = true};
  return definition;
}

}  // namespace zor::driver::platform_windows::tools::click
