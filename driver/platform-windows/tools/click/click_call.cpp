#include "driver/platform-windows/tools/click/click_call.h"

#include <utility>
#include <variant>

#include "driver/contract/inputs/click.h"
#include "driver/core/args/readers.h"
#include "driver/platform-windows/window_style/noactivate_style.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::tools::click {
namespace {

std::optional<double> click_number(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}


ClickDeliveryMode click_delivery_mode(const Json& arguments) {
  const auto text = core::args::tool_arg_text(arguments, "delivery_mode");
  if (!text) return ClickDeliveryMode::unspecified;
  const std::string lowered = platform::ascii_lowercase(*text);
  if (lowered == "foreground") return ClickDeliveryMode::foreground;
  if (lowered == "background") return ClickDeliveryMode::background;
  return ClickDeliveryMode::unspecified;
}

}  // namespace

ClickRequest read_click_request(const Json& arguments) {
  ClickRequest request;
  request.session_label = contract::inputs::session_label_from_arguments(arguments).value_or(std::string());
  request.window_id = core::args::tool_arg_u64(arguments, "window_id");
  request.element_token = core::args::tool_arg_text(arguments, "element_token");
  request.x = click_number(arguments, "x");
  request.y = click_number(arguments, "y");
  request.scope = core::args::tool_arg_text(arguments, "scope").value_or("window");
  request.button = core::args::tool_arg_string(arguments, "button", "left");
  if (request.button.empty()) request.button = "left";
  request.count = core::args::tool_arg_u64_or(arguments, "count", 1);
  request.modifiers = core::args::tool_arg_string_array(arguments, "modifier");
  request.delivery_mode = click_delivery_mode(arguments);
  request.action = core::args::tool_arg_text(arguments, "action");
  request.capture_id_present = arguments.is_object() && arguments.contains("capture_id");
  request.from_zoom = core::args::tool_arg_bool(arguments, "from_zoom");
  request.native_coordinates = core::args::tool_arg_bool(arguments, "_native_coordinates");
  return request;
}

std::expected<std::uint32_t, contract::ToolResult> read_click_pid(const Json& arguments) {
  return core::args::tool_arg_required_u32(arguments, "pid");
}

std::optional<contract::ToolResult> refuse_unknown_button(std::string_view button) {
  if (button == "left" || button == "right" || button == "middle") return std::nullopt;
  return contract::tool_error_result_from_string("click: unknown button \"" + std::string(button) +
                                                 "\" — expected one of left, right, middle.");
}

const platform::ElementRef* ResolvedElement::uia_element() const {
  if (element.empty() || msaa) return nullptr;
  return std::get_if<platform::ElementRef>(&element->element);
}

ResolvedElement resolved_element_from_row(std::string token, std::uint64_t row,
                                          const core::snapshot::SnapshotRow& element) {
  ResolvedElement resolved{.token = std::move(token), .row = row, .element = element};
  if (const auto* payload = element.get()) {
    resolved.msaa = std::holds_alternative<platform::AccessibleRef>(payload->element);
    resolved.msaa_role = payload->msaa_role;
    resolved.read_while_minimized = payload->read_while_minimized;
    resolved.in_web_content = payload->in_web_content;
    if (payload->bounds) {
      const auto& b = *payload->bounds;
      resolved.click_point = platform::Point{b.center_x, b.center_y};
      resolved.bounds = platform::Rect{b.left, b.top, b.right, b.bottom};
    }
  }
  return resolved;
}

std::string_view click_verb(std::uint64_t count) {
  if (count == 3) return "triple-click";
  if (count == 2) return "double-click";
  return "click";
}

}  // namespace zor::driver::platform_windows::tools::click
