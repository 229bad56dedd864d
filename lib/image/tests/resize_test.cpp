#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "lib/image/resize.h"
#include "lib/image/screenshot_image.h"
#include "lib/image/tests/png_fixtures.h"

namespace zor::image {
namespace {

// The filter written out directly, in double precision, one output sample at
// a time: the weights of each axis normalised, positions past an edge
// reading the edge pixel.
double lanczos(double t) {
  t = std::fabs(t);
  if (t == 0.0) {
    return 1.0;
  }
  if (t >= 3.0) {
    return 0.0;
  }
  return 3.0 * std::sin(std::numbers::pi * t) * std::sin(std::numbers::pi * t / 3.0) /
         (std::numbers::pi * std::numbers::pi * t * t);
}

std::vector<std::pair<std::int64_t, double>> axis_weights(std::uint32_t in, std::uint32_t out, std::uint32_t at) {
  const double ratio = static_cast<double>(in) / out;
  const double scale = std::max(1.0, ratio);
  const double center = (at + 0.5) * ratio;
  std::vector<std::pair<std::int64_t, double>> weights;
  double total = 0;
  const auto lo = static_cast<std::int64_t>(center - 3 * scale) - 2;
  const auto hi = static_cast<std::int64_t>(center + 3 * scale) + 2;
  for (std::int64_t j = lo; j <= hi; ++j) {
    const double w = lanczos((j + 0.5 - center) / scale);
    weights.emplace_back(std::clamp<std::int64_t>(j, 0, in - 1), w);
    total += w;
  }
  for (auto& [index, w] : weights) {
    w /= total;
  }
  return weights;
}

std::vector<std::uint8_t> reference_resize(const std::vector<std::uint8_t>& in, std::uint32_t w, std::uint32_t h,
                                           std::uint32_t channels, std::uint32_t out_w, std::uint32_t out_h) {
  std::vector<std::uint8_t> out(std::size_t{out_w} * out_h * channels);
  for (std::uint32_t y = 0; y < out_h; ++y) {
    const auto wy = axis_weights(h, out_h, y);
    for (std::uint32_t x = 0; x < out_w; ++x) {
      const auto wx = axis_weights(w, out_w, x);
      for (std::uint32_t c = 0; c < channels; ++c) {
        double sum = 0;
        for (const auto& [row, a] : wy) {
          for (const auto& [column, b] : wx) {
            sum += a * b * in[(static_cast<std::size_t>(row) * w + static_cast<std::size_t>(column)) * channels + c];
          }
        }
        out[(std::size_t{y} * out_w + x) * channels + c] =
            static_cast<std::uint8_t>(std::lround(std::clamp(sum, 0.0, 255.0)));
      }
    }
  }
  return out;
}

TEST(ResizeTest, MatchesTheFilterWrittenOutDirectly) {
  struct Case {
    std::uint32_t w, h, out_w, out_h, channels;
  };
  const Case cases[] = {
      {64, 48, 32, 24, 4},   // by half
      {97, 61, 40, 25, 3},   // odd factors
      {50, 40, 49, 39, 4},   // barely smaller
      {30, 200, 7, 45, 4},   // tall
      {9, 7, 1, 1, 3},       // to a single pixel
      {1, 20, 1, 6, 4},      // one column
      {20, 3, 20, 1, 4},     // one axis unchanged
  };
  for (const auto& c : cases) {
    const auto pixels = testing::test_pixels(c.w, c.h, c.channels, c.w * c.h);
    const Image out = resize_lanczos3({pixels.data(), c.w, c.h, c.channels}, c.out_w, c.out_h);
    ASSERT_EQ(out.width, c.out_w);
    ASSERT_EQ(out.height, c.out_h);
    ASSERT_EQ(out.channels, c.channels);
    const auto expected = reference_resize(pixels, c.w, c.h, c.channels, c.out_w, c.out_h);
    int worst = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      worst = std::max(worst, std::abs(int{out.pixels[i]} - int{expected[i]}));
    }
    EXPECT_LE(worst, 1) << c.w << "x" << c.h << " -> " << c.out_w << "x" << c.out_h;
  }
}

// Bands of output rows resized on their own threads give the bytes of one
// pass: noisy pixels, so that every band edge would show, RGB and RGBA,
// down and up, a single output row, and more threads than rows.
TEST(ResizeTest, ThreadsGiveTheBytesOfOnePass) {
  struct Case {
    std::uint32_t w, h, channels, out_w, out_h;
  };
  const Case cases[] = {
      {1201, 1100, 4, 491, 450},  // a megapixel: the default splits it
      {640, 480, 3, 211, 157},
      {97, 61, 4, 300, 200},
      {300, 200, 3, 120, 1},
      {50, 40, 4, 20, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.channels << " to " << c.out_w << "x" << c.out_h);
    std::vector<std::uint8_t> pixels(std::size_t{c.w} * c.h * c.channels);
    std::uint32_t state = c.w * 7919u + c.h;
    for (auto& byte : pixels) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(state >> 24);
    }
    const PixelView view{pixels.data(), c.w, c.h, c.channels};
    const Image one = resize_lanczos3(view, c.out_w, c.out_h, 1);
    for (const std::uint32_t threads : {0u, 2u, 3u, 8u}) {
      const Image split = resize_lanczos3(view, c.out_w, c.out_h, threads);
      ASSERT_EQ(split.size(), one.size());
      EXPECT_EQ(std::memcmp(split.pixels.get(), one.pixels.get(), one.size()), 0) << threads << " threads";
    }
    const Image by_default = resize_lanczos3(view, c.out_w, c.out_h);
    EXPECT_EQ(std::memcmp(by_default.pixels.get(), one.pixels.get(), one.size()), 0) << "default";
  }
}

