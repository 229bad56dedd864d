#pragma once

// PNG files for the image tests, assembled by hand (zlib for the data), so a
// test can make any colour type, bit depth, interlacing or chunk sequence,
// including broken ones; and a reader of the filter types of a PNG's rows.

#include <cstdint>
#include <string>
#include <vector>

namespace zor::image::testing {

enum ColorType : std::uint8_t { gray = 0, rgb = 2, palette = 3, gray_alpha = 4, rgba = 6 };

struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  ColorType color = rgba;
  std::uint8_t depth = 8;
  bool interlaced = false;      // Adam7 (whole-byte pixels only)
  std::vector<std::uint8_t> palette;  // RGB triplets
  std::vector<std::uint8_t> trns;     // the tRNS chunk's data
  std::vector<std::uint8_t> samples;  // rows as stored, packed, no filter bytes
};

std::vector<std::uint8_t> chunk(const std::string& type, const std::vector<std::uint8_t>& data);
std::vector<std::uint8_t> ihdr(std::uint32_t width, std::uint32_t height, ColorType color, std::uint8_t depth,
                               bool interlaced = false);
std::vector<std::uint8_t> build_png(const PngSpec& spec);

// An 8-bit RGB or RGBA image of varied content: gradients, flat areas and
// some noise.
std::vector<std::uint8_t> test_pixels(std::uint32_t width, std::uint32_t height, std::uint32_t channels,
                                      std::uint32_t seed = 1);
std::vector<std::uint8_t> rgb_png(std::uint32_t width, std::uint32_t height);

// The filter type of each row of a non-interlaced PNG: its IDAT data
// inflated with zlib.
std::vector<std::uint8_t> row_filters(const std::vector<std::uint8_t>& png, std::size_t row_bytes,
                                      std::uint32_t height);

}  // namespace zor::image::testing
