#include "driver/core/image/resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace zor::driver::core::image {
namespace {

double lanczos3(double t) {
  t = std::fabs(t);
  if (t < 1e-12) {
    return 1.0;
  }
  if (t >= 3.0) {
    return 0.0;
  }
  const double pt = std::numbers::pi * t;
  return 3.0 * std::sin(pt) * std::sin(pt / 3.0) / (pt * pt);
}

// For each output position along one axis: the first input index and the
// normalised weights of the consecutive inputs from there.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // `stride` per output position
  std::uint32_t stride = 0;
};

Taps make_taps(std::uint32_t in, std::uint32_t out) {
  const double ratio = static_cast<double>(in) / out;
  const double scale = std::max(ratio, 1.0);
  const double support = 3.0 * scale;
  Taps taps;
  taps.stride = static_cast<std::uint32_t>(std::min<double>(in, std::ceil(2.0 * support) + 3.0));
  taps.first.resize(out);
  taps.count.resize(out);
  taps.weights.assign(std::size_t{out} * taps.stride, 0.0f);
  std::vector<double> sums(taps.stride);
  const auto last = static_cast<std::int64_t>(in) - 1;
  for (std::uint32_t x = 0; x < out; ++x) {
    const double center = (x + 0.5) * ratio;
    const auto lo = static_cast<std::int64_t>(std::floor(center - support - 0.5));
    const auto hi = static_cast<std::int64_t>(std::ceil(center + support - 0.5));
    const std::int64_t first = std::clamp<std::int64_t>(lo, 0, last);
    std::fill(sums.begin(), sums.end(), 0.0);
    double total = 0.0;
    std::int64_t used_lo = last + 1;
    std::int64_t used_hi = -1;
    for (std::int64_t j = lo; j <= hi; ++j) {
      const double weight = lanczos3((static_cast<double>(j) + 0.5 - center) / scale);
      if (weight == 0.0) {
        continue;
      }
      const std::int64_t index = std::clamp<std::int64_t>(j, 0, last);
      sums[static_cast<std::size_t>(index - first)] += weight;
      total += weight;
      used_lo = std::min(used_lo, index);
      used_hi = std::max(used_hi, index);
    }
    taps.first[x] = static_cast<std::uint32_t>(used_lo);
    taps.count[x] = static_cast<std::uint32_t>(used_hi - used_lo + 1);
    float* weights = &taps.weights[std::size_t{x} * taps.stride];
    for (std::int64_t i = used_lo; i <= used_hi; ++i) {
      weights[i - used_lo] = static_cast<float>(sums[static_cast<std::size_t>(i - first)] / total);
    }
  }
  return taps;
}

std::uint8_t to_byte(float v) {
  v = std::clamp(v, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(v + 0.5f);
}

template <std::size_t C>
void resize_across(const float* in, const Taps& taps, std::uint32_t out_width, float* out) {
  for (std::uint32_t x = 0; x < out_width; ++x) {
    const float* weights = &taps.weights[std::size_t{x} * taps.stride];
    const float* p = in + std::size_t{taps.first[x]} * C;
    float acc[C] = {};
    for (std::uint32_t k = 0; k < taps.count[x]; ++k) {
      for (std::size_t c = 0; c < C; ++c) {
        acc[c] += weights[k] * p[k * C + c];
      }
    }
    for (std::size_t c = 0; c < C; ++c) {
      out[std::size_t{x} * C + c] = acc[c];
    }
  }
}

template <std::size_t C>
void resize_channels(const PixelView& source, Image& target) {
  const Taps across = make_taps(source.width, target.width);
  const Taps down = make_taps(source.height, target.height);
  const std::size_t in_row = source.row_bytes();
  const std::size_t out_row = target.row_bytes();

  // Rows resized across, kept for as long as an output row needs them:
  // input row y lives in slot y % ring_rows.
  const std::uint32_t ring_rows = down.stride;
  std::vector<float> ring(std::size_t{ring_rows} * out_row);
  std::vector<float> row_in(in_row);
  std::vector<float> acc(out_row);
  std::uint32_t next_input = 0;

  for (std::uint32_t y = 0; y < target.height; ++y) {
    const std::uint32_t first = down.first[y];
    const std::uint32_t count = down.count[y];
    for (; next_input < first + count; ++next_input) {
      const std::uint8_t* src = source.data + next_input * in_row;
      std::copy(src, src + in_row, row_in.begin());
      resize_across<C>(row_in.data(), across, target.width, &ring[(next_input % ring_rows) * out_row]);
    }
    const float* weights = &down.weights[std::size_t{y} * down.stride];
    const float* row = &ring[(first % ring_rows) * out_row];
    for (std::size_t i = 0; i < out_row; ++i) {
      acc[i] = weights[0] * row[i];
    }
    for (std::uint32_t k = 1; k < count; ++k) {
      row = &ring[((first + k) % ring_rows) * out_row];
      const float w = weights[k];
      for (std::size_t i = 0; i < out_row; ++i) {
        acc[i] += w * row[i];
      }
    }
    std::uint8_t* dst = target.pixels.get() + y * out_row;
    for (std::size_t i = 0; i < out_row; ++i) {
      dst[i] = to_byte(acc[i]);
    }
  }
}

}  // namespace

Image resize_lanczos3(const PixelView& source, std::uint32_t width, std::uint32_t height) {
  Image target = Image::uninitialised(width, height, source.channels);
  if (source.channels == 3) {
    resize_channels<3>(source, target);
  } else {
    resize_channels<4>(source, target);
  }
  return target;
}

}  // namespace zor::driver::core::image
