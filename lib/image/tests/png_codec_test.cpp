#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <csetjmp>

#include <algorithm>
#include <cstring>

#include "lib/image/png_decode.h"
#include "lib/image/png_header.h"
#include "lib/image/png_writer.h"
#include "lib/image/tests/png_fixtures.h"

namespace zor::image {
namespace {

using namespace testing;

std::vector<std::uint8_t> decoded_bytes(const Image& image) {
  return {image.pixels.get(), image.pixels.get() + image.size()};
}

TEST(PngHeaderTest, ReadsTheSizeOrSaysWhyNot) {
  const auto png = rgb_png(300, 7);
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  auto jpeg = std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1};
  jpeg.resize(24, 0);
  auto other_chunk = png;
  std::memcpy(&other_chunk[12], "IDAT", 4);
  const Case cases[] = {
      {{}, "PNG data too small"},
      {std::vector<std::uint8_t>(png.begin(), png.begin() + 23), "PNG data too small"},
      {jpeg, "not a PNG: signature mismatch"},
      {other_chunk, "not a PNG: missing IHDR chunk"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(png_dimensions(c.bytes).error(), c.error) << c.bytes.size();
  }
  const auto exact = png_dimensions(std::span(png).first(24));
  ASSERT_TRUE(exact.has_value()) << "24 bytes are enough; nothing after them is read";
  EXPECT_EQ(exact->width, 300u);
  EXPECT_EQ(exact->height, 7u);
  const auto big = png_dimensions(ihdr(0xFFFFFFFF, 0x80000000, rgba, 8));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->width, 0xFFFFFFFFu) << "big-endian, unsigned";
  EXPECT_EQ(big->height, 0x80000000u);
}

TEST(PngWriterTest, RoundTripsThroughLibpng) {
  for (std::uint32_t channels : {3u, 4u}) {
    for (auto [w, h] : {std::pair{1u, 1u}, {5u, 3u}, {17u, 40u}, {640u, 480u}}) {
      const auto pixels = test_pixels(w, h, channels, w + h);
      const auto png = write_png({pixels.data(), w, h, channels});
      ASSERT_TRUE(png.has_value());
      const auto decoded = decode_png(*png, DecodeChannels::as_stored);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
      EXPECT_EQ(decoded->width, w);
      EXPECT_EQ(decoded->height, h);
      EXPECT_EQ(decoded->channels, channels);
      EXPECT_EQ(decoded_bytes(*decoded), pixels) << w << "x" << h << "x" << channels;
    }
  }
}

TEST(PngWriterTest, LargeOutputSpansSeveralCheckedIdatChunks) {
  // Noise does not compress: the stream needs several 256 KiB windows.
  const std::uint32_t w = 700;
  const std::uint32_t h = 300;
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4);
  std::uint32_t state = 7;
  for (auto& b : pixels) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 23);
  }
  const auto png = write_png({pixels.data(), w, h, 4});
  ASSERT_TRUE(png.has_value());
  std::size_t idats = 0;
  for (std::size_t at = 8; at + 12 <= png->size();) {
    const std::uint32_t length = (std::uint32_t{(*png)[at]} << 24) | (std::uint32_t{(*png)[at + 1]} << 16) |
                                 (std::uint32_t{(*png)[at + 2]} << 8) | (*png)[at + 3];
    const auto crc = static_cast<std::uint32_t>(crc32(0, png->data() + at + 4, 4 + length));
    const std::uint8_t* stored = png->data() + at + 8 + length;
    EXPECT_EQ((std::uint32_t{stored[0]} << 24) | (std::uint32_t{stored[1]} << 16) | (std::uint32_t{stored[2]} << 8) |
                  stored[3],
              crc);
    idats += std::memcmp(png->data() + at + 4, "IDAT", 4) == 0 ? 1 : 0;
    at += 12 + length;
    if (at == png->size()) {
      EXPECT_EQ(std::memcmp(png->data() + at - 8, "IEND", 4), 0);
    }
  }
  EXPECT_GE(idats, 3u);
  const auto decoded = decode_png(*png, DecodeChannels::as_stored);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  EXPECT_EQ(decoded_bytes(*decoded), pixels);
}

