#pragma once

// A picture of a bound tab's visible viewport: the four screenshot options
// read and checked in order, the layout metrics, the clip cut to the
// viewport, "Page.captureScreenshot" (PNG at scale 1, from the surface),
// the payload's bounds (32 MiB of base64 refused before decoding, 16 MiB of
// PNG), the header read, then the local downscale and JPEG (decoding
// bounded by the capture limits, so a small PNG that inflates to a huge
// image is refused), and the pixel-to-CSS scales of the returned image.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/browser/result_fields.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

inline constexpr std::size_t kMaxScreenshotBase64Bytes = 33554432;
inline constexpr std::size_t kMaxScreenshotPngBytes = 16777216;

struct ScreenshotClip {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct ScreenshotOptions {
  std::optional<ScreenshotClip> clip;
  std::uint32_t max_image_dimension = 0;
  bool jpeg = false;
  std::uint8_t jpeg_quality = 85;
};

// Any of the four options present and not null.
bool screenshot_options_present(const Json& arguments);

// The options, or get_browser_state's invalid-arguments result for the
// first one that is wrong.
std::expected<ScreenshotOptions, contract::ToolResult> parse_screenshot_options(const Json& arguments);


// Whether the captured PNG is certainly decoded and encoded again here: a
// JPEG, or a longest side (the CSS one, which a device scale of at least 1
// only makes longer) above max_image_dimension. Such a capture is asked
// with "optimizeForSpeed".
bool screenshot_reencoded_here(const ScreenshotOptions& options, double css_width, double css_height);

// The PNG of a "Page.captureScreenshot" reply, checked in order: the
// "data" string, at most 32 MiB of it, strict base64, at most 16 MiB of PNG,
// its header, non-zero sides, and a header within the decode limits of
// `image::PngLimits` (sides and decoded bytes). Every failure is
// route_unavailable.
std::expected<std::vector<std::uint8_t>, BrowserRefusal> read_screenshot_payload(const Json& captured);

// An invalid-arguments message (the clip outside the viewport) or a refusal.
using ScreenshotFailure = std::variant<std::string, BrowserRefusal>;

std::expected<BrowserScreenshot, ScreenshotFailure> capture_tab_screenshot(BrowserEngine& engine,
                                                                          const tool::CallContext& context,
                                                                          std::string_view session,
                                                                          std::string_view target_id,
                                                                          std::string_view tab_id,
                                                                          const ScreenshotOptions& options);

}  // namespace zor::driver::core::browser
