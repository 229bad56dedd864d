#include "infra/device-agent/audio/voice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zor::infra::device_agent::audio {
namespace {

TEST(ResampleVoice, At16kSamplesPassThroughOneSampleLate) {
  VoiceResampler state(16'000);
  EXPECT_EQ(resample_voice_linear(state, std::vector<float>{0.5f, -0.25f}), (std::vector<float>{0.0f, 0.5f}));
  // The state carries over: the next chunk starts with the last sample.
  EXPECT_EQ(resample_voice_linear(state, std::vector<float>{1.0f}), (std::vector<float>{-0.25f}));
}

TEST(ResampleVoice, At48kEachInputGivesPreviousThenOneAndTwoThirds) {
  VoiceResampler state(48'000);
  const auto out = resample_voice_linear(state, std::vector<float>{0.3f, 0.9f});
  const std::vector<float> expected{0.0f, 0.1f, 0.2f, 0.3f, 0.5f, 0.7f};
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], expected[i], 1e-6) << i;
  // One second of input gives one second of output, across chunks.
  VoiceResampler carried(48'000);
  std::size_t total = 0;
  const std::vector<float> chunk(160, 0.1f);
  for (int i = 0; i < 100; ++i) total += resample_voice_linear(carried, chunk).size();
  EXPECT_EQ(total, 48'000u);
  // A rate of 0 is taken as 1: one output per 16 000 inputs at most.
  VoiceResampler slow(0);
  EXPECT_EQ(resample_voice_linear(slow, std::vector<float>(3, 0.5f)).size(), 1u);
}

TEST(WriteDeviceSamples, SixteenBitStereoGetsEverySampleTwiceRoundedAndClamped) {
  const DeviceSampleFormat format{false, 16, 48'000, 2};
  const auto out = write_device_samples(std::vector<float>{0.5f, -2.0f, 1.5f}, format);
  // 0.5 × 32767 = 16383.5 → 16384 (0x4000); −2 → −32768 (0x8000); 1.5 → 32767.
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0x00, 0x40, 0x00, 0x40, 0x00, 0x80, 0x00, 0x80, 0xFF, 0x7F, 0xFF, 0x7F}));
}

TEST(WriteDeviceSamples, FloatsAreClampedNotScaled) {
  const DeviceSampleFormat format{true, 32, 48'000, 1};
  const auto out = write_device_samples(std::vector<float>{0.25f, 3.0f, -7.0f}, format);
  ASSERT_EQ(out.size(), 12u);
  float values[3];
  std::memcpy(values, out.data(), 12);
  EXPECT_EQ(values[0], 0.25f);
  EXPECT_EQ(values[1], 1.0f);
  EXPECT_EQ(values[2], -1.0f);
  // Zero channels is one.
  EXPECT_EQ(write_device_samples(std::vector<float>{0.0f}, DeviceSampleFormat{false, 16, 16'000, 0}).size(), 2u);
}

}  // namespace
}  // namespace zor::infra::device_agent::audio
