#pragma once

// The pixel work of one zoom, run as one blocking step: the window captured
// afresh, the native region cut out of it with a margin of 20 % on every
// side, brought down to at most 500 pixels wide, and encoded as a JPEG of
// quality 75. What it answers says where the crop lies in the window's own
// pixels, which is what later `from_zoom` coordinates are mapped through.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "lib/image/pixels.h"
#include "driver/platform-windows/capture/records.h"
#include "platform/function_ref.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools::zoom {

// The widest zoomed image, and the widest region a call may name (in
// screenshot pixels).
inline constexpr std::uint32_t kZoomMaxOutputWidth = 500;
inline constexpr double kZoomMaxRegionWidth = 500.0;
inline constexpr std::uint8_t kZoomJpegQuality = 75;

// A rectangle in the window capture's pixels, corners as given.
struct NativeRegion {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
};

// The part of a W × H image a region's crop takes. `width` or `height` is
// 0 only when the padded region lies wholly past the right or bottom edge.
struct ZoomCropRect {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const ZoomCropRect&, const ZoomCropRect&) = default;
};

// The padding (20 % of the region's side, that side taken as at least 1)
// and the clamping of every edge through unsigned 32-bit values (NaN counts
// as 0), in this order: left = min(u32(max(x1 − pad, 0)), W), right =
// min(u32(max(min(x2 + pad, W), 0)), W), width = min(max(right − left, 1),
// W − left) with right − left taken as 0 when right < left; the same down.
ZoomCropRect zoom_crop_rect(const NativeRegion& region, std::uint32_t image_width, std::uint32_t image_height);

// The zoomed image's size for a crop: the crop itself up to 500 pixels
// wide, else 500 wide and round(height × 500 ÷ width) high (half away from
// zero, at least 1).
struct ZoomOutputSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
ZoomOutputSize zoom_output_size(std::uint32_t crop_width, std::uint32_t crop_height);

struct ZoomCrop {
  std::vector<std::uint8_t> jpeg;
  // The crop's top-left corner in window-capture pixels (whole numbers).
  double origin_x = 0;
  double origin_y = 0;
  // Window-capture pixels per zoomed-image pixel: crop width ÷ output width.
  double zoom_scale = 1;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Cuts, resizes and encodes the region out of decoded RGB or RGBA pixels.
// Fails with "zoom region lies outside the captured window image (W×H
// px)" for an empty crop, or with the encoder's message.
std::expected<ZoomCrop, std::string> crop_zoom_pixels(const image::PixelView& image, const NativeRegion& region);

// The same out of a capture's BGRA pixels before they were encoded; only
// the crop is converted to RGBA.
std::expected<ZoomCrop, std::string> crop_zoom_captured_pixels(const capture::CapturedPixels& pixels,
                                                               const NativeRegion& region);

// How the window is captured: `capture::capture_window_image` (tests put
// their own capture in its place).
using ZoomWindowCapture =
    platform::FunctionRef<capture::CaptureResult<capture::CapturedWindowImage>(platform::WindowId)>;

// The whole step. The default capture keeps the pixels of the methods that
// hand theirs to an encoder (duplication, graphics capture, the screen
// region) and crops them unencoded; a PNG (the window DC's) is decoded.
// Fails with the capture's own text (the minimised-window
// text among them), with "cannot capture occluded window 0x…: …" for a
// screen-region copy that shows covering windows, with the PNG decoder's
// message, or with `crop_zoom_pixels`'s. Blocks for as long as the capture
// takes.
std::expected<ZoomCrop, std::string> crop_window_region(platform::Platform& platform, platform::WindowId window,
                                                        const NativeRegion& region);
std::expected<ZoomCrop, std::string> crop_window_region(platform::WindowId window, const NativeRegion& region,
                                                        ZoomWindowCapture capture);

}  // namespace zor::driver::platform_windows::tools::zoom
