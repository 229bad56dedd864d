#include "driver/core/browser/pointer/outcome.h"

#include <cmath>
#include <utility>

#include "driver/core/browser/tool_state.h"
#include "driver/core/browser/tools/schema.h"

namespace zor::driver::core::browser {
namespace {

Json pointer_text_property(std::string description) {
  Json property = Json::object();
  property["type"] = "string";
  property["description"] = std::move(description);
  return property;
}

Json pointer_number_property(std::string description) {
  Json property = Json::object();
  property["type"] = "number";
  property["description"] = std::move(description);
  return property;
}

Json pointer_enum_property(std::initializer_list<const char*> values, std::optional<std::string_view> default_value,
                   std::string description) {
  Json property = Json::object();
  property["type"] = "string";
  Json list = Json::array();
  for (const char* value : values) list.push_back(value);
  property["enum"] = std::move(list);
  if (default_value) property["default"] = std::string(*default_value);
  property["description"] = std::move(description);
  return property;
}

Json pointer_float_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

std::string_view browser_frame_kind_name(BrowserFrameKind kind) {
  switch (kind) {
    case BrowserFrameKind::iframe: return "iframe";
    case BrowserFrameKind::oopif: return "oopif";
    case BrowserFrameKind::main: break;
  }
  return "main";
}

tool::ToolDefinition browser_pointer_definition() {
  Json properties = Json::object();
  properties["target_id"] = pointer_text_property("Opaque target id minted by get_browser_state.");
  properties["tab_id"] = pointer_text_property("Opaque tab id minted by get_browser_state.");
  properties["session"] = schema_session_label_property();
  properties["action"] = pointer_enum_property({"hover", "right_click", "double_click", "scroll", "drag"}, std::nullopt,
                                       "Pointer gesture. scroll needs delta_x or delta_y; drag needs destination_ref "
                                       "or to_x/to_y.");
  properties["input_route"] = pointer_enum_property(
      {"trusted", "dom_event"}, "trusted",
      "trusted sends CDP Input events; dom_event synthesizes DOM events in the page and requires ref.");
  properties["delivery_mode"] = pointer_enum_property(
      {"background", "foreground"}, "background",
      "background (default) refuses trusted input where it would activate the browser window, including Linux "
      "Chromium and macOS Chromium configurations whose trusted route cannot stay in the background. foreground "
      "accepts that activation, for a browser whose window nobody else is using (for example inside a sandbox).");
  properties["ref"] = pointer_text_property("Origin page ref. Alternative to x/y.");
  properties["x"] = pointer_number_property("Origin viewport x in CSS pixels.");
  properties["y"] = pointer_number_property("Origin viewport y in CSS pixels.");
  properties["destination_ref"] = pointer_text_property("Drag destination page ref in the exact same frame.");
  properties["to_x"] = pointer_number_property("Drag destination viewport x in CSS pixels.");
  properties["to_y"] = pointer_number_property("Drag destination viewport y in CSS pixels.");
  properties["delta_x"] = pointer_number_property("Horizontal scroll delta in CSS pixels.");
  properties["delta_y"] = pointer_number_property("Vertical scroll delta in CSS pixels.");
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = Json::array({"target_id", "tab_id", "session", "action"});
  schema["additionalProperties"] = true;
  return tool::ToolDefinition{"browser_pointer", std::string(kBrowserPointerDescription), std::move(schema),
                              tool::ToolAnnotations{false, false, false, true}};
}

Json serialize_browser_action_outcome(const BrowserPointerArgs& args, const PointerOutcomeParts& parts) {
  const bool trusted = args.input_route == BrowserInputRoute::trusted;
  Json out = Json::object();
  out["status"] = "ok";
  out["action"] = std::string(browser_pointer_action_name(args.action));
  out["route"] = trusted ? "trusted" : "dom_event";
  out["delivery_mode"] =
      trusted && args.delivery_mode == contract::inputs::InputDeliveryMode::foreground ? "foreground" : "background";
  out["target_id"] = parts.target_id;
  out["tab_id"] = parts.tab_id;
  out["ref"] = parts.origin_ref.empty() ? Json(nullptr) : Json(parts.origin_ref);
  out["frame"] = std::string(browser_frame_kind_name(parts.frame));
  out["destination_ref"] = parts.destination_ref ? Json(*parts.destination_ref) : Json(nullptr);
  out["x"] = parts.origin_point ? pointer_float_or_null(parts.origin_point->x) : Json(nullptr);
  out["y"] = parts.origin_point ? pointer_float_or_null(parts.origin_point->y) : Json(nullptr);
  out["to_x"] = parts.destination_point ? pointer_float_or_null(parts.destination_point->x) : Json(nullptr);
  out["to_y"] = parts.destination_point ? pointer_float_or_null(parts.destination_point->y) : Json(nullptr);
  const bool scroll = args.action == BrowserPointerAction::scroll;
  out["delta_x"] = scroll ? pointer_float_or_null(args.delta_x) : Json(nullptr);
  out["delta_y"] = scroll ? pointer_float_or_null(args.delta_y) : Json(nullptr);
  return out;
}

std::optional<BrowserRefusal> browser_route_refusal_detail(const std::shared_ptr<BrowserToolState>& state,
                                                           std::uint64_t binding_value) {
  if (binding_value == 0 || !state || !state->platform) return std::nullopt;
  const auto limitation = state->platform->trusted_input_background_limitation(std::to_string(binding_value));
  if (!limitation) return std::nullopt;
  BrowserRefusal refusal = new_browser_error(
      BrowserRefusalKind::input_trust_unavailable,
      *limitation +
          "; use input_route=\"dom_event\" with refs to explicitly request synthetic full-background pointer "
          "delivery, or delivery_mode=\"foreground\" to accept that the browser window may activate");
  Json detail = Json::object();
  detail["requested_route"] = "trusted";
  detail["limitation"] = *limitation;
  detail["alternative_route"] = "dom_event";
  detail["alternative_requires_ref"] = true;
  detail["alternative_delivery_mode"] = "foreground";
  detail["trusted_delivery_attempted"] = false;
  refusal.detail = std::move(detail);
  return refusal;
}

}  // namespace zor::driver::core::browser
