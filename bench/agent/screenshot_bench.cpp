// The screenshot route's work on a 1920 x 1080 picture: the integer Lanczos
// scaling to 960 x 540 (both weight tables and both passes; target: at most
// 30 ms on one core), and the PNG and JPEG files of the whole picture as
// the route writes them. bench/agent/pil_screenshot.py times PIL's LANCZOS
// resize and its PNG and JPEG encoders on the same picture (it writes the
// raw RGB bytes and passes their path in ZOR_BENCH_PICTURE) and runs this
// benchmark after them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "lib/image/jpeg_writer.h"
#include "lib/image/png_writer.h"
#include "infra/device-agent/shared/resample.h"

namespace {

namespace image = zor::image;
namespace shared = zor::infra::device_agent::shared;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

// A desktop-like frame: flat panels, a few gradients, text-like noise.
const std::vector<std::uint8_t>& frame() {
  static const std::vector<std::uint8_t> pixels = [] {
    std::vector<std::uint8_t> out(std::size_t{kWidth} * kHeight * 3);
    if (const char* path = std::getenv("ZOR_BENCH_PICTURE")) {  // NOLINT(concurrency-mt-unsafe)
      std::ifstream in(path, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.size() == out.size()) {
        std::copy(bytes.begin(), bytes.end(), out.begin());
        return out;
      }
    }
    std::mt19937 random(7);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* p = out.data() + (std::size_t{y} * kWidth + x) * 3;
        const bool panel = (x / 480 + y / 270) % 2 == 0;
        const bool text = (y % 20) < 12 && (x % 9) < 6 && random() % 3 == 0;
        const auto shade = static_cast<std::uint8_t>(panel ? 240 : (x * 255 / kWidth));
        p[0] = text ? 20 : shade;
        p[1] = text ? 20 : static_cast<std::uint8_t>(panel ? 240 : y * 255 / kHeight);
        p[2] = text ? 30 : static_cast<std::uint8_t>(panel ? 245 : 128);
      }
    }
    return out;
  }();
  return pixels;
}

void BM_ScaleHalf1080p(benchmark::State& state) {
  const std::vector<std::uint8_t>& pixels = frame();
  std::vector<std::uint8_t> across(std::size_t{kWidth / 2} * kHeight * 3);
  std::vector<std::uint8_t> down(std::size_t{kWidth / 2} * (kHeight / 2) * 3);
  for (auto _ : state) {
    const shared::AxisWeights horizontal = shared::lanczos_weights(kWidth, kWidth / 2);
    const shared::AxisWeights vertical = shared::lanczos_weights(kHeight, kHeight / 2);
    shared::resample_across(pixels.data(), kWidth, kHeight, horizontal, across.data());
    shared::resample_down(across.data(), kWidth / 2, kHeight, vertical, down.data());
    benchmark::DoNotOptimize(down.data());
  }
}

// The two passes alone, weights made beforehand.
void BM_AcrossHalf1080p(benchmark::State& state) {
  const std::vector<std::uint8_t>& pixels = frame();
  std::vector<std::uint8_t> across(std::size_t{kWidth / 2} * kHeight * 3);
  const shared::AxisWeights horizontal = shared::lanczos_weights(kWidth, kWidth / 2);
  for (auto _ : state) {
    shared::resample_across(pixels.data(), kWidth, kHeight, horizontal, across.data());
    benchmark::DoNotOptimize(across.data());
  }
}

void BM_DownHalf1080p(benchmark::State& state) {
  const std::vector<std::uint8_t>& pixels = frame();
  std::vector<std::uint8_t> down(std::size_t{kWidth / 2} * (kHeight / 2) * 3);
  const shared::AxisWeights vertical = shared::lanczos_weights(kHeight, kHeight / 2);
  for (auto _ : state) {
    shared::resample_down(pixels.data(), kWidth / 2, kHeight, vertical, down.data());
    benchmark::DoNotOptimize(down.data());
  }
}

void BM_Png1080p(benchmark::State& state) {
  const image::PixelView view{frame().data(), kWidth, kHeight, 3};
  for (auto _ : state) {
    auto png = image::write_png(view);
    if (!png) state.SkipWithError("no PNG");
    benchmark::DoNotOptimize(png);
  }
}

void BM_Jpeg1080p(benchmark::State& state) {
  const image::PixelView view{frame().data(), kWidth, kHeight, 3};
  for (auto _ : state) {
    auto jpeg = image::write_jpeg(view, 75, image::ChromaSampling::full);
    if (!jpeg) state.SkipWithError("no JPEG");
    benchmark::DoNotOptimize(jpeg);
  }
}

BENCHMARK(BM_ScaleHalf1080p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_AcrossHalf1080p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DownHalf1080p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Png1080p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Jpeg1080p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
