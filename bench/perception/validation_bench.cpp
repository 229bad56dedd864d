// The check and conversion of a worker-form answer: N regions, each the
// parent of the next (an N-deep chain), through the answer's checks, the
// region reading, the selection and the contract check.
#include <benchmark/benchmark.h>

#include <string>

#include "common/json.h"
#include "driver/core/perception/validation.h"

namespace {

namespace visual = zor::driver::contract::visual;
using zor::Json;

const std::string kCapture = "capture_00112233445566778899aabbccddeeff_0000000000000007";
const std::string kSha(64, 'a');

Json answer(std::size_t regions) {
  Json list = Json::array();
  for (std::size_t i = 0; i < regions; ++i) {
    Json region{{"id", "r" + std::to_string(i)},
                {"kind", "text"},
                {"bounds", {i % 1900, i % 1000, 10, 10}},
                {"text", "word"},
                {"confidence", 0.9}};
    if (i > 0) region["parent_id"] = "r" + std::to_string(i - 1);
    list.push_back(std::move(region));
  }
  return Json{{"capture_id", kCapture},
              {"image", {{"sha256", kSha}, {"width", 1920}, {"height", 1080}}},
              {"identity",
               {{"extension", {{"id", "zor-perception"}, {"version", "1.2.0"}}},
                {"backend", "deterministic_fixture"},
                {"fixture_sha256", kSha}}},
              {"runtime", "fixture_only"},
              {"regions", std::move(list)}};
}

void BM_ValidateWorkerForm(benchmark::State& state) {
  const Json worker = answer(static_cast<std::size_t>(state.range(0)));
  visual::VisualCaptureProvenance provenance;
  provenance.capture_id = kCapture;
  provenance.source.value = visual::VisualWindowSource{1, 2};
  provenance.screenshot = {"png-sha256:" + kSha, 1920, 1080, "image/png", kSha};
  provenance.action_coordinate_space.value = visual::VisualScreenshotPixels{};
  const visual::ParseVisualRegionsInput input{kCapture, {}};
  for (auto _ : state) {
    auto output = zor::driver::core::perception::validate_worker_parse_result(input, provenance, worker, 5);
    if (!output) state.SkipWithError("refused");
    benchmark::DoNotOptimize(output);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ValidateWorkerForm)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
