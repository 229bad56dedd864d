#pragma once

// The screenshot route's picture scaling and encoding: a separable
// three-lobe windowed-sinc (Lanczos) filter of its own, in integers, and
// the PNG or JPEG file of the result.
//
// Weights are fixed point with 22 fractional bits (1.0 = 4,194,304),
// computed once per axis: for output pixel i the filter is centred on
// (i + 0.5) × in / out, widened by the reduction factor (never narrowed),
// taps from `first` on (the first clamped to 0, the end to the input
// size), normalised in doubles and rounded half away from zero. The
// horizontal pass runs first; each output byte is (2^21 + Σ weight × input)
// shifted right arithmetically by 22 and clamped to 0..255.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "common/json.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {

inline constexpr int kWeightBits = 22;
inline constexpr std::int32_t kWeightOne = 1 << kWeightBits;

// The largest scaled picture: 65,535 pixels a side (what JPEG can hold; PNG
// too, for one rule) and 100 million pixels in all.
inline constexpr std::uint64_t kMaxScaledSide = 65'535;
inline constexpr std::uint64_t kMaxScaledPixels = 100'000'000;

// One axis's filter: for each output index its first input index and its
// number of taps, and `taps` weights a row (the unused ones 0).
struct AxisWeights {
  std::size_t taps = 0;
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int32_t> weights;  // out × taps
};

// Both sizes at least 1.
AxisWeights lanczos_weights(std::uint32_t in_size, std::uint32_t out_size);

// RGB rows of `width` pixels; the output has as many pixels across (or
// rows) as the weights have outputs.
void resample_across(const std::uint8_t* in, std::uint32_t width, std::uint32_t height, const AxisWeights& weights,
                     std::uint8_t* out);
void resample_down(const std::uint8_t* in, std::uint32_t width, std::uint32_t height, const AxisWeights& weights,
                   std::uint8_t* out);

// The scaled size: trunc(side × scale) each, saturated (NaN 0).
struct ScaledSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
};
ScaledSize scaled_size(std::uint32_t width, std::uint32_t height, double scale);
// Within kMaxScaledSide a side and kMaxScaledPixels in all (both sides at
// least 1).
bool scaled_size_fits(ScaledSize size);

// The picture scaled (scale 0 and 1 leave it as it is) and encoded:
// {"mediaType", "data"} (base64). Failures: OSError "the screen's pixels
// did not fill the picture" (fewer bytes than width × height × 3),
// ValueError "height and width must be > 0", ValueError for a scaled size
// past the bounds above (nothing allocated for it), OSError with the
// encoder's message.
std::expected<Json, AgentError> scale_screen_picture(const platform::ScreenPicture& picture, double scale, bool jpeg);

}  // namespace zor::infra::device_agent::shared
