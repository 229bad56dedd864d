#include "infra/device-agent/shared/resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <type_traits>
#include <utility>

#include "common/base64.h"
#include "lib/image/jpeg_writer.h"
#include "lib/image/png_writer.h"

// The weights must come out the same wherever they are computed: this file
// is compiled without contracting multiplies and adds (see CMakeLists.txt).

namespace zor::infra::device_agent::shared {

namespace {

namespace image = zor::image;

constexpr double kLobes = 3.0;

double sinc(double t) {
  const double a = std::numbers::pi * t;
  return std::sin(a) / a;
}

double lanczos(double x) {
  if (x < -kLobes || x >= kLobes) return 0.0;
  if (x == 0.0) return 1.0;
  return sinc(x) * sinc(x / kLobes);
}

std::int64_t trunc_to_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::int32_t to_fixed(double w) {
  const double v = std::round(w * static_cast<double>(kWeightOne));
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

std::uint8_t clamp_byte(std::int64_t acc) {
  const std::int64_t v = acc >> kWeightBits;
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

// Whether every sum of an output stays inside 32 bits, whatever the bytes:
// the bias and 255 times the weights of one sign.
bool sums_fit_32_bits(const AxisWeights& weights) {
  const std::size_t outputs = weights.first.size();
  for (std::size_t i = 0; i < outputs; ++i) {
    std::int64_t positive = 0;
    std::int64_t negative = 0;
    for (std::size_t j = 0; j < weights.count[i]; ++j) {
      const std::int64_t w = weights.weights[i * weights.taps + j];
      (w > 0 ? positive : negative) += w;
    }
    const std::int64_t bias = std::int64_t{1} << (kWeightBits - 1);
    if (bias + 255 * positive > std::numeric_limits<std::int32_t>::max() ||
        bias + 255 * negative < std::numeric_limits<std::int32_t>::min()) {
      return false;
    }
  }
  return true;
}

template <typename Acc>
void across(const std::uint8_t* in, std::uint32_t width, std::uint32_t height, const AxisWeights& weights,
            std::uint8_t* out) {
  const std::size_t out_width = weights.first.size();
  const Acc bias = Acc{1} << (kWeightBits - 1);
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* source = in + std::size_t{row} * width * 3;
    std::uint8_t* target = out + std::size_t{row} * out_width * 3;
    for (std::size_t i = 0; i < out_width; ++i) {
      const std::int32_t* w = weights.weights.data() + i * weights.taps;
      const std::uint8_t* p = source + std::size_t{weights.first[i]} * 3;
      Acc r = bias;
      Acc g = bias;
      Acc b = bias;
      for (std::size_t j = 0, n = weights.count[i]; j < n; ++j, p += 3) {
        const Acc k = w[j];
        r += k * p[0];
        g += k * p[1];
        b += k * p[2];
      }
      target[i * 3] = clamp_byte(r);
      target[i * 3 + 1] = clamp_byte(g);
      target[i * 3 + 2] = clamp_byte(b);
    }
  }
}

// The horizontal pass in 32 bits, a pixel's three sums in one vector (the
// fourth lane unused): rows are widened into `lanes` (room for two rows)
// and taken two at a time, so each weight is read once for both and every
// tap is one multiply and one add per row. Built for SSE4.1's 32-bit
// multiply and for the plain processor, the one to run asked of the
// processor at the call (no resolver runs while the program is loaded).
using Lanes = std::int32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline void across_lanes_body(const std::uint8_t* in, std::uint32_t width,
                                                     std::uint32_t height, const AxisWeights& weights, Lanes* lanes,
                                                     std::uint8_t* out) {
  const std::size_t out_width = weights.first.size();
  constexpr std::int32_t bias = std::int32_t{1} << (kWeightBits - 1);
  const auto widen = [&](std::uint32_t row, Lanes* into) {
    const std::uint8_t* source = in + std::size_t{row} * width * 3;
    for (std::uint32_t x = 0; x < width; ++x) {
      into[x] = Lanes{source[x * 3], source[x * 3 + 1], source[x * 3 + 2], 0};
    }
  };
  const auto store = [](std::uint8_t* target, Lanes sum) {
    const Lanes shifted = sum >> kWeightBits;
    for (int c = 0; c < 3; ++c) {
      target[c] = static_cast<std::uint8_t>(std::clamp<std::int32_t>(shifted[c], 0, 255));
    }
  };
  Lanes* first_row = lanes;
  Lanes* second_row = lanes + width;
  for (std::uint32_t row = 0; row < height; row += 2) {
    const bool pair = row + 1 < height;
    widen(row, first_row);
    if (pair) widen(row + 1, second_row);
    std::uint8_t* target = out + std::size_t{row} * out_width * 3;
    std::uint8_t* next_target = target + out_width * 3;
    for (std::size_t i = 0; i < out_width; ++i) {
      const std::int32_t* w = weights.weights.data() + i * weights.taps;
      const Lanes* a = first_row + weights.first[i];
      const Lanes* b = second_row + weights.first[i];
      const std::size_t n = weights.count[i];
      Lanes sum_a = {bias, bias, bias, bias};
      if (pair) {
        Lanes sum_b = sum_a;
        for (std::size_t j = 0; j < n; ++j) {
          sum_a += w[j] * a[j];
          sum_b += w[j] * b[j];
        }
        store(next_target + i * 3, sum_b);
      } else {
        for (std::size_t j = 0; j < n; ++j) {
          sum_a += w[j] * a[j];
        }
      }
      store(target + i * 3, sum_a);
    }
  }
}

__attribute__((target("sse4.1"))) void across_lanes_sse41(const std::uint8_t* in, std::uint32_t width,
                                                           std::uint32_t height, const AxisWeights& weights,
                                                           Lanes* lanes, std::uint8_t* out) {
  across_lanes_body(in, width, height, weights, lanes, out);
}

void across_lanes_plain(const std::uint8_t* in, std::uint32_t width, std::uint32_t height,
                        const AxisWeights& weights, Lanes* lanes, std::uint8_t* out) {
  across_lanes_body(in, width, height, weights, lanes, out);
}

bool has_sse41() {
  static const bool present = __builtin_cpu_supports("sse4.1");
  return present;
}

bool has_avx2() {
  static const bool present = __builtin_cpu_supports("avx2");
  return present;
}

// One tap of the vertical pass in 32 bits: a whole row, weighted, added.
// Built for AVX2 and for the plain processor.
[[gnu::always_inline]] inline void add_weighted_row_body(std::int32_t* sum, const std::uint8_t* row,
                                                         std::size_t count, std::int32_t weight) {
  for (std::size_t x = 0; x < count; ++x) {
    sum[x] += weight * row[x];
  }
}

__attribute__((target("avx2"))) void add_weighted_row_avx2(std::int32_t* sum, const std::uint8_t* row,
                                                           std::size_t count, std::int32_t weight) {
  add_weighted_row_body(sum, row, count, weight);
}

void add_weighted_row_plain(std::int32_t* sum, const std::uint8_t* row, std::size_t count, std::int32_t weight) {
  add_weighted_row_body(sum, row, count, weight);
}

void add_weighted_row(std::int32_t* sum, const std::uint8_t* row, std::size_t count, std::int32_t weight) {
  if (has_avx2()) {
    add_weighted_row_avx2(sum, row, count, weight);
  } else {
    add_weighted_row_plain(sum, row, count, weight);
  }
}

template <typename Acc>
void down(const std::uint8_t* in, std::uint32_t width, const AxisWeights& weights, std::uint8_t* out) {
  const std::size_t stride = std::size_t{width} * 3;
  const std::size_t out_height = weights.first.size();
  std::vector<Acc> sums(stride);
  const Acc bias = Acc{1} << (kWeightBits - 1);
  for (std::size_t i = 0; i < out_height; ++i) {
    std::fill(sums.begin(), sums.end(), bias);
    const std::int32_t* w = weights.weights.data() + i * weights.taps;
    for (std::size_t j = 0, n = weights.count[i]; j < n; ++j) {
      const Acc k = w[j];
      const std::uint8_t* row = in + (std::size_t{weights.first[i]} + j) * stride;
      Acc* sum = sums.data();
      if constexpr (std::is_same_v<Acc, std::int32_t>) {
        add_weighted_row(sum, row, stride, w[j]);
      } else {
        for (std::size_t x = 0; x < stride; ++x) {
          sum[x] += k * row[x];
        }
      }
    }
    std::uint8_t* target = out + i * stride;
    for (std::size_t x = 0; x < stride; ++x) {
      target[x] = clamp_byte(sums[x]);
    }
  }
}

}  // namespace

AxisWeights lanczos_weights(std::uint32_t in_size, std::uint32_t out_size) {
  AxisWeights table;
  const double ratio = static_cast<double>(in_size) / static_cast<double>(out_size);
  const double fs = std::max(ratio, 1.0);
  const double support = kLobes * fs;
  table.taps = static_cast<std::size_t>(2 * std::ceil(support) + 1);
  table.first.resize(out_size);
  table.count.resize(out_size);
  table.weights.assign(std::size_t{out_size} * table.taps, 0);
  std::vector<double> row(table.taps);
  for (std::uint32_t i = 0; i < out_size; ++i) {
    const double center = (static_cast<double>(i) + 0.5) * ratio;
    const std::int64_t first = std::max<std::int64_t>(trunc_to_i64(center - support + 0.5), 0);
    const std::int64_t end = std::min<std::int64_t>(trunc_to_i64(center + support + 0.5), in_size);
    const auto count = static_cast<std::size_t>(std::clamp<std::int64_t>(end - first, 0, static_cast<std::int64_t>(table.taps)));
    double sum = 0.0;
    for (std::size_t j = 0; j < count; ++j) {
      const double x = (static_cast<double>(first + static_cast<std::int64_t>(j)) - center + 0.5) / fs;
      row[j] = lanczos(x);
      sum += row[j];
    }
    std::int32_t* out = table.weights.data() + std::size_t{i} * table.taps;
    for (std::size_t j = 0; j < count; ++j) {
      out[j] = to_fixed(sum != 0.0 ? row[j] / sum : row[j]);
    }
    table.first[i] = static_cast<std::uint32_t>(first);
    table.count[i] = static_cast<std::uint32_t>(count);
  }
  return table;
}

void resample_across(const std::uint8_t* in, std::uint32_t width, std::uint32_t height, const AxisWeights& weights,
                     std::uint8_t* out) {
  if (sums_fit_32_bits(weights)) {
    std::vector<Lanes> lanes(std::size_t{width} * 2);
    if (has_sse41()) {
      across_lanes_sse41(in, width, height, weights, lanes.data(), out);
    } else {
      across_lanes_plain(in, width, height, weights, lanes.data(), out);
    }
  } else {
    across<std::int64_t>(in, width, height, weights, out);
  }
}

void resample_down(const std::uint8_t* in, std::uint32_t width, std::uint32_t, const AxisWeights& weights,
                   std::uint8_t* out) {
  if (sums_fit_32_bits(weights)) {
    down<std::int32_t>(in, width, weights, out);
  } else {
    down<std::int64_t>(in, width, weights, out);
  }
}

ScaledSize scaled_size(std::uint32_t width, std::uint32_t height, double scale) {
  return {trunc_to_i64(static_cast<double>(width) * scale), trunc_to_i64(static_cast<double>(height) * scale)};
}

bool scaled_size_fits(ScaledSize size) {
  if (size.width < 1 || size.height < 1) return false;
  const auto width = static_cast<std::uint64_t>(size.width);
  const auto height = static_cast<std::uint64_t>(size.height);
  return width <= kMaxScaledSide && height <= kMaxScaledSide && width * height <= kMaxScaledPixels;
}

std::expected<Json, AgentError> scale_screen_picture(const platform::ScreenPicture& picture, double scale, bool jpeg) {
  std::uint64_t needed = 0;
  if (__builtin_mul_overflow(std::uint64_t{picture.width} * 3, std::uint64_t{picture.height}, &needed) ||
      picture.rgb.size() < needed) {
    return std::unexpected(AgentError::py("OSError", "the screen's pixels did not fill the picture"));
  }
  const std::uint8_t* pixels = picture.rgb.data();
  std::uint32_t width = picture.width;
  std::uint32_t height = picture.height;
  std::vector<std::uint8_t> scaled;
  if (scale != 0.0 && scale != 1.0) {
    const ScaledSize size = scaled_size(width, height, scale);
    if (size.width < 1 || size.height < 1) {
      return std::unexpected(AgentError::py("ValueError", "height and width must be > 0"));
    }
    const auto new_width = static_cast<std::uint64_t>(size.width);
    const auto new_height = static_cast<std::uint64_t>(size.height);
    if (!scaled_size_fits(size)) {
      return std::unexpected(AgentError::py(
          "ValueError", "the scaled picture must be at most 65535 pixels a side and 100 million in all"));
    }
    if (new_width != width) {
      const AxisWeights weights = lanczos_weights(width, static_cast<std::uint32_t>(new_width));
      std::vector<std::uint8_t> across_out(new_width * height * 3);
      resample_across(pixels, width, height, weights, across_out.data());
      scaled = std::move(across_out);
      width = static_cast<std::uint32_t>(new_width);
      pixels = scaled.data();
    }
    if (new_height != height) {
      const AxisWeights weights = lanczos_weights(height, static_cast<std::uint32_t>(new_height));
      std::vector<std::uint8_t> down_out(std::size_t{width} * new_height * 3);
      resample_down(pixels, width, height, weights, down_out.data());
      scaled = std::move(down_out);
      height = static_cast<std::uint32_t>(new_height);
      pixels = scaled.data();
    }
  }
  const image::PixelView view{pixels, width, height, 3};
  auto encoded = jpeg ? image::write_jpeg(view, 75, image::ChromaSampling::full) : image::write_png(view);
  if (!encoded) {
    return std::unexpected(AgentError::py("OSError", encoded.error()));
  }
  Json answer = Json::object();
  answer["mediaType"] = jpeg ? "image/jpeg" : "image/png";
  answer["data"] = base64_encode(std::span<const std::uint8_t>(*encoded));
  return answer;
}

}  // namespace zor::infra::device_agent::shared
