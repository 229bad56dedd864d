#include "driver/core/browser/result_fields.h"

#include <cmath>
#include <cstdio>

#include "driver/core/browser/store.h"

namespace zor::driver::core::browser {

namespace {

bool ascii_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

std::expected<std::string, contract::ToolResult> require_string_argument(const Json& arguments, std::string_view key) {
  const Json* value = find_member(arguments, key);
  if (value == nullptr || !value->is_string()) {
    return std::unexpected(contract::tool_error_result_from_string("Missing required string field: " + std::string(key)));
  }
  return value->get<std::string>();
}

std::expected<contract::inputs::InputDeliveryMode, std::string> parse_delivery_mode(const Json& arguments) {
  using contract::inputs::InputDeliveryMode;
  const Json* value = find_member(arguments, "delivery_mode");
  if (value == nullptr || !value->is_string()) return InputDeliveryMode::background;
  const auto& text = value->get_ref<const std::string&>();
  if (ascii_equal(text, "foreground")) return InputDeliveryMode::foreground;
  if (ascii_equal(text, "background")) return InputDeliveryMode::background;
  return std::unexpected("delivery_mode must be \"background\" or \"foreground\", got " + quoted_for_message(text));
}

BrowserRefusal trusted_hit_test_failed_refusal(std::string cause) {
  BrowserRefusal refusal = new_browser_error(
      BrowserRefusalKind::input_trust_unavailable,
      "the trusted input hit test could not run (" + cause + "); nothing was sent");
  refusal.detail = Json{{"trusted_delivery_attempted", false}};
  return refusal;
}

BrowserRefusal trusted_point_miss_refusal(bool covered, double x, double y) {
  const auto whole = [](double v) {
    if (!std::isfinite(v)) return std::string(std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf"));
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", std::round(v));
    return std::string(text);
  };
  const std::string reason =
      covered ? "does not hit the ref's element (another element covers it)" : "is outside the visible viewport";
  BrowserRefusal refusal = new_browser_error(
      BrowserRefusalKind::input_trust_unavailable,
      "the ref's trusted input point (" + whole(x) + ", " + whole(y) + ") " + reason +
          ", so a trusted event would land elsewhere; nothing was sent. Refresh page state, or use "
          "input_route=\"dom_event\" to dispatch on the element itself");
  Json detail = Json::object();
  detail["requested_route"] = "trusted";
  detail["hit_test"] = covered ? "covered" : "outside_viewport";
  detail["x"] = finite_or_null(x);
  detail["y"] = finite_or_null(y);
  detail["alternative_route"] = "dom_event";
  detail["alternative_requires_ref"] = true;
  detail["trusted_delivery_attempted"] = false;
  refusal.detail = std::move(detail);
  return refusal;
}

Json dialog_state_fields(const DialogRecord& dialog) {
  Json out = Json::object();
  out["present"] = true;
  out["kind"] = dialog.kind;
  out["dialog_id"] = "dialog-" + std::to_string(dialog.seq);
  out["resolvable"] = !dialog.detached;
  return out;
}

Json cdp_key_event_params(std::string_view type) {
  Json out = Json::object();
  out["type"] = type;
  out["key"] = "Enter";
  out["code"] = "Enter";
  out["windowsVirtualKeyCode"] = 13;
  out["nativeVirtualKeyCode"] = 13;
  if (type == "char") {
    out["text"] = "\r";
    out["unmodifiedText"] = "\r";
  }
  return out;
}

contract::ToolResult serialize_browser_screenshot_result(contract::ToolResult result, const BrowserScreenshot& shot) {
  if (result.structured_content && result.structured_content->is_object()) {
    Json& structured = *result.structured_content;
    const bool clipped = shot.clip_state != 2;
    Json screenshot = Json::object();
    screenshot["source"] = "cdp_tab";
    screenshot["scope"] = clipped ? "clip" : "viewport";
    screenshot["mime_type"] = shot.mime_type;
    screenshot["width"] = shot.width;
    screenshot["height"] = shot.height;
    screenshot["coordinate_space"] = "viewport_css_px";
    screenshot["viewport_css_width"] = finite_or_null(shot.viewport_css_width);
    screenshot["viewport_css_height"] = finite_or_null(shot.viewport_css_height);
    screenshot["pixel_to_css_scale_x"] = finite_or_null(shot.pixel_to_css_scale_x);
    screenshot["pixel_to_css_scale_y"] = finite_or_null(shot.pixel_to_css_scale_y);
    screenshot["tab_activation"] = "not_requested";
    screenshot["window_foregrounding"] = "not_requested";
    if (clipped) {
      screenshot["clip"] = Json{{"x", finite_or_null(shot.clip_x)},
                                {"y", finite_or_null(shot.clip_y)},
                                {"width", finite_or_null(shot.clip_width)},
                                {"height", finite_or_null(shot.clip_height)}};
      screenshot["clip_clamped"] = shot.clip_state == 1;
    }
    structured["screenshot"] = std::move(screenshot);
    structured["screenshot_width"] = shot.width;
    structured["screenshot_height"] = shot.height;
    structured["screenshot_mime_type"] = shot.mime_type;
  }
  auto image = shot.mime_type == "image/jpeg" ? contract::new_jpeg_image_content(shot.data)
                                              : contract::new_png_image_content(shot.data);
  result.content.insert(result.content.begin(), std::move(image));
  return result;
}

contract::ToolResult browser_invalid_arguments_error(std::string detail) {
  auto result = contract::tool_error_result_from_string("get_browser_state: " + detail);
  Json structured = Json::object();
  structured["code"] = "invalid_arguments";
  structured["tool"] = "get_browser_state";
  structured["detail"] = std::move(detail);
  result.structured_content = std::move(structured);
  return result;
}

}  // namespace zor::driver::core::browser
