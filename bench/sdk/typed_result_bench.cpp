// The host's decode of a tool result carrying a 5 MB base64 screenshot,
// against one compact writing of the same result. The target: the decode
// within 3 times the writing (it writes the result once and moves the image
// out of the value).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "common/json.h"
#include "driver/sdk/typed_result.h"

namespace {

using zor::Json;

const Json& screenshot_result() {
  static const Json value = [] {
    static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(7);
    std::string data(5'000'000, 'A');
    for (char& c : data) {
      c = kBase64[random() % 64];
    }
    Json content = Json::array();
    content.push_back(Json{{"type", "text"}, {"text", "Captured window 0x000A01F2 (1920x1080)."}});
    content.push_back(Json{{"type", "image"}, {"data", std::move(data)}, {"mimeType", "image/png"}});
    Json result = Json::object();
    result["content"] = std::move(content);
    result["structuredContent"] =
        Json{{"pid", 5208}, {"window_id", 655858}, {"width", 1920}, {"height", 1080}, {"capture_id", "cap-1"}};
    return result;
  }();
  return value;
}

void BM_DecodeToolResultScreenshot(benchmark::State& state) {
  const Json& value = screenshot_result();
  for (auto _ : state) {
    state.PauseTiming();
    Json copy = value;
    state.ResumeTiming();
    // Releasing the taken value is the decode's work, and the result's
    // release stands against that of the compact text below.
    auto decoded = zor::driver::sdk::decode_tool_result("screenshot", std::move(copy));
    benchmark::DoNotOptimize(decoded);
  }
}

void BM_CompactScreenshotResult(benchmark::State& state) {
  const Json& value = screenshot_result();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zor::compact(value));
  }
}

BENCHMARK(BM_DecodeToolResultScreenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactScreenshotResult)->Unit(benchmark::kMillisecond);

}  // namespace
