#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "lib/image/resize.h"

namespace zor::image {

namespace {

// Weights in fixed point: 22 fraction bits keep 255 times a sum of weights
// near 1 inside 32 bits.
constexpr int kTrianglePrecision = 22;

struct TriangleTaps {
  std::vector<std::uint32_t> first;  // first input sample of each output
  std::vector<std::uint32_t> count;  // number of taps of each output
  std::vector<std::int32_t> weights;  // `stride` per output
  std::uint32_t stride = 0;
};

TriangleTaps triangle_taps(std::uint32_t in, std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double filter_scale = std::max(scale, 1.0);
  const double support = filter_scale;  // the triangle's support is 1
  TriangleTaps taps;
  taps.stride = static_cast<std::uint32_t>(std::ceil(support)) * 2 + 1;
  taps.first.resize(out);
  taps.count.resize(out);
  taps.weights.assign(std::size_t{out} * taps.stride, 0);
  std::vector<double> w(taps.stride);
  for (std::uint32_t o = 0; o < out; ++o) {
    const double center = (o + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(0.0, std::floor(center - support + 0.5)));
    const auto hi = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(center + support + 0.5)), in);
    const auto n = static_cast<std::uint32_t>(std::clamp<std::int64_t>(hi - lo, 1, taps.stride));
    double total = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
      const double x = (static_cast<double>(lo + k) - center + 0.5) / filter_scale;
      w[k] = std::max(0.0, 1.0 - std::abs(x));
      total += w[k];
    }
    taps.first[o] = static_cast<std::uint32_t>(std::min<std::int64_t>(lo, in - 1));
    taps.count[o] = std::min(n, in - taps.first[o]);
    for (std::uint32_t k = 0; k < taps.count[o]; ++k) {
      const double normal = total > 0 ? w[k] / total : (k == 0 ? 1.0 : 0.0);
      taps.weights[std::size_t{o} * taps.stride + k] = static_cast<std::int32_t>(std::lround(normal * (1 << kTrianglePrecision)));
    }
  }
  return taps;
}

// By value, not through std::clamp's references: this runs once a sample, and a
// sanitizer build gives a function with addressable locals a stack frame of its own.
std::uint8_t triangle_clip8(std::int32_t sum) {
  const std::int32_t value = sum >> kTrianglePrecision;
  return static_cast<std::uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

}  // namespace

Image resize_triangle(const PixelView& source, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t channels = source.channels;
  // Across: every source row into `width` samples.
  const TriangleTaps across = triangle_taps(source.width, width);
  Image wide = Image::uninitialised(width, source.height, channels);
  const std::int32_t* weights = across.weights.data();
  const std::uint32_t* firsts = across.first.data();
  const std::uint32_t* counts = across.count.data();
  for (std::uint32_t y = 0; y < source.height; ++y) {
    const std::uint8_t* in = source.data + std::size_t{y} * source.row_bytes();
    std::uint8_t* out = wide.pixels.get() + std::size_t{y} * wide.row_bytes();
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::int32_t* w = weights + std::size_t{x} * across.stride;
      const std::uint8_t* at = in + std::size_t{firsts[x]} * channels;
      const std::uint32_t taps = counts[x];
      for (std::uint32_t c = 0; c < channels; ++c) {
        std::int32_t sum = 1 << (kTrianglePrecision - 1);
        for (std::uint32_t k = 0; k < taps; ++k) sum += at[std::size_t{k} * channels + c] * w[k];
        out[std::size_t{x} * channels + c] = triangle_clip8(sum);
      }
    }
  }
  // Down: each output row from the rows its taps name.
  const TriangleTaps down = triangle_taps(source.height, height);
  Image result = Image::uninitialised(width, height, channels);
  const std::size_t row = wide.row_bytes();
  std::vector<std::int32_t> sums(row);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::int32_t* w = &down.weights[std::size_t{y} * down.stride];
    const std::uint8_t* in = wide.pixels.get() + std::size_t{down.first[y]} * row;
    std::fill(sums.begin(), sums.end(), 1 << (kTrianglePrecision - 1));
    for (std::uint32_t k = 0; k < down.count[y]; ++k) {
      const std::uint8_t* tap = in + std::size_t{k} * row;
      const std::int32_t weight = w[k];
      for (std::size_t i = 0; i < row; ++i) sums[i] += tap[i] * weight;
    }
    std::uint8_t* out = result.pixels.get() + std::size_t{y} * row;
    for (std::size_t i = 0; i < row; ++i) out[i] = triangle_clip8(sums[i]);
  }
  return result;
}

}  // namespace zor::image
