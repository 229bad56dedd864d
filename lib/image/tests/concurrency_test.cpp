#include <gtest/gtest.h>

#include <thread>

#include "lib/image/screenshot_image.h"
#include "lib/image/tests/png_fixtures.h"

namespace zor::image {
namespace {

// Encoder state is per call: calls on many threads at once give exactly what
// they give one at a time.
TEST(ImageConcurrencyTest, EncodesOnManyThreadsAtOnce) {
  constexpr int kThreads = 6;
  std::vector<std::vector<std::uint8_t>> pixels;
  std::vector<std::vector<std::uint8_t>> expected_png;
  std::vector<std::vector<std::uint8_t>> expected_small;
  for (int t = 0; t < kThreads; ++t) {
    pixels.push_back(testing::test_pixels(300 + 7 * t, 200, 4, static_cast<std::uint32_t>(t)));
    const RgbaSource source{pixels.back(), 300u + 7u * static_cast<std::uint32_t>(t), 200};
    expected_png.push_back(encode_screenshot_image(source, 0, false, 80)->bytes);
    expected_small.push_back(encode_screenshot_image(source, 150, false, 80)->bytes);
  }
  std::vector<int> mismatches(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const RgbaSource source{pixels[t], 300u + 7u * static_cast<std::uint32_t>(t), 200};
        for (int round = 0; round < 4; ++round) {
          const auto png = encode_screenshot_image(source, 0, false, 80);
          const auto small = encode_screenshot_image(source, 150, false, 80);
          const auto crosshair = draw_click_crosshair(expected_png[t], 10, 10);
          mismatches[t] += (!png || png->bytes != expected_png[t]) + (!small || small->bytes != expected_small[t]) +
                           (!crosshair ? 1 : 0);
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(mismatches[t], 0) << t;
  }
}

}  // namespace
}  // namespace zor::image
