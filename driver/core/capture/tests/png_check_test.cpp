#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "lib/image/png_check.h"
#include "driver/core/capture/tests/png_fixtures.h"
#include "lib/image/png_writer.h"

namespace zor::driver::core::capture {
namespace {

using testing::make_png;
using testing::PngKind;

TEST(PngCheckTest, ReadsHeaderAndDecodesEachKind) {
  struct Case {
    PngKind kind;
    std::uint32_t bytes_per_pixel;
  };
  for (auto c : {Case{PngKind::gray8, 1}, Case{PngKind::rgb8, 3}, Case{PngKind::rgba8, 4}, Case{PngKind::rgba16, 8}}) {
    auto png = make_png(37, 11, c.kind);
    auto header = image::read_png_header(png, {});
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, 37u);
    EXPECT_EQ(header->height, 11u);
    EXPECT_EQ(header->decoded_bytes_per_pixel, c.bytes_per_pixel);
    EXPECT_TRUE(image::decode_png(png, {}).has_value());
  }
}

TEST(PngCheckTest, TellsMalformedFromBeyondLimits) {
  auto png = make_png(64, 48);
  const std::size_t data = testing::first_idat_data(png);

  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(data + 10));
  EXPECT_TRUE(image::read_png_header(truncated, {}).has_value()) << "the header is intact";
  EXPECT_EQ(image::decode_png(truncated, {}).error(), image::PngProblem::invalid);

  auto corrupt = png;
  corrupt[data + 3] ^= 0x5A;  // breaks the chunk's CRC
  EXPECT_EQ(image::decode_png(corrupt, {}).error(), image::PngProblem::invalid);

  const std::vector<std::uint8_t> text{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '!'};
  EXPECT_EQ(image::read_png_header(text, {}).error(), image::PngProblem::invalid);
  EXPECT_EQ(image::read_png_header(std::vector<std::uint8_t>{}, {}).error(), image::PngProblem::invalid);

  const image::PngLimits narrow{.max_width = 63, .max_height = 16384, .max_decode_bytes = 536870912};
  EXPECT_EQ(image::read_png_header(png, narrow).error(), image::PngProblem::limit);
  const image::PngLimits short_limit{.max_width = 16384, .max_height = 47, .max_decode_bytes = 536870912};
  EXPECT_EQ(image::read_png_header(png, short_limit).error(), image::PngProblem::limit);

  // The decoder's own memory counts against the budget.
  const image::PngLimits starved{.max_width = 16384, .max_height = 16384, .max_decode_bytes = 4096};
  EXPECT_EQ(image::decode_png(png, starved).error(), image::PngProblem::limit);
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size) {
  put_be32(out, static_cast<std::uint32_t>(size));
  const std::size_t from = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data, data + size);
  put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + from, static_cast<uInt>(out.size() - from))));
}

// An 8-bit RGBA PNG of `width` x `height` around the zlib stream `zlib`,
// cut into IDAT chunks of `idat` bytes, with `before` (an ancillary chunk)
// between the header and the image data when given.
std::vector<std::uint8_t> assemble_png(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& zlib,
                                       std::size_t idat, bool ancillary_before = false) {
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  put_chunk(png, "IHDR", ihdr.data(), ihdr.size());
  if (ancillary_before) {
    const std::uint8_t gamma[4] = {0, 0, 0xB1, 0x8F};
    put_chunk(png, "gAMA", gamma, sizeof gamma);
  }
  for (std::size_t at = 0; at < zlib.size(); at += idat) {
    put_chunk(png, "IDAT", zlib.data() + at, std::min(idat, zlib.size() - at));
  }
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 6), Z_OK);
  out.resize(size);
  return out;
}