// Least sum of |filtered byte| (bytes read as signed) among None, Sub, Up;
// the first of equal sums wins.
std::uint8_t expected_filter(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n, std::size_t bpp) {
  auto mag = [](int v) { return std::abs(static_cast<int>(static_cast<std::int8_t>(static_cast<std::uint8_t>(v)))); };
  long none = 0;
  long sub = 0;
  long up = 0;
  for (std::size_t i = 0; i < n; ++i) {
    none += mag(cur[i]);
    sub += mag(cur[i] - (i >= bpp ? cur[i - bpp] : 0));
    up += mag(cur[i] - (prev != nullptr ? prev[i] : 0));
  }
  if (none <= sub && none <= up) {
    return 0;
  }
  return sub <= up ? 1 : 2;
}

TEST(PngWriterTest, ChoosesTheCheapestOfNoneSubAndUpPerRow) {
  for (std::uint32_t channels : {3u, 4u}) {
    for (std::uint32_t w : {1u, 5u, 6u, 17u, 33u, 100u}) {
      const std::uint32_t h = 48;
      // Rows of every kind: repeated (Up), smooth (Sub), sparse (None), noise.
      std::vector<std::uint8_t> pixels(std::size_t{w} * h * channels);
      const std::size_t n = std::size_t{w} * channels;
      std::uint32_t state = w * channels;
      for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = &pixels[y * n];
        for (std::size_t i = 0; i < n; ++i) {
          state = state * 1664525u + 1013904223u;
          switch (y % 4) {
            case 0: row[i] = static_cast<std::uint8_t>(state >> 24); break;
            case 1: row[i] = pixels[(y - 1) * n + i]; break;
            case 2: row[i] = static_cast<std::uint8_t>(i / channels * 2 + (state >> 30)); break;
            default: row[i] = (state >> 28) == 0 ? 200 : static_cast<std::uint8_t>(state >> 30); break;
          }
        }
      }
      const auto png = write_png({pixels.data(), w, h, channels});
      ASSERT_TRUE(png.has_value());
      const auto types = row_filters(*png, n, h);
      std::size_t seen[3] = {};
      for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* cur = &pixels[y * n];
        ASSERT_EQ(types[y], expected_filter(cur, y > 0 ? cur - n : nullptr, n, channels))
            << "row " << y << " of " << w << "x" << h << "x" << channels;
        ++seen[types[y]];
      }
      if (w >= 17) {
        EXPECT_GT(seen[0], 0u);
        EXPECT_GT(seen[1], 0u);
        EXPECT_GT(seen[2], 0u);
      }
      const auto up_only = write_png({pixels.data(), w, h, channels}, RowFilters::up);
      ASSERT_TRUE(up_only.has_value());
      for (auto type : row_filters(*up_only, n, h)) {
        ASSERT_EQ(type, 2);
      }
    }
  }
}

// libpng's own reading of a PNG, as RGBA.
std::vector<std::uint8_t> libpng_rgba(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
  return pixels;
}

std::uint8_t paeth_predictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Fewest non-zero filtered bytes among None (0), Sub (1), Up (2) and Paeth
// (4); the first of equal counts wins.
std::uint8_t expected_compact_filter(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                                     std::size_t bpp) {
  long counts[4] = {};
  for (std::size_t i = 0; i < n; ++i) {
    const int a = i >= bpp ? cur[i - bpp] : 0;
    const int b = prev != nullptr ? prev[i] : 0;
    const int c = i >= bpp && prev != nullptr ? prev[i - bpp] : 0;
    counts[0] += cur[i] != 0;
    counts[1] += cur[i] != a;
    counts[2] += cur[i] != b;
    counts[3] += cur[i] != paeth_predictor(a, b, c);
  }
  const std::uint8_t types[4] = {0, 1, 2, 4};
  int best = 0;
  for (int k = 1; k < 4; ++k) {
    if (counts[k] < counts[best]) best = k;
  }
  return types[best];
}

