// The cost of the contract document and of checking a large result.
//
//   contract_bench                         run the benchmarks
//   contract_bench --write-fixture <dir>   write window_state_schema.json and
//                                          window_state.json for the ajv run
//                                          (ajv_window_state.mjs)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <vector>

#include "bench/common/window_state_sample.h"
#include "driver/contract/catalog.h"
#include "driver/contract/jsonschema/validator.h"
#include "driver/contract/outputs/action_result.h"
#include "driver/contract/windows/rows.h"
#include "driver/contract/windows/window_state.h"

namespace zor::driver::contract {
namespace {

using zor::bench::window_state_sample;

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
  const Json instance = window_state_sample(5000);
  if (!compiled || !compiled->validate(instance)) {
    state.SkipWithError("the sample result does not pass the published schema");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(compiled->validate(instance));
  }
}
BENCHMARK(BM_ValidateWindowState5000Rows)->Unit(benchmark::kMillisecond);

// The same check on a document built once from the value (as ajv checks a
// value parsed once): the walk reads memory in order.
void BM_ValidateWindowState5000RowsDocument(benchmark::State& state) {
  const auto compiled = jsonschema::CompiledSchema::compile(*tool_output_schema("get_window_state"));
  const auto document = jsonschema::Document::of(window_state_sample(5000));
  if (!compiled || !document || !compiled->validate(*document)) {
    state.SkipWithError("the sample result does not pass the published schema");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(compiled->validate(*document));
  }
}
BENCHMARK(BM_ValidateWindowState5000RowsDocument)->Unit(benchmark::kMillisecond);

// What a document costs to make: copied from the tree, or read from the text
// (against reading the text into a tree).
void BM_DocumentOfWindowState5000Rows(benchmark::State& state) {
  const Json instance = window_state_sample(5000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(jsonschema::Document::of(instance));
  }
}
BENCHMARK(BM_DocumentOfWindowState5000Rows)->Unit(benchmark::kMillisecond);

void BM_ParseDocumentWindowState5000Rows(benchmark::State& state) {
  const std::string text = window_state_sample(5000).dump();
  for (auto _ : state) {
    benchmark::DoNotOptimize(jsonschema::Document::parse(text));
  }
}
BENCHMARK(BM_ParseDocumentWindowState5000Rows)->Unit(benchmark::kMillisecond);

void BM_ParseTreeWindowState5000Rows(benchmark::State& state) {
  const std::string text = window_state_sample(5000).dump();
  for (auto _ : state) {
    benchmark::DoNotOptimize(parse_json(text));
  }
}
BENCHMARK(BM_ParseTreeWindowState5000Rows)->Unit(benchmark::kMillisecond);

// The floor: visiting every member and element of the same tree once (keys
// and string values looked at), checking nothing.
std::size_t visit(const Json& v) {
  std::size_t n = 1;
  if (v.is_object()) {
    for (const auto& [key, member] : v.get_ref<const Json::object_t&>()) n += key.size() + visit(member);
  } else if (v.is_array()) {
    for (const auto& element : v.get_ref<const Json::array_t&>()) n += visit(element);
  } else if (v.is_string()) {
    n += v.get_ref<const std::string&>().size();
  }
  return n;
}

void BM_WalkWindowState5000Rows(benchmark::State& state) {
  const Json instance = window_state_sample(5000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(visit(instance));
  }
}
BENCHMARK(BM_WalkWindowState5000Rows)->Unit(benchmark::kMillisecond);

// The typed reader and the result rules, which every result passes too.
void BM_ReadWindowState5000Rows(benchmark::State& state) {
  const Json instance = window_state_sample(5000);
  if (!windows::validate_get_window_state_output(instance)) {
    state.SkipWithError("the sample result does not pass its validator");
    return;
  }
  for (auto _ : state) {
    // The validator reads the copy in place; the copy is made outside the
    // timing and released inside it, as when the validator took its value
    // over (the typed reading without the release is the next benchmark).
    state.PauseTiming();
    Json copy = instance;
    state.ResumeTiming();
    benchmark::DoNotOptimize(windows::validate_get_window_state_output(copy));
    copy = Json();
  }
}
BENCHMARK(BM_ReadWindowState5000Rows)->Unit(benchmark::kMillisecond);

// The typed reading alone: the records read from the value (which stays
// with its owner), the result rules, the records dropped.
void BM_ReadWindowState5000RowsInPlace(benchmark::State& state) {
  const Json instance = window_state_sample(5000);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        verdict_of(windows::read_window_state_output(instance), windows::check_window_state_output));
  }
}
BENCHMARK(BM_ReadWindowState5000RowsInPlace)->Unit(benchmark::kMillisecond);

