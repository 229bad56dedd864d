// The screenshot's scaler and encoders on pictures made here: the weight
// tables' shape, white staying white, one axis only, the picture and size
// checks, an encoder's refusal, and the size bound taken before anything
// large is allocated (every allocation of this program is counted).
#include "infra/device-agent/shared/resample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "lib/image/png_decode.h"
#include "infra/device-agent/shared/files.h"

namespace {

std::atomic<std::size_t> largest_allocation{0};

void note_allocation(std::size_t size) {
  std::size_t seen = largest_allocation.load(std::memory_order_relaxed);
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

}  // namespace

void* operator new(std::size_t size) {
  note_allocation(size);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace zor::infra::device_agent::shared {
namespace {

namespace image = zor::image;

platform::ScreenPicture noise(std::uint32_t width, std::uint32_t height, unsigned seed) {
  platform::ScreenPicture picture{std::vector<std::uint8_t>(std::size_t{width} * height * 3), width, height};
  std::mt19937 random(seed);
  for (auto& byte : picture.rgb) byte = static_cast<std::uint8_t>(random());
  return picture;
}

image::Image decoded(const Json& answer) {
  const std::string bytes = py_b64decode(answer.at("data").get<std::string>()).value();
  auto picture = image::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
                                   image::DecodeChannels::as_stored);
  EXPECT_TRUE(picture);
  return picture ? std::move(*picture) : image::Image{};
}

TEST(LanczosWeightsTest, TheTablesShape) {
  struct Row {
    std::uint32_t in, out;
    std::size_t taps;
  };
  // Upscaling keeps the support at 3 input pixels (7 taps); down by 2
  // widens it to 6 (13 taps), by 3.7 to 11.1 (25 taps).
  for (const Row& row : {Row{1000, 1400, 7}, Row{1920, 960, 13}, Row{370, 100, 25}, Row{1, 1, 7}, Row{5, 1, 31}}) {
    const AxisWeights table = lanczos_weights(row.in, row.out);
    EXPECT_EQ(table.taps, row.taps) << row.in << " to " << row.out;
    ASSERT_EQ(table.first.size(), row.out);
    for (std::uint32_t i = 0; i < row.out; ++i) {
      EXPECT_LE(table.count[i], table.taps);
      EXPECT_LE(std::uint64_t{table.first[i]} + table.count[i], row.in);
      std::int64_t sum = 0;
      for (std::size_t j = 0; j < table.count[i]; ++j) sum += table.weights[i * table.taps + j];
      // Normalised in doubles, then each weight rounded on its own.
      EXPECT_LE(std::abs(sum - kWeightOne), static_cast<std::int64_t>(table.count[i])) << i;
    }
  }
  // The edges: the first index clamped to 0, the end to the input.
  const AxisWeights edges = lanczos_weights(10, 20);
  EXPECT_EQ(edges.first[0], 0u);
  EXPECT_EQ(edges.first[19] + edges.count[19], 10u);
}

TEST(ScaleScreenPictureTest, WhiteStaysWhite) {
  for (const double scale : {0.5, 1.0 / 3.7, 1.4, 0.73, 2.0}) {
    platform::ScreenPicture white{std::vector<std::uint8_t>(97 * 61 * 3, 255), 97, 61};
    const auto answer = scale_screen_picture(white, scale, false);
    ASSERT_TRUE(answer) << scale;
    const image::Image out = decoded(*answer);
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_EQ(out.pixels[i], 255) << scale << " at byte " << i;
    }
  }
}

TEST(ScaleScreenPictureTest, OneSideOnlyRunsOnePass) {
  const platform::ScreenPicture tall = noise(1, 1000, 3);
  const auto answer = scale_screen_picture(tall, 1.4, false);
  ASSERT_TRUE(answer);
  const image::Image out = decoded(*answer);
  ASSERT_EQ(out.width, 1u);
  ASSERT_EQ(out.height, 1400u);
  std::vector<std::uint8_t> expected(1400 * 3);
  resample_down(tall.rgb.data(), 1, 1000, lanczos_weights(1000, 1400), expected.data());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.pixels.get()));
}

TEST(ScaleScreenPictureTest, ScaleOneAndZeroKeepThePixels) {
  const platform::ScreenPicture picture = noise(33, 17, 9);
  for (const double scale : {0.0, 1.0}) {
    const auto answer = scale_screen_picture(picture, scale, false);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->at("mediaType"), "image/png");
    const image::Image out = decoded(*answer);
    ASSERT_EQ(out.size(), picture.rgb.size());
    EXPECT_TRUE(std::equal(picture.rgb.begin(), picture.rgb.end(), out.pixels.get()));
  }
}

