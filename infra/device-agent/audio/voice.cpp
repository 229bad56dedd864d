#include "infra/device-agent/audio/voice.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace zor::infra::device_agent::audio {

std::vector<float> resample_voice_linear(VoiceResampler& state, std::span<const float> samples) {
  std::vector<float> out;
  if (state.step > 0) {
    out.reserve(static_cast<std::size_t>(static_cast<double>(samples.size()) / state.step) + 2);
  }
  for (const float h : samples) {
    while (state.position < 0.999999999) {
      out.push_back(static_cast<float>(state.position * (static_cast<double>(h) - state.previous) + state.previous));
      state.position += state.step;
    }
    state.position -= 1.0;
    state.previous = h;
  }
  return out;
}

std::vector<std::uint8_t> write_device_samples(std::span<const float> samples, const DeviceSampleFormat& format) {
  const std::size_t channels = std::max<std::uint16_t>(format.channels, 1);
  const std::size_t width = format.is_float ? 4 : 2;
  std::vector<std::uint8_t> out(samples.size() * channels * width);
  std::uint8_t* at = out.data();
  for (const float x : samples) {
    std::uint8_t bytes[4];
    if (format.is_float) {
      const float value = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
      const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
      for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    } else {
      double scaled = std::isnan(x) ? 0.0 : std::round(static_cast<double>(x) * 32767.0);
      scaled = std::clamp(scaled, -32768.0, 32767.0);
      const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(scaled));
      bytes[0] = static_cast<std::uint8_t>(bits);
      bytes[1] = static_cast<std::uint8_t>(bits >> 8);
    }
    for (std::size_t c = 0; c < channels; ++c) {
      std::memcpy(at, bytes, width);
      at += width;
    }
  }
  return out;
}

}  // namespace zor::infra::device_agent::audio