TEST(PngWriterTest, CompactChoosesTheFewestNonZeroBytesOfNoneSubUpAndPaeth) {
  // Widths on both sides of the 32- and 16-byte vector steps and the scalar tail.
  for (std::uint32_t channels : {3u, 4u}) {
    for (std::uint32_t w : {1u, 2u, 5u, 6u, 11u, 17u, 33u, 100u, 257u}) {
      const std::uint32_t h = 60;
      const std::size_t n = std::size_t{w} * channels;
      std::vector<std::uint8_t> pixels(n * h);
      std::uint32_t state = w * 7 + channels;
      for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = &pixels[y * n];
        for (std::size_t i = 0; i < n; ++i) {
          state = state * 1664525u + 1013904223u;
          const std::uint8_t above = y > 0 ? pixels[(y - 1) * n + i] : 0;
          switch (y % 5) {
            case 0: row[i] = static_cast<std::uint8_t>(state >> 24); break;                         // noise
            case 1: row[i] = above; break;                                                          // repeated
            case 2: row[i] = static_cast<std::uint8_t>(i / channels * 3); break;                    // a ramp
            case 3: row[i] = (state >> 29) == 0 ? static_cast<std::uint8_t>(state >> 24) : 0; break;  // sparse
            default: row[i] = static_cast<std::uint8_t>(above + i / channels); break;                // a slope on the row above
          }
        }
      }
      const PixelView view{pixels.data(), w, h, channels};
      const auto png = write_png(view, RowFilters::compact);
      ASSERT_TRUE(png.has_value());
      EXPECT_EQ((*png)[25], channels == 4 ? 6 : 2) << "the colour type of the pixels given";
      const auto types = row_filters(*png, n, h);
      std::size_t paeth_rows = 0;
      for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* cur = &pixels[y * n];
        ASSERT_EQ(types[y], expected_compact_filter(cur, y > 0 ? cur - n : nullptr, n, channels))
            << "row " << y << " of " << w << "x" << h << "x" << channels;
        paeth_rows += types[y] == 4 ? 1 : 0;
      }
      if (w >= 17) {
        EXPECT_GT(paeth_rows, 0u) << w;
      }
      const auto ours = decode_png(*png, DecodeChannels::as_stored);
      ASSERT_TRUE(ours.has_value()) << ours.error().text;
      EXPECT_EQ(decoded_bytes(*ours), pixels);
      const auto wide = decode_png(*png, DecodeChannels::rgba);
      ASSERT_TRUE(wide.has_value());
      EXPECT_EQ(libpng_rgba(*png), decoded_bytes(*wide)) << "libpng reads the same pixels";
    }
  }
}

TEST(PngWriterTest, RefusesWhatPngCannotHold) {
  const std::uint8_t pixel[4] = {};
  EXPECT_EQ(write_png({pixel, 0, 1, 4}).error(), "cannot encode a PNG of 0x1 pixels");
  EXPECT_EQ(write_png({pixel, 3, 0, 4}).error(), "cannot encode a PNG of 3x0 pixels");
  EXPECT_EQ(write_png({pixel, 0x80000000u, 1, 4}).error(), "cannot encode a PNG of 2147483648x1 pixels");
  EXPECT_EQ(write_png({pixel, 1, 1, 2}).error(), "cannot encode a PNG of 2 channels");
}

TEST(PngWriterTest, PiecesMakeTheSamePngWithAnotherDeflate) {
  const std::uint32_t w = 97;
  const std::uint32_t h = 31;
  const auto pixels = test_pixels(w, h, 4);
  const PixelView view{pixels.data(), w, h, 4};
  std::vector<std::uint8_t> filtered(filtered_size(view));
  filter_image(view, RowFilters::adaptive, filtered.data());
  uLongf size = compressBound(filtered.size());
  std::vector<std::uint8_t> zlib(size);
  ASSERT_EQ(compress2(zlib.data(), &size, filtered.data(), filtered.size(), 1), Z_OK);
  zlib.resize(size);
  const auto png = png_around_zlib_stream(view, zlib);
  const auto decoded = decode_png(png, DecodeChannels::as_stored);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  EXPECT_EQ(decoded_bytes(*decoded), pixels);
  // The same filter choices as the streaming writer.
  EXPECT_EQ(row_filters(png, w * 4, h), row_filters(*write_png(view), w * 4, h));
}