TEST(ResizeTest, KeepsFlatImagesExactAndAlphaAsStored) {
  // Normalised weights: a flat image stays flat to the last bit, edges too.
  std::vector<std::uint8_t> flat(37 * 23 * 4);
  for (std::size_t i = 0; i < flat.size(); i += 4) {
    flat[i] = 200;
    flat[i + 1] = 13;
    flat[i + 2] = 255;
    flat[i + 3] = 0;  // transparent: colours are still filtered as they are
  }
  const Image out = resize_lanczos3({flat.data(), 37, 23, 4}, 11, 5);
  for (std::size_t i = 0; i < out.size(); i += 4) {
    ASSERT_EQ(out.pixels[i], 200);
    ASSERT_EQ(out.pixels[i + 1], 13);
    ASSERT_EQ(out.pixels[i + 2], 255);
    ASSERT_EQ(out.pixels[i + 3], 0);
  }
}

TEST(ResizeTest, SizeWithinTheLongEdge) {
  struct Case {
    std::uint32_t w, h, limit, out_w, out_h;
  };
  const Case cases[] = {
      {3000, 1000, 1500, 1500, 500},
      {3000, 1001, 1500, 1500, 501},  // 500.5 rounds away from zero
      {1001, 3000, 1500, 501, 1500},
      {5, 3, 4, 4, 2},                // 2.4
      {3000, 1, 1500, 1500, 1},       // 0.5 rounds up
      {3000, 1, 1000, 1000, 1},       // 0.33 would be 0: kept at 1
      {1920, 1080, 0, 1920, 1080},    // no limit
      {1920, 1080, 1920, 1920, 1080}, // within
      {0xFFFFFFFFu, 2, 1, 1, 1},
  };
  for (const auto& c : cases) {
    const ImageSize size = size_within_long_edge(c.w, c.h, c.limit);
    EXPECT_EQ(size.width, c.out_w) << c.w << "x" << c.h << " within " << c.limit;
    EXPECT_EQ(size.height, c.out_h) << c.w << "x" << c.h << " within " << c.limit;
  }
}

}  // namespace
}  // namespace zor::image