TEST(ScaleScreenPictureTest, PictureChecksAndRefusals) {
  const AgentError unfilled = AgentError::py("OSError", "the screen's pixels did not fill the picture");
  platform::ScreenPicture short_one = noise(10, 10, 1);
  short_one.rgb.pop_back();
  EXPECT_EQ(scale_screen_picture(short_one, 1.0, false).error(), unfilled);
  // width × 3 × height past 64 bits.
  const platform::ScreenPicture huge{{}, 0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(scale_screen_picture(huge, 0.5, true).error(), unfilled);
  // Longer than needed is fine.
  platform::ScreenPicture long_one = noise(4, 4, 1);
  long_one.rgb.resize(100, 7);
  EXPECT_TRUE(scale_screen_picture(long_one, 0.5, false));
  // The encoder's own refusal: libjpeg's widest picture is 65,500 pixels.
  const platform::ScreenPicture wide{std::vector<std::uint8_t>(65'501 * 3, 128), 65'501, 1};
  const auto refused = scale_screen_picture(wide, 1.0, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().exception(), "OSError");
  EXPECT_TRUE(refused.error().message().starts_with("JPEG encoder: ")) << refused.error().message();
}

TEST(ScaleScreenPictureTest, TheScaledSizeIsBoundedBeforeAnyAllocation) {
  const AgentError bound =
      AgentError::py("ValueError", "the scaled picture must be at most 65535 pixels a side and 100 million in all");
  const platform::ScreenPicture screen{std::vector<std::uint8_t>(1920 * 1080 * 3), 1920, 1080};
  largest_allocation = 0;
  EXPECT_EQ(scale_screen_picture(screen, 1e6, false).error(), bound);
  EXPECT_LT(largest_allocation.load(), std::size_t{4096});
  // At the side limit and one past; at the pixel limit and one past.
  const platform::ScreenPicture one{{1, 2, 3}, 1, 1};
  EXPECT_EQ(scaled_size(1, 1, 65535.0).width, 65535);
  EXPECT_EQ(scale_screen_picture(one, 65536.0, false).error(), bound);
  const platform::ScreenPicture row = noise(100, 1, 4);
  // 100 x 1 at 655.36: 65536 x 655 (42.9 million pixels), one past the side.
  EXPECT_EQ(scale_screen_picture(row, 655.36, false).error(), bound);
  const platform::ScreenPicture square = noise(10, 10, 5);
  // 10001 x 10001, past the pixels.
  EXPECT_EQ(scale_screen_picture(square, 1000.1, false).error(), bound);
  largest_allocation = 0;
  EXPECT_EQ(scale_screen_picture(square, 1000.1, true).error(), bound);
  EXPECT_LT(largest_allocation.load(), std::size_t{4096});
}

TEST(ScaleScreenPictureTest, TheBoundAtItsEdges) {
  struct Row {
    std::int64_t width, height;
    bool fits;
  };
  for (const Row& row : {Row{65535, 1, true}, Row{65536, 1, false}, Row{1, 65535, true}, Row{1, 65536, false},
                         Row{10000, 10000, true}, Row{10000, 10001, false}, Row{65535, 1525, true},
                         Row{65535, 1526, false}, Row{1, 1, true}, Row{0, 1, false}, Row{1, 0, false},
                         Row{-1, -1, false}}) {
    EXPECT_EQ(scaled_size_fits({row.width, row.height}), row.fits) << row.width << " x " << row.height;
  }
}

TEST(ScaleScreenPictureTest, ScaledSizes) {
  EXPECT_EQ(scaled_size(1920, 1080, 0.5).width, 960);
  EXPECT_EQ(scaled_size(1920, 1080, 0.5).height, 540);
  EXPECT_EQ(scaled_size(3, 3, 0.999).width, 2);  // truncated
  EXPECT_EQ(scaled_size(3, 3, std::nan("")).width, 0);
  EXPECT_EQ(scaled_size(3, 3, 1e300).width, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(scaled_size(3, 3, -1e300).width, std::numeric_limits<std::int64_t>::min());
}

}  // namespace
}  // namespace zor::infra::device_agent::shared
