#include "driver/platform-windows/tools/zoom/crop_window_region.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "lib/image/jpeg_writer.h"
#include "lib/image/png_decode.h"
#include "lib/image/resize.h"
#include "driver/platform-windows/capture/gdi.h"
#include "driver/platform-windows/capture/window_capture.h"
#include "driver/platform-windows/tools/window_state/screenshot_job.h"

namespace zor::driver::platform_windows::tools::zoom {
namespace {

constexpr double kPaddingShare = 0.2;

// v clamped to 0 .. 2^32 − 1 and truncated toward zero; NaN is 0.
std::uint32_t clamp_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// One axis of the crop: its start and length in [0, side].
std::pair<std::uint32_t, std::uint32_t> crop_axis(double low, double high, std::uint32_t side) {
  const double pad = std::max(high - low, 1.0) * kPaddingShare;
  const double side_f = static_cast<double>(side);
  const std::uint32_t start = std::min(clamp_u32(std::max(low - pad, 0.0)), side);
  const std::uint32_t end = std::min(clamp_u32(std::max(std::min(high + pad, side_f), 0.0)), side);
  const std::uint32_t span = end > start ? end - start : 0;
  return {start, std::min(std::max(span, 1u), side - start)};
}

}  // namespace

ZoomCropRect zoom_crop_rect(const NativeRegion& region, std::uint32_t image_width, std::uint32_t image_height) {
  const auto [left, width] = crop_axis(region.x1, region.x2, image_width);
  const auto [top, height] = crop_axis(region.y1, region.y2, image_height);
  return ZoomCropRect{left, top, width, height};
}

ZoomOutputSize zoom_output_size(std::uint32_t crop_width, std::uint32_t crop_height) {
  if (crop_width <= kZoomMaxOutputWidth) return {crop_width, crop_height};
  const double height =
      std::round(static_cast<double>(crop_height) * kZoomMaxOutputWidth / static_cast<double>(crop_width));
  return {kZoomMaxOutputWidth, std::max<std::uint32_t>(clamp_u32(height), 1)};
}

namespace {

std::string outside_text(std::uint32_t width, std::uint32_t height) {
  return fmt::format("zoom region lies outside the captured window image ({}x{} px)", width, height);
}

// The rectangle's rows cut out of packed rows of `channels` bytes a pixel.
image::Image cut_rows(const std::uint8_t* data, std::size_t row_bytes, std::uint32_t channels,
                            const ZoomCropRect& rect) {
  image::Image crop = image::Image::uninitialised(rect.width, rect.height, channels);
  const std::size_t crop_row = crop.row_bytes();
  for (std::uint32_t row = 0; row < rect.height; ++row) {
    const std::uint8_t* from = data + (std::size_t{rect.top} + row) * row_bytes + std::size_t{rect.left} * channels;
    std::memcpy(crop.pixels.get() + std::size_t{row} * crop_row, from, crop_row);
  }
  return crop;
}

// The cut crop brought down to 500 wide when wider, then encoded.
std::expected<ZoomCrop, std::string> finish_crop(image::Image crop, const ZoomCropRect& rect) {
  const ZoomOutputSize size = zoom_output_size(rect.width, rect.height);
  if (size.width != rect.width || size.height != rect.height) {
    crop = image::resize_lanczos3(crop.view(), size.width, size.height);
  }
  auto jpeg = image::write_jpeg(crop.view(), kZoomJpegQuality);
  if (!jpeg) return std::unexpected(std::move(jpeg.error()));
  ZoomCrop out;
  out.jpeg = std::move(*jpeg);
  out.origin_x = rect.left;
  out.origin_y = rect.top;
  out.zoom_scale = static_cast<double>(rect.width) / static_cast<double>(size.width);
  out.width = size.width;
  out.height = size.height;
  return out;
}

}  // namespace

std::expected<ZoomCrop, std::string> crop_zoom_pixels(const image::PixelView& image, const NativeRegion& region) {
  const ZoomCropRect rect = zoom_crop_rect(region, image.width, image.height);
  // An empty crop is refused here: no encoder is handed an image of no
  // pixels.
  if (rect.width == 0 || rect.height == 0) return std::unexpected(outside_text(image.width, image.height));
  return finish_crop(cut_rows(image.data, image.row_bytes(), image.channels, rect), rect);
}

std::expected<ZoomCrop, std::string> crop_zoom_captured_pixels(const capture::CapturedPixels& pixels,
                                                               const NativeRegion& region) {
  if (pixels.pixels.size() != std::size_t{pixels.width} * pixels.height * 4) {
    return std::unexpected(std::string("captured pixels do not match their size"));
  }
  const ZoomCropRect rect = zoom_crop_rect(region, pixels.width, pixels.height);
  if (rect.width == 0 || rect.height == 0) return std::unexpected(outside_text(pixels.width, pixels.height));
  image::Image crop = cut_rows(pixels.pixels.data(), std::size_t{pixels.width} * 4, 4, rect);
  capture::swap_red_and_blue(crop.bytes());
  return finish_crop(std::move(crop), rect);
}

std::expected<ZoomCrop, std::string> crop_window_region(platform::Platform& platform, platform::WindowId window,
                                                        const NativeRegion& region) {
  // The capture methods that hand their pixels to an encoder hand them
  // here instead: the crop is cut from them, and the whole window is
  // neither encoded nor decoded. The window-DC path encodes its own PNG,
  // which is decoded as any other.
  std::optional<capture::CapturedPixels> kept;
  const auto keep = [&](capture::CapturedPixels&& pixels) -> capture::CaptureResult<std::vector<std::uint8_t>> {
    kept = std::move(pixels);
    return std::vector<std::uint8_t>{};
  };
  auto captured = capture::capture_window_image(platform, window, keep);
  if (!captured) return std::unexpected(captured.error().message());
  if (captured->occluded) return std::unexpected(window_state::occluded_window_text(window));
  if (captured->png.empty() && kept) return crop_zoom_captured_pixels(*kept, region);
  kept.reset();
  const auto handed = [&](platform::WindowId) -> capture::CaptureResult<capture::CapturedWindowImage> {
    return std::move(*captured);
  };
  return crop_window_region(window, region, handed);
}

std::expected<ZoomCrop, std::string> crop_window_region(platform::WindowId window, const NativeRegion& region,
                                                        ZoomWindowCapture capture) {
  auto captured = capture(window);
  if (!captured) return std::unexpected(captured.error().message());
  if (captured->occluded) return std::unexpected(window_state::occluded_window_text(window));
  auto decoded = image::decode_png(std::span<const std::uint8_t>(captured->png),
                                         image::DecodeChannels::as_stored);
  if (!decoded) {
    if (decoded.error().kind == image::PngDecodeFailure::Kind::unsupported) {
      return std::unexpected("unsupported color type for zoom: " + decoded.error().text);
    }
    return std::unexpected(std::move(decoded.error().text));
  }
  // The capture's PNG is no longer needed while the crop is made.
  captured->png = {};
  return crop_zoom_pixels(decoded->view(), region);
}

}  // namespace zor::driver::platform_windows::tools::zoom
