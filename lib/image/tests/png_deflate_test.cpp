#include "lib/image/png_deflate.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <bit>
#include <functional>
#include <string>

#include "lib/image/png_decode.h"
#include "lib/image/png_writer.h"

namespace zor::image {
namespace {

std::uint32_t next_random(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// zlib's own inflate of the whole stream (header, blocks, Adler-32).
std::string inflated(const std::vector<std::uint8_t>& zlib_stream, std::size_t expected_size) {
  std::string out(expected_size + 1, '\0');
  uLongf size = out.size();
  const int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &size, zlib_stream.data(), zlib_stream.size());
  if (rc != Z_OK) return "zlib error " + std::to_string(rc);
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& data, std::size_t stride, std::size_t piece) {
  RowDeflater deflater(stride);
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min(piece, data.size() - at);
    deflater.feed(data.data() + at, n, at + n == data.size(), out);
    at += n;
  } while (at < data.size());
  return out;
}

TEST(RowDeflaterTest, EveryInputInflatesBackWithZlib) {
  struct Case {
    std::string name;
    std::size_t size;
    std::size_t stride;
    std::function<std::uint8_t(std::size_t, std::uint32_t&)> byte;
  };
  const Case cases[] = {
      {"empty", 0, 7, [](std::size_t, std::uint32_t&) -> std::uint8_t { return 0; }},
      {"one byte", 1, 1, [](std::size_t, std::uint32_t&) -> std::uint8_t { return 42; }},
      {"three bytes, shorter than any match", 3, 2, [](std::size_t, std::uint32_t&) -> std::uint8_t { return 9; }},
      {"zeros, a long run", 3'000'000, 7681, [](std::size_t, std::uint32_t&) -> std::uint8_t { return 0; }},
      {"noise", 400'000, 1201, [](std::size_t, std::uint32_t& s) { return static_cast<std::uint8_t>(next_random(s)); }},
      {"rows repeating at the stride", 500'000, 4001,
       [](std::size_t i, std::uint32_t& s) {
         return static_cast<std::uint8_t>(i % 4001 < 3000 ? (i % 4001) * 7 : next_random(s));
       }},
      {"a period of exactly the window", 200'000, 5,
       [](std::size_t i, std::uint32_t&) {
         const std::uint32_t k = static_cast<std::uint32_t>(i % 32768) * 2654435761u;
         return static_cast<std::uint8_t>(k >> 24);
       }},
      {"a period one past the window", 200'000, 32769,
       [](std::size_t i, std::uint32_t&) {
         const std::uint32_t k = static_cast<std::uint32_t>(i % 32769) * 2654435761u;
         return static_cast<std::uint8_t>(k >> 24);
       }},
      {"a stride wider than the window", 300'000, 100'001,
       [](std::size_t i, std::uint32_t& s) {
         return static_cast<std::uint8_t>(i % 100'001 < 50'000 ? next_random(s) : i % 100'001 % 13);
       }},
      // Byte k about twice as rare as byte k - 1: unbounded Huffman codes
      // would be far longer than 15 bits.
      {"skewed literals", 300'000, 641,
       [](std::size_t, std::uint32_t& s) {
         const std::uint32_t r = next_random(s) | 0x800000u;
         return static_cast<std::uint8_t>(std::countr_zero(r) * 9);
       }},
      {"short matches everywhere", 300'000, 33,
       [](std::size_t i, std::uint32_t& s) {
         return static_cast<std::uint8_t>((i & 7) < 5 ? "abcdefgh"[next_random(s) % 8] : i);
       }},
  };
  for (const auto& c : cases) {
    std::uint32_t state = 12345;
    std::vector<std::uint8_t> data(c.size);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = c.byte(i, state);
    const std::string expected(data.begin(), data.end());
    // Whole, in the PNG writer's strips, and in odd small pieces that end
    // inside matches and inside the window's history.
    for (std::size_t piece : {std::max<std::size_t>(data.size(), 1), std::size_t{262'144}, std::size_t{777},
                              std::size_t{1}}) {
      if (piece == 1 && data.size() > 20'000) continue;
      const auto stream = deflated(data, c.stride, piece);
      ASSERT_GE(stream.size(), 6u) << c.name;
      EXPECT_EQ(inflated(stream, data.size()), expected) << c.name << ", pieces of " << piece;
    }
  }
  // Incompressible data stays close to its size; a run all but vanishes.
  std::uint32_t state = 1;
  std::vector<std::uint8_t> noise(1'000'000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(next_random(state));
  EXPECT_LT(deflated(noise, 4001, 262'144).size(), noise.size() + noise.size() / 100);
  EXPECT_LT(deflated(std::vector<std::uint8_t>(1'000'000, 0), 4001, 262'144).size(), 2'000u);
}

TEST(RowDeflaterTest, CodeLengthsAreCompleteAndWithinTheLimit) {
  // Fibonacci frequencies give the deepest Huffman trees there are.
  std::vector<std::uint32_t> fibonacci(40);
  fibonacci[0] = fibonacci[1] = 1;
  for (std::size_t k = 2; k < fibonacci.size(); ++k) fibonacci[k] = fibonacci[k - 1] + fibonacci[k - 2];
  std::vector<std::uint32_t> with_gaps(286, 0);
  for (std::size_t k = 0; k < 30; ++k) with_gaps[k * 9] = fibonacci[k];
  struct Case {
    std::vector<std::uint32_t> freq;
    int limit;
  };
  const Case cases[] = {
      {std::vector<std::uint32_t>(fibonacci.begin(), fibonacci.begin() + 30), 15},
      {std::vector<std::uint32_t>(fibonacci.begin(), fibonacci.begin() + 19), 7},
      {with_gaps, 15},
      {{5, 0, 0, 1}, 15},
      {std::vector<std::uint32_t>(286, 1000), 15},
      {std::vector<std::uint32_t>(19, 3), 7},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> lengths(c.freq.size(), 99);
    huffman_code_lengths(c.freq, c.limit, lengths);
    std::uint64_t kraft = 0;
    for (std::size_t s = 0; s < c.freq.size(); ++s) {
      if (c.freq[s] == 0) {
        EXPECT_EQ(lengths[s], 0) << s;
        continue;
      }
      ASSERT_GE(lengths[s], 1);
      ASSERT_LE(lengths[s], c.limit);
      kraft += std::uint64_t{1} << (c.limit - lengths[s]);
    }
    EXPECT_EQ(kraft, std::uint64_t{1} << c.limit) << "a complete code, " << c.freq.size() << " symbols";
  }
}

// libpng's reading of a PNG, as RGBA.
std::vector<std::uint8_t> libpng_pixels(const std::vector<std::uint8_t>& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return {};
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
  return pixels;
}

TEST(RowDeflaterTest, ScreenshotsOfHostileShapesDecodeToTheirPixels) {
  struct Case {
    std::string name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t channels;
    int kind;  // 0 one colour, 1 noise, 2 stripes and text-like specks
  };
  const Case cases[] = {
      {"one colour", 1920, 200, 4, 0},  {"noise", 500, 300, 4, 1},
      {"one pixel wide", 1, 5000, 4, 2}, {"one pixel wide, RGB", 1, 3001, 3, 1},
      {"one pixel", 1, 1, 4, 1},         {"a row wider than the window", 9000, 6, 4, 2},
      {"a row wider than a strip", 70'000, 3, 4, 2}, {"RGB stripes", 643, 97, 3, 2},
  };
  for (const auto& c : cases) {
    const std::size_t n = std::size_t{c.width} * c.channels;
    std::vector<std::uint8_t> pixels(n * c.height);
    std::uint32_t state = c.width + c.height;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t& b = pixels[y * n + i];
        switch (c.kind) {
          case 0: b = static_cast<std::uint8_t>(i % c.channels == 3 ? 255 : 40 + i % c.channels * 60); break;
          case 1: b = static_cast<std::uint8_t>(next_random(state)); break;
          default:
            b = (next_random(state) & 63) == 0 ? static_cast<std::uint8_t>(next_random(state))
                                                : static_cast<std::uint8_t>((y / 4 % 3) * 70 + i % c.channels);
        }
      }
    }
    const PixelView view{pixels.data(), c.width, c.height, c.channels};
    const auto png = write_png(view, RowFilters::compact);
    ASSERT_TRUE(png.has_value()) << c.name;
    const image::PngLimits wide{100'000, 100'000, std::uint64_t{1} << 29};
    const auto ours = decode_png(*png, DecodeChannels::as_stored, wide);
    ASSERT_TRUE(ours.has_value()) << c.name << ": " << ours.error().text;
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), ours->pixels.get())) << c.name;
    const auto rgba = decode_png(*png, DecodeChannels::rgba, wide);
    ASSERT_TRUE(rgba.has_value()) << c.name;
    const auto libpng = libpng_pixels(*png);
    ASSERT_EQ(libpng.size(), rgba->size()) << c.name << ": libpng reads it";
    EXPECT_TRUE(std::equal(libpng.begin(), libpng.end(), rgba->pixels.get())) << c.name;
  }
}

}  // namespace
}  // namespace zor::image
