#pragma once

// The voice thread's sound handling: the agent's 16 kHz voice brought to the
// device rate by linear interpolation (state carried from chunk to chunk),
// and mono samples written out as the device's interleaved frames.

#include <cstdint>
#include <span>
#include <vector>

#include "infra/device-agent/audio/windows.h"

namespace zor::infra::device_agent::audio {

// Carried from chunk to chunk of one voice stream.
struct VoiceResampler {
  explicit VoiceResampler(std::uint32_t device_rate)
      : step(16'000.0 / static_cast<double>(device_rate < 1 ? 1 : device_rate)) {}
  double step;              // input samples per output sample
  double position = 0;      // where the next output falls after `previous`
  float previous = 0.0f;    // the last input sample
};

// Float samples at 16 000 Hz to the device rate: for each input sample h,
// while the position is below one, the output position × (h − previous) +
// previous, the position moving by the step; then the position drops by one
// and h becomes the previous sample.
std::vector<float> resample_voice_linear(VoiceResampler& state, std::span<const float> samples);

// One device frame per sample, every channel the same value: floats clamped
// to [−1, 1], 16-bit integers x × 32767 rounded half away from zero and
// clamped; little-endian.
std::vector<std::uint8_t> write_device_samples(std::span<const float> samples, const DeviceSampleFormat& format);

}  // namespace zor::infra::device_agent::audio
