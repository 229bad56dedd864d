#pragma once

// Decoding a PNG into 8-bit RGB or RGBA pixels with libpng, under the limits
// the capture registry applies to screenshots (`image::PngLimits`): a PNG
// wider or taller than the limits, or whose pixels would not fit the memory
// budget, is refused from its header, before any pixel is allocated; every
// allocation of the decoder itself is charged to the same budget.
//
// Palettes are expanded to RGB (RGBA with a transparency chunk) and a
// transparency chunk of an RGB image becomes an alpha channel; sample values
// are kept as stored (no gamma or colour-space conversion). The types the
// decoder finds, after that expansion, are named "Gray8", "GrayAlpha8",
// "Rgb8", "Rgba8", "Gray16", "GrayAlpha16", "Rgb16" and "Rgba16" (grey
// below 8 bits counts as "Gray8"). Only "Rgb8" and "Rgba8" are decoded; the
// others are reported by name without decoding the image data.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "lib/image/png_check.h"
#include "lib/image/pixels.h"

namespace zor::image {

struct PngDecodeFailure {
  enum class Kind : std::uint8_t {
    malformed,    // libpng refused the data; `text` is the whole message
    too_large,    // beyond the limits; `text` is the whole message
    unsupported,  // neither Rgb8 nor Rgba8; `text` is the type's name
  };
  Kind kind;
  std::string text;
};

enum class DecodeChannels : std::uint8_t {
  as_stored,  // RGB stays 3 channels, RGBA 4
  rgba,       // RGB gains an opaque alpha channel
};

std::expected<Image, PngDecodeFailure> decode_png(std::span<const std::uint8_t> png, DecodeChannels channels,
                                                  const image::PngLimits& limits = {});

}  // namespace zor::image
