#pragma once

// What screenshots pass through before they are delivered: encoding within a
// long-edge limit as PNG or JPEG, and the red crosshair drawn where an action
// aimed.
//
// A PNG within the limit is passed on as it came, after a look at its header
// only. Decoding (for a resize, a JPEG or a crosshair) is bounded by the
// capture registry's limits (`image::PngLimits`): a PNG beyond them fails
// with "PNG too large to decode: …" before its pixels are allocated. Decoded
// types are named as in `png_decode.h` ("Gray8", "GrayAlpha8", "Gray16",
// "GrayAlpha16", "Rgb16", "Rgba16", …) in "unsupported color type for …".
//
// Every function is a pure function of its inputs and may run on any thread.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace zor::image {

struct PngSource {
  std::vector<std::uint8_t> bytes;
};

// RGBA pixels, 4 bytes a pixel, rows packed.
struct RgbaSource {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

using ScreenshotSource = std::variant<PngSource, RgbaSource>;

// The delivered image; the caller knows whether it asked for PNG or JPEG.
struct EncodedScreenshot {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// `max_long_edge` 0 means no limit. An image with a side above the limit is
// resized (Lanczos, 3 lobes) so its longer side is the limit: each side
// becomes round(side × limit / longer side), half away from zero, and a side
// that would round to 0 becomes 1 (no encoder takes an image of 0 pixels).
// PNGs are written by our writer (`png_writer.h`, the compact row filters),
// JPEGs at `jpeg_quality`
// with any alpha dropped; a PNG source for JPEG must decode to 8-bit RGB or
// RGBA ("unsupported color type for JPEG: …").
std::expected<EncodedScreenshot, std::string> encode_screenshot_image(ScreenshotSource source,
                                                                      std::uint32_t max_long_edge, bool jpeg,
                                                                      std::uint8_t jpeg_quality);

// The PNG again, as RGBA, with a red crosshair (255, 26, 26, 242, written
// over the pixels, no blending) centred on (x, y), in pixels of that image:
// a cross of stroke max(W/400, 1.5) and arm max(W/40, 12), and a ring of
// radius max(W/80, 6), each truncated, W the image width. Strokes that reach
// past an edge repaint the edge pixels. The point must be finite, not
// negative and inside the image ("click point is outside the retained
// image").
std::expected<std::vector<std::uint8_t>, std::string> draw_click_crosshair(std::span<const std::uint8_t> png, double x,
                                                                           double y);

// The size a w × h image takes within the long-edge limit (its own size when
// it fits or the limit is 0).
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
ImageSize size_within_long_edge(std::uint32_t width, std::uint32_t height, std::uint32_t max_long_edge);

}  // namespace zor::image