// A PNG written by libpng with one filter type (or its own choice among
// all five) for every row; its zlib stream has the 32 KiB window, so it has
// the form screenshots take.
std::vector<std::uint8_t> libpng_written(const std::vector<std::uint8_t>& pixels, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t channels, int filters) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng failed to write";
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, std::size_t size) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + size);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  // Small IDAT chunks, so rows span chunks.
  png_set_compression_buffer_size(png, 1000);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, pixels.data() + std::size_t{y} * width * channels);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Every filter type, RGB and RGBA, as stored and widened to RGBA: the very
// pixels come back.
TEST(PngDecodeTest, EveryRowFilterDecodesToThePixels) {
  const struct {
    const char* name;
    int filters;
    std::uint8_t row_filter;  // the filter of the rows after the first; 255: any
  } kinds[] = {{"none", PNG_FILTER_NONE, 0}, {"sub", PNG_FILTER_SUB, 1}, {"up", PNG_FILTER_UP, 2},
               {"average", PNG_FILTER_AVG, 3}, {"paeth", PNG_FILTER_PAETH, 4}, {"all", PNG_ALL_FILTERS, 255}};
  for (const auto& kind : kinds) {
    for (std::uint32_t channels : {3u, 4u}) {
      SCOPED_TRACE(::testing::Message() << kind.name << " " << channels << " channels");
      constexpr std::uint32_t kWidth = 67;
      constexpr std::uint32_t kHeight = 45;
      const auto pixels = test_pixels(kWidth, kHeight, channels, 7);
      const auto png = libpng_written(pixels, kWidth, kHeight, channels, kind.filters);
      if (kind.row_filter != 255) {
        const auto filters = row_filters(png, std::size_t{kWidth} * channels, kHeight);
        ASSERT_EQ(filters.size(), kHeight);
        EXPECT_EQ(filters[kHeight - 1], kind.row_filter);
      }
      const auto decoded = decode_png(png, DecodeChannels::as_stored);
      ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
      EXPECT_EQ(decoded_bytes(*decoded), pixels);
      const auto widened = decode_png(png, DecodeChannels::rgba);
      ASSERT_TRUE(widened.has_value()) << widened.error().text;
      ASSERT_EQ(widened->channels, 4u);
      for (std::size_t i = 0, j = 0; i < widened->size(); i += 4, j += channels) {
        ASSERT_EQ(widened->pixels[i], pixels[j]);
        ASSERT_EQ(widened->pixels[i + 1], pixels[j + 1]);
        ASSERT_EQ(widened->pixels[i + 2], pixels[j + 2]);
        ASSERT_EQ(widened->pixels[i + 3], channels == 4 ? pixels[j + 3] : 0xFF);
      }
      // A damaged IDAT chunk (its CRC) and a cut stream are refused, never
      // decoded to something.
      auto damaged = png;
      damaged[damaged.size() - 20] ^= 0x01;
      EXPECT_FALSE(decode_png(damaged, DecodeChannels::as_stored).has_value());
      const std::vector<std::uint8_t> cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
      EXPECT_FALSE(decode_png(cut, DecodeChannels::as_stored).has_value());
    }
  }
}

