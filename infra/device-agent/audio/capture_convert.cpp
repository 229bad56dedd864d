#include "infra/device-agent/audio/internal/capture_convert.h"

#include <cmath>

namespace zor::infra::device_agent::audio {
namespace {

std::int16_t to_int16(double x) {
  const double scaled = std::round(x * 32767.0);  // half away from zero
  if (!(scaled >= -32768.0)) return -32768;       // NaN too
  if (scaled > 32767.0) return 32767;
  return static_cast<std::int16_t>(scaled);
}

}  // namespace

std::vector<float> downmix_average(std::span<const float> samples, std::uint32_t channels) {
  if (channels <= 1) return {samples.begin(), samples.end()};
  std::vector<float> mono;
  mono.reserve(samples.size() / channels);
  for (std::size_t at = 0; at + channels <= samples.size(); at += channels) {
    float sum = 0;
    for (std::uint32_t c = 0; c < channels; ++c) sum += samples[at + c];
    mono.push_back(sum / static_cast<float>(channels));
  }
  return mono;
}

std::vector<std::int16_t> resample_to_16k_average(ConversionState& state, std::span<const float> samples) {
  std::vector<std::int16_t> out;
  if (std::abs(state.step - 1.0) < 1e-9) {
    out.reserve(samples.size());
    for (const float x : samples) out.push_back(to_int16(x));
    return out;
  }
  out.reserve(static_cast<std::size_t>(static_cast<double>(samples.size()) / state.step) + 1);
  for (const float x : samples) {
    double w = 1.0;
    while (w > 1e-12) {
      const double u = std::min(w, state.remaining);
      state.sum += u * x;
      state.remaining -= u;
      w -= u;
      if (state.remaining <= 1e-9) {
        out.push_back(to_int16(state.sum / state.step));
        state.sum = 0;
        state.remaining = state.step;
      }
    }
  }
  return out;
}

}  // namespace zor::infra::device_agent::audio
