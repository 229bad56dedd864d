#pragma once

// The small builders the browser tool bodies share: the required-string and
// delivery-mode readers, the two refusals with which the trusted input
// route declines to send an event, the object that describes an open
// JavaScript dialog, the Enter key's event parameters, the screenshot fields
// of a page read, and that read's invalid-arguments result. None talks to a
// browser.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/inputs/fields.h"
#include "driver/contract/tool_result.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

// The string under `key` (an empty one included), or the failed result
// "Missing required string field: <key>" (no structured content) for a
// missing key, a value that is no string, or arguments that are no object.
std::expected<std::string, contract::ToolResult> require_string_argument(const Json& arguments, std::string_view key);

// `delivery_mode`: "foreground" or "background" in any ASCII case; absent,
// not a string, or arguments that are no object: background; any other text:
// 'delivery_mode must be "background" or "foreground", got "<text>"'.
std::expected<contract::inputs::InputDeliveryMode, std::string> parse_delivery_mode(const Json& arguments);

// "the trusted input hit test could not run (<cause>); nothing was sent".
BrowserRefusal trusted_hit_test_failed_refusal(std::string cause);
// The point, in CSS pixels, that a trusted event would not land on the
// ref's element: covered by another element, or outside the viewport.
BrowserRefusal trusted_point_miss_refusal(bool covered, double x, double y);

// {"present": true, "kind", "dialog_id": "dialog-<n>", "resolvable"}.
Json dialog_state_fields(const DialogRecord& dialog);

// One Input.dispatchKeyEvent's parameters for Enter; "char" also carries
// the carriage return as `text` and `unmodifiedText`.
Json cdp_key_event_params(std::string_view type);

// A viewport or clip capture of a tab.
struct BrowserScreenshot {
  std::string data;  // standard Base64
  double clip_x = 0;
  double clip_y = 0;
  double clip_width = 0;
  double clip_height = 0;
  // 0: clipped as asked; 1: the clip was cut to the viewport; 2: no clip.
  std::uint8_t clip_state = 2;
  std::string mime_type;  // "image/png" or "image/jpeg"
  double viewport_css_width = 0;
  double viewport_css_height = 0;
  double pixel_to_css_scale_x = 1;
  double pixel_to_css_scale_y = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The result with the screenshot: its image first among the items, and,
// when the result has structured content, the "screenshot" object and the
// "screenshot_width", "screenshot_height" and "screenshot_mime_type" fields.
contract::ToolResult serialize_browser_screenshot_result(contract::ToolResult result, const BrowserScreenshot& shot);

// "get_browser_state: <detail>" with {"code": "invalid_arguments", "tool":
// "get_browser_state", "detail"} and the error flag.
contract::ToolResult browser_invalid_arguments_error(std::string detail);

}  // namespace zor::driver::core::browser