TEST(PngDecodeTest, ExpandsPalettesAndTransparencyAndReadsInterlacedImages) {
  // A 2-bit palette image with transparency for the second entry.
  const PngSpec indexed{.width = 5,
                        .height = 2,
                        .color = palette,
                        .depth = 2,
                        .palette = {10, 20, 30, 40, 50, 60, 70, 80, 90},
                        .trns = {255, 0},
                        .samples = {0b00011000, 0b01000000, 0b10010100, 0b00000000}};
  auto decoded = decode_png(build_png(indexed), DecodeChannels::as_stored);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  EXPECT_EQ(decoded->channels, 4u);
  const std::vector<std::uint8_t> expected{10, 20, 30, 255, 40, 50, 60, 0,  70, 80, 90, 255, 10, 20, 30, 255,
                                           40, 50, 60, 0,   70, 80, 90, 255, 40, 50, 60, 0,   40, 50, 60, 0,
                                           10, 20, 30, 255, 10, 20, 30, 255};
  EXPECT_EQ(decoded_bytes(*decoded), expected);

  const auto samples = test_pixels(13, 11, 3);
  const auto interlaced = decode_png(
      build_png({.width = 13, .height = 11, .color = rgb, .interlaced = true, .samples = samples}),
      DecodeChannels::as_stored);
  ASSERT_TRUE(interlaced.has_value()) << interlaced.error().text;
  EXPECT_EQ(decoded_bytes(*interlaced), samples);

  // RGB as RGBA: an opaque alpha byte after each pixel, colours untouched.
  const auto widened = decode_png(build_png({.width = 13, .height = 11, .color = rgb, .samples = samples}),
                                  DecodeChannels::rgba);
  ASSERT_TRUE(widened.has_value());
  ASSERT_EQ(widened->channels, 4u);
  for (std::size_t i = 0; i < 13 * 11; ++i) {
    ASSERT_EQ(0, std::memcmp(&widened->pixels[i * 4], &samples[i * 3], 3));
    ASSERT_EQ(widened->pixels[i * 4 + 3], 255);
  }
}

TEST(PngDecodeTest, NamesTheTypesItDoesNotDecode) {
  struct Case {
    ColorType color;
    std::uint8_t depth;
    std::vector<std::uint8_t> trns;
    const char* name;
  };
  const Case cases[] = {
      {gray, 1, {}, "Gray8"},         {gray, 8, {}, "Gray8"},          {gray, 8, {0, 7}, "GrayAlpha8"},
      {gray, 16, {}, "Gray16"},       {gray_alpha, 8, {}, "GrayAlpha8"}, {gray_alpha, 16, {}, "GrayAlpha16"},
      {rgb, 16, {}, "Rgb16"},         {rgb, 16, {0, 1, 0, 2, 0, 3}, "Rgba16"}, {rgba, 16, {}, "Rgba16"},
  };
  for (const auto& c : cases) {
    const std::size_t channels = c.color == gray ? 1 : c.color == gray_alpha ? 2 : c.color == rgb ? 3 : 4;
    const std::size_t row = (4 * channels * c.depth + 7) / 8;
    const PngSpec spec{.width = 4,
                       .height = 2,
                       .color = c.color,
                       .depth = c.depth,
                       .trns = c.trns,
                       .samples = std::vector<std::uint8_t>(row * 2, 1)};
    const auto decoded = decode_png(build_png(spec), DecodeChannels::rgba);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, PngDecodeFailure::Kind::unsupported);
    EXPECT_EQ(decoded.error().text, c.name);
  }
  // RGB with a transparency chunk decodes as RGBA.
  const auto keyed = decode_png(
      build_png({.width = 2, .height = 1, .color = rgb, .trns = {0, 1, 0, 2, 0, 3}, .samples = {1, 2, 3, 4, 5, 6}}),
      DecodeChannels::as_stored);
  ASSERT_TRUE(keyed.has_value());
  EXPECT_EQ(decoded_bytes(*keyed), (std::vector<std::uint8_t>{1, 2, 3, 0, 4, 5, 6, 255}));
}

