#include "driver/core/browser/snapshot/screenshot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "common/base64.h"
#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/snapshot/tab_session.h"
#include "lib/image/png_check.h"
#include "lib/image/png_header.h"
#include "lib/image/screenshot_image.h"

namespace zor::driver::core::browser {

namespace {

const Json* option(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(std::string(key));
  if (found == arguments.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<double> finite_number(const Json& object, std::string_view key) {
  const auto found = object.find(std::string(key));
  if (found == object.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::string shortest(double value) {
  std::array<char, 64> buffer{};
  const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), written.ptr);
}

BrowserRefusal route_error(std::string message) {
  return new_browser_error(BrowserRefusalKind::route_unavailable, message);
}


}  // namespace

bool screenshot_reencoded_here(const ScreenshotOptions& options, double css_width, double css_height) {
  if (options.jpeg) return true;
  const double longest = std::max(css_width, css_height);
  return options.max_image_dimension != 0 && static_cast<double>(options.max_image_dimension) < longest;
}

bool screenshot_options_present(const Json& arguments) {
  for (const char* key : {"screenshot_format", "screenshot_quality", "max_image_dimension", "screenshot_clip"}) {
    if (option(arguments, key) != nullptr) return true;
  }
  return false;
}

std::expected<ScreenshotOptions, contract::ToolResult> parse_screenshot_options(const Json& arguments) {
  ScreenshotOptions options;
  if (const Json* format = option(arguments, "screenshot_format")) {
    if (format->is_string() && format->get_ref<const std::string&>() == "jpeg") {
      options.jpeg = true;
    } else if (!format->is_string() || format->get_ref<const std::string&>() != "png") {
      return std::unexpected(browser_invalid_arguments_error("screenshot_format must be \"png\" or \"jpeg\", got " +
                                                             format->dump()));
    }
  }
  if (const Json* quality = option(arguments, "screenshot_quality")) {
    const auto value = non_negative_integer(*quality);
    if (!value || *value < 1 || *value > 95) {
      return std::unexpected(browser_invalid_arguments_error(
          "screenshot_quality must be an integer from 1 to 95, got " + quality->dump()));
    }
    if (!options.jpeg) {
      return std::unexpected(
          browser_invalid_arguments_error("screenshot_quality applies only with screenshot_format: \"jpeg\""));
    }
    options.jpeg_quality = static_cast<std::uint8_t>(*value);
  }
  if (const Json* dimension = option(arguments, "max_image_dimension")) {
    const auto value = non_negative_integer(*dimension);
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(browser_invalid_arguments_error(
          "max_image_dimension must be an integer from 0 to 4294967295, got " + dimension->dump()));
    }
    options.max_image_dimension = static_cast<std::uint32_t>(*value);
  }
  if (const Json* clip = option(arguments, "screenshot_clip")) {
    const std::string shape =
        "screenshot_clip must be an object with exactly x, y, width, and height as finite numbers, got " +
        clip->dump();
    if (!clip->is_object() || clip->size() != 4) return std::unexpected(browser_invalid_arguments_error(shape));
    const auto x = finite_number(*clip, "x");
    const auto y = finite_number(*clip, "y");
    const auto width = finite_number(*clip, "width");
    const auto height = finite_number(*clip, "height");
    if (!x || !y || !width || !height) return std::unexpected(browser_invalid_arguments_error(shape));
    if (*x < 0 || *y < 0 || *width <= 0 || *height <= 0) {
      return std::unexpected(browser_invalid_arguments_error(
          "screenshot_clip needs x >= 0, y >= 0, width > 0, and height > 0, got " + clip->dump()));
    }
    options.clip = ScreenshotClip{*x, *y, *width, *height};
  }
  return options;
}


std::expected<std::vector<std::uint8_t>, BrowserRefusal> read_screenshot_payload(const Json& captured) {
  const auto malformed = [](std::string_view detail) {
    return std::unexpected(route_error("Page.captureScreenshot returned malformed data: " + std::string(detail)));
  };
  const auto oversized = [](std::string_view detail) {
    return std::unexpected(route_error("Page.captureScreenshot returned oversized data: " + std::string(detail)));
  };
  const Json* data = captured.is_object() ? find_member(captured, "data") : nullptr;
  if (data == nullptr || !data->is_string()) return malformed("missing base64 PNG payload");
  const std::string& text = data->get_ref<const std::string&>();
  if (text.size() > kMaxScreenshotBase64Bytes) return oversized("encoded payload exceeds the browser screenshot limit");
  auto png = base64_decode_strict(text);
  if (!png) return malformed("base64 decode failed: " + png.error());
  if (png->size() > kMaxScreenshotPngBytes) {
    return oversized("decoded PNG is " + std::to_string(png->size()) + " bytes; limit is 16777216");
  }
  const auto size = image::png_dimensions(*png);
  if (!size) return malformed("invalid PNG: " + size.error());
  if (size->width == 0 || size->height == 0) return malformed("PNG dimensions must be non-zero");
  // The pixel budget of a decode, asked of the header: a small PNG that
  // claims a huge image is refused before anything is inflated, also when it
  // would be passed on undecoded.
  const image::PngLimits limits;
  const std::string beyond = "a PNG of " + std::to_string(size->width) + "x" + std::to_string(size->height) +
                             " pixels exceeds the screenshot decode limits";
  const auto header = image::read_png_header(*png, limits);
  if (!header) {
    if (header.error() == image::PngProblem::limit) return oversized(beyond);
    return malformed("invalid PNG: malformed chunks before the image data");
  }
  if (std::uint64_t{header->width} * header->height * header->decoded_bytes_per_pixel > limits.max_decode_bytes) {
    return oversized(beyond);
  }
  return std::move(*png);
}

std::expected<BrowserScreenshot, ScreenshotFailure> capture_tab_screenshot(BrowserEngine& engine,
                                                                          const tool::CallContext& context,
                                                                          std::string_view session,
                                                                          std::string_view target_id,
                                                                          std::string_view tab_id,
                                                                          const ScreenshotOptions& options) {
  auto opened = open_tab_page_session(engine, context, session, target_id, tab_id);
  if (!opened) return std::unexpected(ScreenshotFailure(std::move(opened.error())));
  const CdpCallWait wait = cdp_call_wait(context);

  auto metrics = cdp_send_command(*opened->connection, "Page.getLayoutMetrics", Json::object(), opened->session_id,
                                  std::chrono::seconds(20), wait);
  if (!metrics) return std::unexpected(ScreenshotFailure(route_error("Page.getLayoutMetrics failed: " + metrics.error().text)));
  const Json* viewport = nullptr;
  if (metrics->is_object()) {
    if (auto found = metrics->find("cssVisualViewport"); found != metrics->end() && found->is_object()) {
      viewport = &*found;
    } else if (auto fallback = metrics->find("visualViewport"); fallback != metrics->end() && fallback->is_object()) {
      viewport = &*fallback;
    }
  }
  if (viewport == nullptr) {
    return std::unexpected(ScreenshotFailure(
        route_error("Page.getLayoutMetrics returned malformed data: missing visual viewport metrics")));
  }
  double fields[4];
  const char* names[4] = {"pageX", "pageY", "clientWidth", "clientHeight"};
  for (int i = 0; i < 4; ++i) {
    const auto value = finite_number(*viewport, names[i]);
    if (!value) {
      return std::unexpected(ScreenshotFailure(route_error(
          std::string("Page.getLayoutMetrics returned malformed data: missing or non-finite visual viewport field ") +
          names[i])));
    }
    fields[i] = *value;
  }
  const double page_x = fields[0], page_y = fields[1], vw = fields[2], vh = fields[3];
  if (page_x < 0 || page_y < 0) {
    return std::unexpected(ScreenshotFailure(route_error(
        "Page.getLayoutMetrics returned malformed data: visual viewport page offsets must be non-negative")));
  }
  if (vw <= 0 || vh <= 0) {
    return std::unexpected(ScreenshotFailure(
        route_error("Page.getLayoutMetrics returned malformed data: visual viewport dimensions must be positive")));
  }

  BrowserScreenshot shot;
  double css_width = vw;
  double css_height = vh;
  double clip_x = 0;
  double clip_y = 0;
  if (options.clip) {
    const ScreenshotClip& clip = *options.clip;
    const double width = std::min(vw - clip.x, clip.width);
    const double height = std::min(vh - clip.y, clip.height);
    if (!(width >= 1) || !(height >= 1)) {
      return std::unexpected(
          ScreenshotFailure("screenshot_clip lies outside the " + shortest(vw) + "x" + shortest(vh) + " viewport"));
    }
    const bool clamped = clip.x + clip.width > vw || clip.y + clip.height > vh;
    css_width = width;
    css_height = height;
    clip_x = clip.x;
    clip_y = clip.y;
    shot.clip_x = clip.x;
    shot.clip_y = clip.y;
    shot.clip_width = width;
    shot.clip_height = height;
    shot.clip_state = clamped ? 1 : 0;
  }

  Json params = Json::object();
  params["format"] = "png";
  params["fromSurface"] = true;
  params["captureBeyondViewport"] = false;
  params["clip"] = Json{{"x", page_x + clip_x}, {"y", page_y + clip_y}, {"width", css_width},
                        {"height", css_height}, {"scale", 1.0}};
  // A PNG that is decoded here anyway (made JPEG, or made smaller: the
  // captured side is at least its CSS side) needs no effort spent on its
  // compression: the browser's default deflate of a 1080p viewport takes as
  // long as the capture itself. A PNG that may be passed on as it is keeps
  // the browser's full compression.
  if (screenshot_reencoded_here(options, css_width, css_height)) params["optimizeForSpeed"] = true;
  auto captured = cdp_send_command(*opened->connection, "Page.captureScreenshot", params, opened->session_id,
                                   std::chrono::seconds(20), wait);
  if (!captured) {
    return std::unexpected(ScreenshotFailure(route_error("Page.captureScreenshot failed: " + captured.error().text)));
  }
  auto png = read_screenshot_payload(*captured);
  if (!png) return std::unexpected(ScreenshotFailure(std::move(png.error())));
  auto encoded = image::encode_screenshot_image(image::PngSource{std::move(*png)}, options.max_image_dimension,
                                                options.jpeg, options.jpeg_quality);
  if (!encoded) {
    return std::unexpected(ScreenshotFailure(route_error("browser screenshot encoding failed: " + encoded.error())));
  }
  shot.data = base64_encode(std::span<const std::uint8_t>(encoded->bytes));
  shot.mime_type = options.jpeg ? "image/jpeg" : "image/png";
  shot.viewport_css_width = vw;
  shot.viewport_css_height = vh;
  shot.width = encoded->width;
  shot.height = encoded->height;
  shot.pixel_to_css_scale_x = css_width / encoded->width;
  shot.pixel_to_css_scale_y = css_height / encoded->height;
  return shot;
}

}  // namespace zor::driver::core::browser
