#pragma once

// Captured sound to the agent's format: interleaved channels mixed down to
// one by their average, then the mix rate brought to 16 000 samples a
// second by an area average (each output sample the mean of the input it
// covers, fractional weights carried across packets).

#include <cstdint>
#include <span>
#include <vector>

namespace zor::infra::device_agent::audio {

// Carried from packet to packet of one capture.
struct ConversionState {
  explicit ConversionState(double mix_rate) : step(mix_rate / 16'000.0), remaining(step) {}
  double step;       // input samples per output sample
  double sum = 0;    // the weighted sum of the output sample being built
  double remaining;  // the weight it still lacks
};

// One channel (or none) passes unchanged; otherwise each whole frame is the
// sum of its channels over their count, a trailing partial frame dropped.
std::vector<float> downmix_average(std::span<const float> samples, std::uint32_t channels);

// 16-bit samples at 16 000 Hz: x × 32767 rounded half away from zero and
// clamped to the 16-bit range.
std::vector<std::int16_t> resample_to_16k_average(ConversionState& state, std::span<const float> samples);

}  // namespace zor::infra::device_agent::audio
