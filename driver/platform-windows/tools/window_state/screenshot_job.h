#pragma once

// The screenshot of one window read: the window captured as a PNG, brought
// down to the read's long-edge limit, and either returned as base64 text or
// written to the file the read names; with the captured and the returned
// sizes, from which the read derives how screenshot pixels map to window
// pixels (`capture_scale`).
//
// A screenshot that cannot be had (the capture failed, a minimised window,
// a screen-region copy that shows covering windows) is an outcome without
// an image and with the reason; only an unusable PNG, a failed downscale
// or a file that cannot be written fail the job. The job blocks its thread
// for as long as the capture takes (seconds at worst).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "driver/platform-windows/capture/records.h"
#include "platform/function_ref.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools::window_state {

struct ScreenshotJobRequest {
  // Where the call asked for the PNG instead of encoding it (the text as
  // given); it is written only at `confirmed_path`.
  std::optional<std::string> out_file;
  platform::WindowId window;
  // The long-edge limit in pixels; 0 keeps the captured size.
  std::uint32_t max_image_dimension = 0;
  // Whether to take a screenshot at all.
  bool capture = false;
  // The output path the call's confirmation settled (`CallContext::
  // confirmed_path`); see `capture::write_screenshot_out_file`.
  std::optional<std::string> confirmed_path;
};

struct ScreenshotJobOutcome {
  // The returned PNG in standard, padded base64; without an out file.
  std::optional<std::string> base64_image;
  // The confirmed path the image was written at.
  std::optional<std::string> written_path;
  // The sizes carry meaning only with an image.
  std::uint32_t returned_width = 0;
  std::uint32_t returned_height = 0;
  std::uint32_t captured_width = 0;
  std::uint32_t captured_height = 0;
  // The returned PNG, whenever a screenshot was produced.
  std::optional<std::vector<std::uint8_t>> image;
  // Why there is no screenshot, when the capture itself gave none.
  std::optional<std::string> unavailable;
};

// How a window is captured: `capture::capture_window_image` (tests put
// their own capture in its place).
using WindowCapture =
    platform::FunctionRef<capture::CaptureResult<capture::CapturedWindowImage>(platform::WindowId)>;

// Fails with "PNG data too small", "not a PNG: signature mismatch" or "not
// a PNG: missing IHDR chunk" for a captured or returned image without a
// usable header, with the downscale's message, or with the confirmed
// writer's refusals for an out file ("screenshot_out_file needs a confirmed
// output path", a path that no longer resolves to the confirmed one, the
// system's text of a failed write). The file is created or replaced whole.
std::expected<ScreenshotJobOutcome, std::string> capture_window_screenshot_job(platform::Platform& platform,
                                                                               const ScreenshotJobRequest& request);
std::expected<ScreenshotJobOutcome, std::string> capture_window_screenshot_job(platform::Platform& platform,
                                                                               const ScreenshotJobRequest& request,
                                                                               WindowCapture capture);

// "cannot capture occluded window 0x1a2b: screen-region fallback contains
// covering-window pixels. …": the handle in lower-case hexadecimal without
// leading zeros.
std::string occluded_window_text(platform::WindowId window);

struct CaptureScale {
  // Captured ÷ returned width, and height.
  double horizontal = 1;
  double vertical = 1;
  std::uint32_t returned_width = 0;
  std::uint32_t returned_height = 0;
  std::uint32_t captured_width = 0;
  std::uint32_t captured_height = 0;
};

// Fails with "capture dimensions must be positive" when a size is 0.
std::expected<CaptureScale, std::string> capture_scale(std::uint32_t returned_width, std::uint32_t returned_height,
                                                       std::uint32_t captured_width, std::uint32_t captured_height);

}  // namespace zor::driver::platform_windows::tools::window_state
