#include "driver/platform-windows/tools/window_state/screenshot_job.h"

#include <cstddef>
#include <span>
#include <utility>

#include "common/base64.h"
#include "lib/image/png_header.h"
#include "lib/image/screenshot_image.h"
#include "driver/platform-windows/capture/screenshot_out_file.h"
#include "driver/core/paths/canonical.h"
#include "driver/platform-windows/capture/window_capture.h"
#include "platform/files.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::tools::window_state {
namespace {

std::string lower_hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

}  // namespace

std::string occluded_window_text(platform::WindowId window) {
  return "cannot capture occluded window 0x" + lower_hex(window.value) +
         ": screen-region fallback contains covering-window pixels. Call bring_to_front with this window_id and "
         "take a fresh snapshot, or use get_desktop_state.";
}

std::expected<ScreenshotJobOutcome, std::string> capture_window_screenshot_job(platform::Platform& platform,
                                                                               const ScreenshotJobRequest& request) {
  const auto capture = [&](platform::WindowId window) { return capture::capture_window_image(platform, window); };
  return capture_window_screenshot_job(platform, request, capture);
}

std::expected<ScreenshotJobOutcome, std::string> capture_window_screenshot_job(platform::Platform& platform,
                                                                               const ScreenshotJobRequest& request,
                                                                               WindowCapture capture) {
  ScreenshotJobOutcome outcome;
  if (!request.capture) {
    return outcome;
  }
  auto captured = capture(request.window);
  if (!captured) {
    outcome.unavailable = captured.error().message();
    return outcome;
  }
  if (captured->occluded) {
    outcome.unavailable = occluded_window_text(request.window);
    return outcome;
  }
  const auto captured_size = image::png_dimensions(captured->png);
  if (!captured_size) {
    return std::unexpected(captured_size.error());
  }
  auto downscaled = image::encode_screenshot_image(image::PngSource{std::move(captured->png)},
                                                         request.max_image_dimension, false, 0);
  if (!downscaled) {
    return std::unexpected(std::move(downscaled.error()));
  }
  std::vector<std::uint8_t> png = std::move(downscaled->bytes);
  const auto returned_size = image::png_dimensions(png);
  if (!returned_size) {
    return std::unexpected(returned_size.error());
  }
  outcome.captured_width = captured_size->width;
  outcome.captured_height = captured_size->height;
  outcome.returned_width = returned_size->width;
  outcome.returned_height = returned_size->height;
  if (request.out_file) {
    auto written = capture::write_screenshot_out_file(platform, request.confirmed_path, png);
    if (!written) {
      return std::unexpected(std::move(written.error()));
    }
    outcome.written_path = std::move(*written);
  } else {
    outcome.base64_image = base64_encode(std::span<const std::uint8_t>(png));
  }
  outcome.image = std::move(png);
  return outcome;
}

std::expected<CaptureScale, std::string> capture_scale(std::uint32_t returned_width, std::uint32_t returned_height,
                                                       std::uint32_t captured_width, std::uint32_t captured_height) {
  if (returned_width == 0 || returned_height == 0 || captured_width == 0 || captured_height == 0) {
    return std::unexpected(std::string("capture dimensions must be positive"));
  }
  return CaptureScale{static_cast<double>(captured_width) / returned_width,
                      static_cast<double>(captured_height) / returned_height,
                      returned_width,
                      returned_height,
                      captured_width,
                      captured_height};
}

}  // namespace zor::driver::platform_windows::tools::window_state
