// The agent's Python-style JSON writer against the compact writer on the
// same values: a 5 MB base64 screenshot answer (one long ASCII text) and a
// 20,000-node accessibility tree (many short texts, numbers, nesting). The
// target: py_json_dumps within 1.5 times the time of zor::compact.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "infra/device-agent/shared/py_json.h"

namespace {

using zor::Json;
namespace agent = zor::infra::device_agent::shared;

const Json& screenshot_answer() {
  static const Json value = [] {
    static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 random(7);
    std::string data(5'000'000, 'A');
    for (char& c : data) {
      c = kBase64[random() % 64];
    }
    return Json{{"mediaType", "image/jpeg"}, {"width", 1920}, {"height", 1080}, {"scale", 0.5}, {"data", data}};
  }();
  return value;
}

// A tree of 20,000 nodes, five children each, as a screen reader answers.
const Json& accessibility_tree() {
  static const Json value = [] {
    std::mt19937 random(11);
    int made = 0;
    std::vector<Json*> frontier;
    Json root;
    const auto node = [&] {
      ++made;
      return Json{{"role", made % 3 == 0 ? "button" : "text"},
                  {"name", "Item " + std::to_string(made) + (made % 7 == 0 ? " caf\xC3\xA9" : "")},
                  {"bounds", Json::array({static_cast<int>(random() % 1920), static_cast<int>(random() % 1080), 120,
                                          24})},
                  {"enabled", made % 5 != 0},
                  {"value", (random() % 1000) / 7.0},
                  {"children", Json::array()}};
    };
    root = node();
    frontier.push_back(&root);
    // node() counts what it makes.
    std::size_t at = 0;
    while (made < 20'000) {
      Json& children = (*frontier[at++])["children"];
      for (int i = 0; i < 5 && made < 20'000; ++i) {
        children.push_back(node());
      }
      for (Json& child : children) {
        frontier.push_back(&child);
      }
    }
    return root;
  }();
  return value;
}

void BM_PyJsonDumpsScreenshot(benchmark::State& state) {
  const Json& value = screenshot_answer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(agent::py_json_dumps(value));
  }
}
void BM_CompactScreenshot(benchmark::State& state) {
  const Json& value = screenshot_answer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zor::compact(value));
  }
}
void BM_PyJsonDumpsTree(benchmark::State& state) {
  const Json& value = accessibility_tree();
  for (auto _ : state) {
    benchmark::DoNotOptimize(agent::py_json_dumps(value));
  }
}
void BM_PyJsonDumpsTreeSorted(benchmark::State& state) {
  const Json& value = accessibility_tree();
  for (auto _ : state) {
    benchmark::DoNotOptimize(agent::py_json_dumps(value, true));
  }
}
void BM_CompactTree(benchmark::State& state) {
  const Json& value = accessibility_tree();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zor::compact(value));
  }
}

BENCHMARK(BM_PyJsonDumpsScreenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactScreenshot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyJsonDumpsTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyJsonDumpsTreeSorted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompactTree)->Unit(benchmark::kMillisecond);

}  // namespace
