// The cost of the contract document and of checking a large result.
//
//   contract_bench                         run the benchmarks
//   contract_bench --write-fixture <dir>   write window_state_schema.json and
//                                          window_state.json for the ajv run
//                                          (ajv_window_state.mjs)
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>

#include "driver/contract/catalog.h"
#include "driver/contract/jsonschema/validator.h"
#include "driver/contract/windows/rows.h"
#include "driver/contract/windows/window_state.h"

namespace zor::driver::contract {
namespace {

// A window state as the tool writes it, with `rows` element rows.
Json window_state(std::size_t rows) {
  Json elements = Json::array();
  for (std::size_t i = 0; i < rows; ++i) {
    windows::WindowElement element;
    element.element_index = i;
    element.role = i % 3 == 0 ? "button" : "text";
    element.depth = static_cast<std::uint32_t>(i % 12);
    char token[32];
    std::snprintf(token, sizeof token, "s0000002a:%zu", i);
    element.element_token = token;
    element.label = "Label " + std::to_string(i);
    element.value = i % 2 == 0 ? std::optional<std::string>("value") : std::nullopt;
    element.enabled = true;
    element.selected = false;
    element.actions = std::vector<std::string>{"invoke", "focus"};
    element.parent_index = i == 0 ? std::optional<std::uint64_t>() : std::optional<std::uint64_t>((i - 1) / 4);
    element.frame = windows::ElementFrame{double(i % 1000), double(i / 1000) * 20.5, 120, 24};
    elements.push_back(windows::to_json(element));
  }
  Json out = Json::object();
  out["pid"] = 4242;
  out["window_id"] = 132456;
  out["snapshot_id"] = "s0000002a";
  out["app_name"] = "Notepad";
  out["window_title"] = "Untitled - Notepad";
  out["elements"] = std::move(elements);
  out["element_count"] = rows;
  out["total_element_count"] = rows;
  out["returned_element_count"] = rows;
  out["truncated"] = false;
  out["tree_format"] = "elements";
  return out;
}

void BM_BuildContract(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(build_contract());
  }
}
BENCHMARK(BM_BuildContract)->Unit(benchmark::kMillisecond);

void BM_ToolOutputSchemaForEveryTool(benchmark::State& state) {
  const auto& tools = contract_catalog().tools;
  for (auto _ : state) {
    for (const auto& entry : tools) {
      benchmark::DoNotOptimize(tool_output_schema(entry.name));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(tools.size()));
}
BENCHMARK(BM_ToolOutputSchemaForEveryTool)->Unit(benchmark::kMicrosecond);

void BM_ValidateWindowState5000Rows(benchmark::State& state) {
  const auto compiled = jsonschema::CompiledSchema::compile(*tool_output_schema("get_window_state"));
  const Json instance = window_state(5000);
  if (!compiled || !compiled->validate(instance)) {
    state.SkipWithError("the sample result does not pass the published schema");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(compiled->validate(instance));
  }
}
BENCHMARK(BM_ValidateWindowState5000Rows)->Unit(benchmark::kMillisecond);

// The typed reader and the result rules, which every result passes too.
void BM_ReadWindowState5000Rows(benchmark::State& state) {
  const Json instance = window_state(5000);
  if (!windows::validate_get_window_state_output(instance)) {
    state.SkipWithError("the sample result does not pass its validator");
    return;
  }
  for (auto _ : state) {
    // The validator takes the result over, as the pipeline hands it; the copy
    // is not part of the cost.
    state.PauseTiming();
    Json copy = instance;
    state.ResumeTiming();
    benchmark::DoNotOptimize(windows::validate_get_window_state_output(std::move(copy)));
  }
}
BENCHMARK(BM_ReadWindowState5000Rows)->Unit(benchmark::kMillisecond);

int write_fixture(const char* dir) {
  std::ofstream(std::string(dir) + "/window_state_schema.json") << tool_output_schema("get_window_state")->dump();
  std::ofstream(std::string(dir) + "/window_state.json") << window_state(5000).dump();
  return 0;
}

}  // namespace
}  // namespace zor::driver::contract

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-fixture") == 0) {
    return zor::driver::contract::write_fixture(argv[2]);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
