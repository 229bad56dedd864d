#include "lib/image/screenshot_image.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "lib/image/jpeg_writer.h"
#include "lib/image/png_decode.h"
#include "lib/image/png_header.h"
#include "lib/image/png_writer.h"
#include "lib/image/resize.h"

namespace zor::image {
namespace {

// w × h × 4, or nothing when that does not fit 64 bits.
std::optional<std::uint64_t> rgba_bytes(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > std::numeric_limits<std::uint64_t>::max() / 4) {
    return std::nullopt;
  }
  return pixels * 4;
}

std::uint32_t rounded_side(double side) {
  const double rounded = std::round(side);
  if (!(rounded >= 1.0)) {
    return 1;  // 0 (or less) would give an image no encoder takes
  }
  if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(rounded);
}

bool exceeds(std::uint32_t width, std::uint32_t height, std::uint32_t limit) {
  return limit != 0 && (width > limit || height > limit);
}

std::expected<Image, std::string> decode_for(std::span<const std::uint8_t> png, DecodeChannels channels,
                                             const char* purpose) {
  auto decoded = decode_png(png, channels);
  if (!decoded) {
    if (decoded.error().kind == PngDecodeFailure::Kind::unsupported) {
      return std::unexpected(fmt::format("unsupported color type for {}: {}", purpose, decoded.error().text));
    }
    return std::unexpected(std::move(decoded.error().text));
  }
  // Image data that ends before the last row is a decode failure, so the
  // pixels always cover the whole image.
  return std::move(*decoded);
}

std::expected<Image, std::string> resize_within(const PixelView& source, std::uint32_t limit) {
  if (source.width == 0 || source.height == 0) {
    return std::unexpected(fmt::format("cannot resize an image of {}x{} pixels", source.width, source.height));
  }
  const ImageSize size = size_within_long_edge(source.width, source.height, limit);
  return resize_lanczos3(source, size.width, size.height);
}

std::expected<EncodedScreenshot, std::string> encode_pixels(const PixelView& view, bool jpeg, std::uint8_t quality) {
  auto bytes = jpeg ? write_jpeg(view, quality) : write_png(view, RowFilters::compact);
  if (!bytes) {
    return std::unexpected(std::move(bytes.error()));
  }
  return EncodedScreenshot{std::move(*bytes), view.width, view.height};
}

std::expected<EncodedScreenshot, std::string> encode_png_source(PngSource source, std::uint32_t limit, bool jpeg,
                                                                std::uint8_t quality) {
  const auto size = png_dimensions(source.bytes);
  if (!size) {
    return std::unexpected(size.error());
  }
  if (exceeds(size->width, size->height, limit)) {
    auto decoded = decode_for(source.bytes, DecodeChannels::as_stored, "resize");
    if (!decoded) {
      return std::unexpected(std::move(decoded.error()));
    }
    auto resized = resize_within(decoded->view(), limit);
    if (!resized) {
      return std::unexpected(std::move(resized.error()));
    }
    // The resized pixels go to the JPEG encoder directly: a PNG round trip
    // in between is lossless.
    return encode_pixels(resized->view(), jpeg, quality);
  }
  if (!jpeg) {
    return EncodedScreenshot{std::move(source.bytes), size->width, size->height};
  }
  auto decoded = decode_for(source.bytes, DecodeChannels::as_stored, "JPEG");
  if (!decoded) {
    return std::unexpected(std::move(decoded.error()));
  }
  return encode_pixels(decoded->view(), true, quality);
}

std::expected<EncodedScreenshot, std::string> encode_rgba_source(const RgbaSource& source, std::uint32_t limit,
                                                                 bool jpeg, std::uint8_t quality) {
  const auto needed = rgba_bytes(source.width, source.height);
  const bool over = exceeds(source.width, source.height, limit);
  const PixelView view{source.rgba.data(), source.width, source.height, 4};
  if (!jpeg && !over) {
    if (!needed || *needed != source.rgba.size()) {
      return std::unexpected(fmt::format("encode_rgba_to_png: buffer size {} != w({}) * h({}) * 4",
                                         source.rgba.size(), source.width, source.height));
    }
    return encode_pixels(view, false, quality);
  }
  if (!needed || *needed > source.rgba.size()) {
    return std::unexpected(fmt::format("invalid RGBA buffer for w={} h={}", source.width, source.height));
  }
  if (!over) {
    return encode_pixels(view, jpeg, quality);
  }
  auto resized = resize_within(view, limit);
  if (!resized) {
    return std::unexpected(std::move(resized.error()));
  }
  return encode_pixels(resized->view(), jpeg, quality);
}

// The crosshair's pen: every coordinate is clamped into the image first.
class Pen {
 public:
  explicit Pen(Image& image) : image_(image) {}

