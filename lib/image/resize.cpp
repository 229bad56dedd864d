#include "lib/image/resize.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <exception>
#include <numbers>
#include <system_error>
#include <thread>
#include <vector>

namespace zor::image {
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

// Four samples at once: one pixel's channels across, four positions of a
// row down. Every lane sums in the same order a scalar loop would, so the
// result is the same to the bit.
using Lanes = float __attribute__((vector_size(16)));

Lanes load_lanes(const float* p) {
  Lanes v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}

void store_lanes(float* p, Lanes v) { __builtin_memcpy(p, &v, sizeof v); }

std::uint8_t to_byte(float v) {
  v = std::clamp(v, 0.0f, 255.0f);
  return static_cast<std::uint8_t>(v + 0.5f);
}

// One input row, widened to four lanes per pixel (a fourth lane of 0 for
// three channels), resized across into four lanes per output pixel.
void resize_across(const float* in, const Taps& taps, std::uint32_t out_width, float* out) {
  for (std::uint32_t x = 0; x < out_width; ++x) {
    const float* weights = &taps.weights[std::size_t{x} * taps.stride];
    const float* p = in + std::size_t{taps.first[x]} * 4;
    Lanes acc = {};
    for (std::uint32_t k = 0; k < taps.count[x]; ++k) {
      acc += weights[k] * load_lanes(p + std::size_t{k} * 4);
    }
    store_lanes(out + std::size_t{x} * 4, acc);
  }
}

template <std::size_t C>
void widen_row(const std::uint8_t* src, std::uint32_t width, float* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    for (std::size_t c = 0; c < 4; ++c) {
      out[std::size_t{x} * 4 + c] = c < C ? static_cast<float>(src[std::size_t{x} * C + c]) : 0.0f;
    }
  }
}

// Output rows [row_begin, row_end) of the resize, with a ring of its own:
// every output row is summed from the same across-resized input rows in the
// same order wherever the range starts, so ranges done apart give the very
// bytes one pass gives.
template <std::size_t C>
void resize_rows(const PixelView& source, Image& target, const Taps& across, const Taps& down,
                 std::uint32_t row_begin, std::uint32_t row_end) {
  if (row_begin >= row_end) return;
  const std::size_t in_row = source.row_bytes();
  const std::size_t out_row = target.row_bytes();
  // Rows in four lanes per pixel, whatever the channel count.
  const std::size_t wide_in = std::size_t{source.width} * 4;
  const std::size_t wide_out = std::size_t{target.width} * 4;

  // Rows resized across, kept for as long as an output row needs them:
  // input row y lives in slot y % ring_rows.
  const std::uint32_t ring_rows = down.stride;
  std::vector<float> ring(std::size_t{ring_rows} * wide_out);
  std::vector<float> row_in(wide_in);
  std::vector<float> acc(wide_out);
  std::uint32_t next_input = down.first[row_begin];

  for (std::uint32_t y = row_begin; y < row_end; ++y) {
    const std::uint32_t first = down.first[y];
    const std::uint32_t count = down.count[y];
    for (; next_input < first + count; ++next_input) {
      widen_row<C>(source.data + next_input * in_row, source.width, row_in.data());
      resize_across(row_in.data(), across, target.width, &ring[(next_input % ring_rows) * wide_out]);
    }
    const float* weights = &down.weights[std::size_t{y} * down.stride];
    const float* row = &ring[(first % ring_rows) * wide_out];
    for (std::size_t i = 0; i < wide_out; i += 4) {
      store_lanes(&acc[i], weights[0] * load_lanes(row + i));
    }
    for (std::uint32_t k = 1; k < count; ++k) {
      row = &ring[((first + k) % ring_rows) * wide_out];
      const float w = weights[k];
      for (std::size_t i = 0; i < wide_out; i += 4) {
        store_lanes(&acc[i], load_lanes(&acc[i]) + w * load_lanes(row + i));
      }
    }
    std::uint8_t* dst = target.pixels.get() + y * out_row;
    for (std::uint32_t x = 0; x < target.width; ++x) {
      for (std::size_t c = 0; c < C; ++c) {
        dst[std::size_t{x} * C + c] = to_byte(acc[std::size_t{x} * 4 + c]);
      }
    }
  }
}

template <std::size_t C>
void resize_channels(const PixelView& source, Image& target, std::uint32_t threads) {
  const Taps across = make_taps(source.width, target.width);
  const Taps down = make_taps(source.height, target.height);
  threads = std::clamp<std::uint32_t>(threads, 1, std::max<std::uint32_t>(target.height, 1));
  if (threads == 1) {
    resize_rows<C>(source, target, across, down, 0, target.height);
    return;
  }
  // Contiguous bands of output rows, the last on the calling thread. A
  // band's worker that cannot be started is done here instead.
  std::vector<std::thread> workers;
  std::vector<std::exception_ptr> failures(threads);
  std::vector<std::uint32_t> left_over;
  const auto band = [&](std::uint32_t i) { return static_cast<std::uint32_t>(std::uint64_t{target.height} * i / threads); };
  for (std::uint32_t i = 0; i + 1 < threads; ++i) {
    try {
      workers.emplace_back([&, i] {
        try {
          resize_rows<C>(source, target, across, down, band(i), band(i + 1));
        } catch (...) {
          failures[i] = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
      left_over.push_back(i);
    }
  }
  try {
    for (const std::uint32_t i : left_over) resize_rows<C>(source, target, across, down, band(i), band(i + 1));
    resize_rows<C>(source, target, across, down, band(threads - 1), target.height);
  } catch (...) {
    failures[threads - 1] = std::current_exception();
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// Splitting pays for its thread from about a megapixel of input; smaller
// images are resized on the calling thread.
constexpr std::uint64_t kSplitFromInputPixels = 1u << 20;
constexpr std::uint32_t kSplitThreads = 2;

}  // namespace

Image resize_lanczos3(const PixelView& source, std::uint32_t width, std::uint32_t height, std::uint32_t threads) {
  Image target = Image::uninitialised(width, height, source.channels);
  if (source.channels == 3) {
    resize_channels<3>(source, target, threads);
  } else {
    resize_channels<4>(source, target, threads);
  }
  return target;
}

Image resize_lanczos3(const PixelView& source, std::uint32_t width, std::uint32_t height) {
  const bool large = std::uint64_t{source.width} * source.height >= kSplitFromInputPixels;
  return resize_lanczos3(source, width, height, large ? kSplitThreads : 1);
}

}  // namespace zor::image
