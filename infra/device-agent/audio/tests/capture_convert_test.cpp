#include "infra/device-agent/audio/internal/capture_convert.h"

#include <gtest/gtest.h>

#include <vector>

namespace zor::infra::device_agent::audio {
namespace {

TEST(CaptureConvert, DownmixAveragesWholeFramesOnly) {
  const std::vector<float> stereo{1.0f, 0.0f, 0.5f, -0.5f, 0.25f};
  EXPECT_EQ(downmix_average(stereo, 2), (std::vector<float>{0.5f, 0.0f}));
  EXPECT_EQ(downmix_average(stereo, 1), stereo);
  EXPECT_EQ(downmix_average(stereo, 0), stereo);
  EXPECT_EQ(downmix_average(std::vector<float>{0.3f}, 2), std::vector<float>{});
}

TEST(CaptureConvert, At16kEachSampleIsScaledRoundedAndClamped) {
  ConversionState state(16'000);
  const std::vector<float> in{0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.5f, -0.5f};
  // 0.5 × 32767 = 16383.5 rounds away from zero.
  EXPECT_EQ(resample_to_16k_average(state, in),
            (std::vector<std::int16_t>{0, 32767, -32767, 32767, -32768, 16384, -16384}));
}

TEST(CaptureConvert, At48kEachOutputIsTheMeanOfThreeInputs) {
  ConversionState state(48'000);
  const std::vector<float> in{0.3f, 0.6f, 0.9f, -0.3f, -0.3f};
  EXPECT_EQ(resample_to_16k_average(state, in), (std::vector<std::int16_t>{19660}));
  // The sixth sample completes the second output across the packet boundary.
  EXPECT_EQ(resample_to_16k_average(state, std::vector<float>{-0.3f}), (std::vector<std::int16_t>{-9830}));
}

TEST(CaptureConvert, At44k1FractionalWeightsAreTheSameAcrossPacketBoundaries) {
  std::vector<float> tone;
  for (int i = 0; i < 441; ++i) tone.push_back(static_cast<float>((i % 7) - 3) / 4.0f);
  ConversionState whole(44'100);
  EXPECT_DOUBLE_EQ(whole.step, 2.75625);
  const auto at_once = resample_to_16k_average(whole, tone);
  ConversionState split(44'100);
  std::vector<std::int16_t> in_parts;
  for (std::size_t at = 0; at < tone.size(); at += 37) {
    const auto part = resample_to_16k_average(
        split, std::span<const float>(tone).subspan(at, std::min<std::size_t>(37, tone.size() - at)));
    in_parts.insert(in_parts.end(), part.begin(), part.end());
  }
  EXPECT_EQ(at_once.size(), 160u);
  EXPECT_EQ(in_parts, at_once);
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