// Rows of a 9 x 5 RGBA image, each its filter byte (0 to 4 in turn) and 36
// pixel bytes; `rows` may ask for more or fewer than 5.
std::vector<std::uint8_t> filtered_rows(std::size_t rows, std::optional<std::uint8_t> third_filter = std::nullopt) {
  std::vector<std::uint8_t> raw;
  for (std::size_t r = 0; r < rows; ++r) {
    raw.push_back(r == 2 && third_filter ? *third_filter : static_cast<std::uint8_t>(r % 5));
    for (std::size_t i = 0; i < 36; ++i) raw.push_back(static_cast<std::uint8_t>(r * 31 + i * 7));
  }
  return raw;
}

// The quick check vouches only for what decodes: it takes the driver's own
// pictures and well-formed screenshots, and everything it passes over is
// decided by the full decode.
TEST(PngCheckTest, TheQuickCheckPassesOnlyWhatDecodes) {
  std::vector<std::uint8_t> noise(400u * 300u * 4u);
  std::uint32_t seed = 12345;
  for (auto& byte : noise) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  // Noise does not compress: the writer's stream spans several IDAT chunks.
  const auto ours_rgba = image::write_png(image::PixelView{noise.data(), 400, 300, 4});
  const auto ours_rgb = image::write_png(image::PixelView{noise.data(), 400, 300, 3});
  ASSERT_TRUE(ours_rgba && ours_rgb);

  auto later_idat_broken = *ours_rgba;
  later_idat_broken[later_idat_broken.size() - 20] ^= 0x01;  // inside the last IDAT: its CRC fails
  std::vector<std::uint8_t> preset_dictionary = deflated(filtered_rows(5));
  preset_dictionary[1] = 0xBB;  // FDICT set, the header check still good ((0x78 << 8 | 0xBB) % 31 == 0)

  const struct {
    const char* name;
    std::vector<std::uint8_t> png;
    bool quick;
    std::optional<image::PngProblem> decoded;  // nothing: it decodes
  } cases[] = {
      {"our RGBA picture over several IDAT chunks", *ours_rgba, true, std::nullopt},
      {"our RGB picture", *ours_rgb, true, std::nullopt},
      {"filters 0 to 4, the stream cut into 7-byte chunks", assemble_png(9, 5, deflated(filtered_rows(5)), 7), true,
       std::nullopt},
      {"one IDAT chunk", assemble_png(9, 5, deflated(filtered_rows(5)), 4096), true, std::nullopt},
      {"a filter byte of 5", assemble_png(9, 5, deflated(filtered_rows(5, 5)), 4096), false, image::PngProblem::invalid},
      {"one row short", assemble_png(9, 5, deflated(filtered_rows(4)), 4096), false, image::PngProblem::invalid},
      {"an ancillary chunk before the data", assemble_png(9, 5, deflated(filtered_rows(5)), 4096, true), false,
       std::nullopt},
      {"a preset dictionary", assemble_png(9, 5, preset_dictionary, 4096), false, image::PngProblem::invalid},
      {"a broken CRC in a later IDAT chunk", later_idat_broken, false, image::PngProblem::invalid},
      {"greyscale", make_png(37, 11, PngKind::gray8), false, std::nullopt},
      {"16-bit", make_png(37, 11, PngKind::rgba16), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(image::png_quick_check_passes(c.png, {}), c.quick);
    const auto decoded = image::decode_png(c.png, {});
    if (c.decoded) {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(), *c.decoded);
    } else {
      EXPECT_TRUE(decoded.has_value());
    }
  }
  // Beyond the size limits or the memory budget the quick check stands
  // aside, and the decode reports the limit.
  EXPECT_FALSE(image::png_quick_check_passes(*ours_rgba, {.max_width = 399}));
  const image::PngLimits starved{.max_width = 16384, .max_height = 16384, .max_decode_bytes = 4096};
  EXPECT_FALSE(image::png_quick_check_passes(*ours_rgba, starved));
  EXPECT_EQ(image::decode_png(*ours_rgba, starved).error(), image::PngProblem::limit);
}

}  // namespace
}  // namespace zor::driver::core::capture