// The result validator as the driver calls it: the same rules checked with
// no record built, on the value where it is.
void BM_CheckWindowState5000Rows(benchmark::State& state) {
  const Json instance = window_state_sample(5000);
  if (!windows::validate_get_window_state_output(instance)) {
    state.SkipWithError("the sample result does not pass its validator");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(windows::validate_get_window_state_output(instance));
  }
}
BENCHMARK(BM_CheckWindowState5000Rows)->Unit(benchmark::kMillisecond);

// What taking the value over adds: releasing a 5,000-row tree.
void BM_ReleaseWindowState5000Rows(benchmark::State& state) {
  const Json instance = window_state_sample(5000);
  for (auto _ : state) {
    state.PauseTiming();
    Json copy = instance;
    state.ResumeTiming();
    copy = Json();
  }
}
BENCHMARK(BM_ReleaseWindowState5000Rows)->Unit(benchmark::kMillisecond);

// A small action result as `click` reports it: the common case of every
// action tool.
Json action_result() {
  return {{"effect", "confirmed"},
          {"route", "accessibility"},
          {"delivery", {{"mode", "background"}, {"delivered_count", 1}}},
          {"evidence", Json::array({{{"kind", "value_readback"}, {"detail", "Save"}},
                                    {{"kind", "window_change"}, {"detail", "title changed"}}})},
          {"summary", "Clicked the Save button"},
          {"hint", "Read the window state again to see the dialog."}};
}

void BM_ValidateActionResult(benchmark::State& state) {
  const auto compiled = jsonschema::CompiledSchema::compile(*tool_output_schema("click"));
  const Json instance = action_result();
  if (!compiled || !compiled->validate(instance)) {
    state.SkipWithError("the sample result does not pass the published schema");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(compiled->validate(instance));
  }
}
BENCHMARK(BM_ValidateActionResult)->Unit(benchmark::kMicrosecond);

void BM_ValidateActionResultDocument(benchmark::State& state) {
  const auto compiled = jsonschema::CompiledSchema::compile(*tool_output_schema("click"));
  const auto document = jsonschema::Document::of(action_result());
  if (!compiled || !document || !compiled->validate(*document)) {
    state.SkipWithError("the sample result does not pass the published schema");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(compiled->validate(*document));
  }
}
BENCHMARK(BM_ValidateActionResultDocument)->Unit(benchmark::kMicrosecond);

// The action tools' result validator on the same value (read in place; the
// copies are made and released outside the timing).
void BM_ReadActionResult(benchmark::State& state) {
  const auto* entry = find_contract_entry("click");
  const Json instance = action_result();
  if (!entry || !entry->output_validator || !entry->output_validator(instance)) {
    state.SkipWithError("the sample result does not pass its validator");
    return;
  }
  // Pausing the timer costs more than one such call: copies are made in
  // batches outside the timed part; `per_call` is the time of one call.
  constexpr std::size_t kBatch = 256;
  std::vector<Json> copies;
  for (auto _ : state) {
    copies.assign(kBatch, instance);
    const auto start = std::chrono::steady_clock::now();
    for (Json& copy : copies) {
      benchmark::DoNotOptimize(entry->output_validator(copy));
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
  }
  // The time of one call (an iteration is a batch).
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(kBatch),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadActionResult)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The action result read into its records and checked by the rules, against
// the validator that checks it without records (both on the value in place).
void BM_ReadActionResultInPlace(benchmark::State& state) {
  const Json instance = action_result();
  for (auto _ : state) {
    benchmark::DoNotOptimize(verdict_of(outputs::read_action_result(instance), outputs::validate_action_result));
  }
}
BENCHMARK(BM_ReadActionResultInPlace)->Unit(benchmark::kMicrosecond);

void BM_CheckActionResult(benchmark::State& state) {
  const Json instance = action_result();
  if (!outputs::deserialize_action_result(instance)) {
    state.SkipWithError("the sample result does not pass its validator");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(outputs::deserialize_action_result(instance));
  }
}
BENCHMARK(BM_CheckActionResult)->Unit(benchmark::kMicrosecond);

int write_fixture(const char* dir) {
  std::ofstream(std::string(dir) + "/window_state_schema.json") << tool_output_schema("get_window_state")->dump();
  std::ofstream(std::string(dir) + "/window_state.json") << window_state_sample(5000).dump();
  std::ofstream(std::string(dir) + "/action_result_schema.json") << tool_output_schema("click")->dump();
  std::ofstream(std::string(dir) + "/action_result.json") << action_result().dump();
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
