// The capture registry's costs on the screenshot path: registering a full-HD
// screenshot (header, streaming decode under the memory budget, SHA-256,
// insertion), and looking a capture up; and the query filter of a window
// read over the largest tree a query admits (5000 rows).
#include <benchmark/benchmark.h>

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/capture/registry.h"
#include "driver/core/query/element_query.h"

namespace {

namespace capture = zor::driver::core::capture;
namespace query = zor::driver::core::query;

// A screenshot-like RGB image: flat areas with some detail, so it compresses
// like a desktop does.
std::vector<std::uint8_t> screenshot_png(std::uint32_t width, std::uint32_t height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(std::size_t{y} * width + x) * 3];
      const bool text = (y / 18) % 3 == 1 && (x * 7 + y * 3) % 11 < 4;
      p[0] = text ? 20 : static_cast<std::uint8_t>(230 + (x / 240));
      p[1] = text ? 20 : static_cast<std::uint8_t>(232 + (y / 270));
      p[2] = text ? 30 : 240;
    }
  }
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
    std::abort();
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    std::abort();
  }
  out.resize(size);
  return out;
}

void BM_RegisterFullHdScreenshot(benchmark::State& state) {
  zor::ManualClock clock;
  auto registry = capture::CaptureRegistry::create({}, clock).value();
  const auto png = screenshot_png(1920, 1080);
  const zor::Json arguments{{"_session_id", "bench"}};
  for (auto _ : state) {
    auto id = registry->register_capture(arguments, png, capture::CaptureTarget::window(42, 0x10010),
                                         {1.0, 1.0, 1920, 1080, 1920, 1080});
    benchmark::DoNotOptimize(id);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png.size()));
}
BENCHMARK(BM_RegisterFullHdScreenshot)->Unit(benchmark::kMillisecond);

void BM_LookupAmongFullRegistry(benchmark::State& state) {
  zor::ManualClock clock;
  auto registry = capture::CaptureRegistry::create({}, clock).value();
  const auto png = screenshot_png(8, 8);
  const zor::Json arguments{{"_session_id", "bench"}};
  std::vector<capture::CaptureId> ids;
  for (int i = 0; i < 32; ++i) {
    ids.push_back(*capture::parse_capture_id(
        *registry->register_capture(arguments, png, capture::CaptureTarget::desktop(), {1, 1, 8, 8, 8, 8})));
  }
  const auto key = *registry->capture_session_key(arguments);
  std::size_t i = 0;
  for (auto _ : state) {
    auto binding = registry->lookup_capture(ids[i++ % ids.size()], key);
    benchmark::DoNotOptimize(binding);
  }
}
BENCHMARK(BM_LookupAmongFullRegistry);

void BM_FilterFiveThousandRows(benchmark::State& state) {
  std::vector<query::WalkedRow> rows;
  for (int i = 0; i < 5000; ++i) {
    const std::size_t depth = 1 + static_cast<std::size_t>(i % 7);
    std::string text = "[" + std::to_string(i) + "] button \"Item " + std::to_string(i) + "\" at (10, 20, 30, 40)\n";
    if (i % 250 == 0) {
      text += "help: press OK to continue\n";
    }
    rows.push_back({depth, std::move(text)});
  }
  const auto terms = query::query_terms("OK|Cancel");
  for (auto _ : state) {
    auto result = query::filter_rows_by_query(rows, terms, 5000);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_FilterFiveThousandRows)->Unit(benchmark::kMicrosecond);

}  // namespace
