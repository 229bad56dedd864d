// The file view's picture_to_jpeg on a 4000x3000 photo-like PNG (a smooth
// gradient with noise), shrunk to 1568 a side and written at quality 85.
// bench/agent/pil_thumbnail.py times PIL's thumbnail-and-save of the same
// picture (it writes the PNG and passes its path in ZOR_BENCH_PICTURE);
// the target: within 1.5 times PIL's time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "lib/image/png_writer.h"
#include "infra/device-agent/shared/views.h"

namespace {

namespace image = zor::image;

const std::string& photo() {
  static const std::string bytes = [] {
    if (const char* path = std::getenv("ZOR_BENCH_PICTURE")) {  // NOLINT(concurrency-mt-unsafe)
      std::ifstream in(path, std::ios::binary);
      return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    image::Image picture = image::Image::uninitialised(4000, 3000, 3);
    std::mt19937 random(5);
    std::uint8_t* p = picture.pixels.get();
    for (std::uint32_t y = 0; y < 3000; ++y) {
      for (std::uint32_t x = 0; x < 4000; ++x, p += 3) {
        const auto noise = static_cast<int>(random() % 16);
        p[0] = static_cast<std::uint8_t>((x * 255 / 4000 + noise) & 0xFF);
        p[1] = static_cast<std::uint8_t>((y * 255 / 3000 + noise) & 0xFF);
        p[2] = static_cast<std::uint8_t>(((x + y) * 255 / 7000 + noise) & 0xFF);
      }
    }
    auto png = image::write_png(picture.view());
    return png ? std::string(png->begin(), png->end()) : std::string();
  }();
  return bytes;
}

void BM_PictureToJpeg(benchmark::State& state) {
  const std::string& bytes = photo();
  for (auto _ : state) {
    auto jpeg = zor::infra::device_agent::shared::picture_to_jpeg(bytes, 1568);
    if (!jpeg) state.SkipWithError("no JPEG");
    benchmark::DoNotOptimize(jpeg);
  }
}

BENCHMARK(BM_PictureToJpeg)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