  void paint(std::int64_t column, std::int64_t row) {
    const auto c = static_cast<std::size_t>(std::clamp<std::int64_t>(column, 0, image_.width - 1));
    const auto r = static_cast<std::size_t>(std::clamp<std::int64_t>(row, 0, image_.height - 1));
    std::uint8_t* p = image_.pixels.get() + (r * image_.width + c) * 4;
    p[0] = 255;
    p[1] = 26;
    p[2] = 26;
    p[3] = 242;
  }

 private:
  Image& image_;
};

void draw_crosshair(Image& image, double x, double y) {
  const double width = image.width;
  const auto stroke = static_cast<std::int64_t>(std::trunc(std::max(width / 400.0, 1.5)));
  const auto arm = static_cast<std::int64_t>(std::trunc(std::max(width / 40.0, 12.0)));
  const auto radius = static_cast<std::int64_t>(std::trunc(std::max(width / 80.0, 6.0)));
  const auto cx = static_cast<std::int64_t>(std::trunc(x));
  const auto cy = static_cast<std::int64_t>(std::trunc(y));
  const std::int64_t half = stroke / 2;
  Pen pen(image);
  for (std::int64_t k = 0; k <= stroke; ++k) {
    const std::int64_t offset = k - half;
    for (std::int64_t c = cx - arm; c <= cx + arm; ++c) {
      pen.paint(c, cy + offset);
    }
    for (std::int64_t r = cy - arm; r <= cy + arm; ++r) {
      pen.paint(cx + offset, r);
    }
  }
  const std::int64_t samples = std::max<std::int64_t>(12 * radius, 48);
  for (std::int64_t i = 0; i < samples; ++i) {
    const double angle = static_cast<double>(i) * 2.0 * std::numbers::pi / static_cast<double>(samples);
    std::int64_t c = -half + static_cast<std::int64_t>(std::trunc(std::cos(angle) * static_cast<double>(radius) +
                                                                  static_cast<double>(cx)));
    std::int64_t q = -half + static_cast<std::int64_t>(std::trunc(std::sin(angle) * static_cast<double>(radius) +
                                                                  static_cast<double>(cy)));
    for (std::int64_t t = 0; t <= stroke; ++t, ++c, ++q) {
      pen.paint(c, q);
      pen.paint(c + 1, q);
    }
  }
}

}  // namespace

ImageSize size_within_long_edge(std::uint32_t width, std::uint32_t height, std::uint32_t max_long_edge) {
  if (!exceeds(width, height, max_long_edge)) {
    return {width, height};
  }
  const double factor = static_cast<double>(max_long_edge) / static_cast<double>(std::max(width, height));
  return {rounded_side(width * factor), rounded_side(height * factor)};
}

std::expected<EncodedScreenshot, std::string> encode_screenshot_image(ScreenshotSource source,
                                                                      std::uint32_t max_long_edge, bool jpeg,
                                                                      std::uint8_t jpeg_quality) {
  if (auto* png = std::get_if<PngSource>(&source)) {
    return encode_png_source(std::move(*png), max_long_edge, jpeg, jpeg_quality);
  }
  return encode_rgba_source(std::get<RgbaSource>(source), max_long_edge, jpeg, jpeg_quality);
}

std::expected<std::vector<std::uint8_t>, std::string> draw_click_crosshair(std::span<const std::uint8_t> png, double x,
                                                                           double y) {
  auto image = decode_for(png, DecodeChannels::rgba, "crosshair");
  if (!image) {
    return std::unexpected(std::move(image.error()));
  }
  const bool inside = std::isfinite(x) && std::isfinite(y) && x >= 0.0 && y >= 0.0 &&
                      x < static_cast<double>(image->width) && y < static_cast<double>(image->height);
  if (!inside) {
    return std::unexpected("click point is outside the retained image");
  }
  draw_crosshair(*image, x, y);
  return write_png(image->view(), RowFilters::compact);
}

}  // namespace zor::image