TEST(PngDecodeTest, RefusesBeyondTheLimitsBeforeAllocatingPixels) {
  // Headers that claim huge images over a few bytes of data: the refusal
  // comes from the header, so no pixel buffer is ever allocated (1 GiB for
  // the second, which AddressSanitizer would report if it were).
  auto huge = [](std::uint32_t w, std::uint32_t h, ColorType color) {
    auto png = ihdr(w, h, color, 8);
    const auto idat = chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    png.insert(png.end(), idat.begin(), idat.end());
    return png;
  };
  auto wide = decode_png(huge(20000, 10, rgba), DecodeChannels::as_stored);
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().kind, PngDecodeFailure::Kind::too_large);
  EXPECT_EQ(wide.error().text, "PNG too large to decode: 20000x10 pixels, beyond the limit of 16384x16384");

  auto heavy = decode_png(huge(16384, 16384, rgba), DecodeChannels::as_stored);
  ASSERT_FALSE(heavy.has_value());
  EXPECT_EQ(heavy.error().text,
            "PNG too large to decode: 16384x16384 pixels need 1073741824 bytes, beyond the limit of 536870912");
  // RGB read as RGBA is charged as RGBA: 300,000 bytes of pixels fit this
  // budget with the decoder's state, 400,000 do not.
  const auto wide_rgb = rgb_png(1000, 100);
  const image::PngLimits budget{.max_width = 16384, .max_height = 16384, .max_decode_bytes = 380000};
  EXPECT_TRUE(decode_png(wide_rgb, DecodeChannels::as_stored, budget).has_value());
  EXPECT_EQ(decode_png(wide_rgb, DecodeChannels::rgba, budget).error().text,
            "PNG too large to decode: 1000x100 pixels need 400000 bytes, beyond the limit of 380000");

  // The decoder's own allocations count too.
  const auto png = rgb_png(64, 48);
  const image::PngLimits starved{.max_width = 16384, .max_height = 16384, .max_decode_bytes = 4096};
  EXPECT_EQ(decode_png(png, DecodeChannels::as_stored, starved).error().text,
            "PNG decode needs more memory than the limit of 4096 bytes");
  // Pixels and decoder state together: 64 x 48 x 3 bytes alone fit, not with the rest.
  const image::PngLimits tight{.max_width = 16384, .max_height = 16384, .max_decode_bytes = 64 * 48 * 3 + 100};
  EXPECT_EQ(decode_png(png, DecodeChannels::as_stored, tight).error().kind, PngDecodeFailure::Kind::too_large);
}

TEST(PngDecodeTest, FailsOnBrokenData) {
  const auto png = rgb_png(40, 30);
  std::size_t idat = 8;
  while (std::memcmp(&png[idat + 4], "IDAT", 4) != 0) {
    idat += 12 + ((std::size_t{png[idat + 2]} << 8) | png[idat + 3]);
  }
  auto truncated = std::vector<std::uint8_t>(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(idat + 20));
  auto corrupt = png;
  corrupt[idat + 10] ^= 0x55;  // the chunk's CRC no longer matches
  // Valid chunks whose image data ends after 3 rows.
  std::vector<std::uint8_t> three_rows(3 * (40 * 3 + 1), 0);
  uLongf size = compressBound(three_rows.size());
  std::vector<std::uint8_t> short_data(size);
  ASSERT_EQ(compress2(short_data.data(), &size, three_rows.data(), three_rows.size(), 6), Z_OK);
  short_data.resize(size);
  auto short_png = ihdr(40, 30, rgb, 8);
  for (const auto& c : {chunk("IDAT", short_data), chunk("IEND", {})}) {
    short_png.insert(short_png.end(), c.begin(), c.end());
  }
  for (const auto& bytes : {truncated, corrupt, short_png, std::vector<std::uint8_t>(png.begin(), png.begin() + 8)}) {
    const auto decoded = decode_png(bytes, DecodeChannels::as_stored);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().kind, PngDecodeFailure::Kind::malformed);
    EXPECT_EQ(decoded.error().text.rfind("PNG decode failed: ", 0), 0u) << decoded.error().text;
  }
  // A text chunk that claims 2 GiB: libpng asks for a buffer that size,
  // which the budget refuses.
  auto claims = ihdr(40, 30, rgb, 8);
  claims.insert(claims.end(), {0x7F, 0xFF, 0xFF, 0xF0, 'z', 'T', 'X', 't', 0, 0, 0, 0});
  EXPECT_EQ(decode_png(claims, DecodeChannels::as_stored).error().text,
            "PNG decode needs more memory than the limit of 536870912 bytes");
}

}  // namespace
}  // namespace zor::image
