// The two row filters of a window read at sizes a tenth, one and ten times
// the stated one, so that the time per row shows whether either grows faster
// than the input:
//  * keep_elements_listed_in_tree: N element rows against an N-line tree
//    text that lists every other row (the other lines are rows without an
//    index or with a number that is no index);
//  * serialize_window_observations: N observation records against the
//    two-term query "save|cancel", two records in ten thousand matching (one
//    by its label, one by its value), so the filter runs over every record
//    and the cap never stops it early.
// The rows a call takes over are copied outside the timed part.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "common/json.h"
#include "driver/core/steps/observation_rows.h"

namespace {

using zor::Json;
using zor::driver::contract::windows::ElementFrame;
using zor::driver::contract::windows::WindowObservation;
namespace steps = zor::driver::core::steps;

std::vector<Json> element_rows(std::size_t count) {
  std::vector<Json> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Json row = Json::object();
    row["element_index"] = i;
    row["element_token"] = "s0000002a:" + std::to_string(i);
    row["role"] = i % 3 == 0 ? "Button" : "Text";
    row["label"] = "Item " + std::to_string(i);
    row["depth"] = i % 12;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string tree_text(std::size_t lines, bool list_all) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text.append(2 * (i % 12), ' ');
    switch (list_all ? 0 : i % 4) {
      case 0:
      case 2:
        text += "- [" + std::to_string(i) + "] Button \"Item " + std::to_string(i) + "\" id=item" +
                std::to_string(i) + "\n";
        break;
      case 1:
        text += "- Text \"Item " + std::to_string(i) + "\"\n";
        break;
      default:
        text += "- [x" + std::to_string(i) + "] Group\n";
        break;
    }
  }
  return text;
}

std::vector<WindowObservation> observation_records(std::size_t count) {
  std::vector<WindowObservation> records(count);
  for (std::size_t i = 0; i < count; ++i) {
    WindowObservation& record = records[i];
    record.role = i % 2 == 0 ? "Static Text" : "Image";
    record.depth = static_cast<std::uint32_t>(i % 12);
    record.label = i % 10000 == 7 ? "Save draft " + std::to_string(i) : "Paragraph " + std::to_string(i);
    if (i % 2 == 0) record.value = i % 10000 == 5000 ? "Press Cancel" : "Value of row " + std::to_string(i);
    record.frame = ElementFrame{static_cast<double>(i % 1920), static_cast<double>(i % 1080), 120, 18};
    record.parent_index = i / 4;
  }
  return records;
}

void BM_KeepElementsListedInTree(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<Json> rows = element_rows(count);
  const bool list_all = state.range(1) != 0;
  const std::string tree = tree_text(count, list_all);
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Json> taken = rows;
    state.ResumeTiming();
    std::vector<Json> out = steps::keep_elements_listed_in_tree(std::move(taken), true, tree);
    kept = out.size();
    benchmark::DoNotOptimize(out);
    state.PauseTiming();
    out = {};  // released outside the timed part, like the copy
    state.ResumeTiming();
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(count),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_KeepElementsListedInTree)
    ->ArgsProduct({{1'000, 10'000, 100'000}, {0, 1}})
    ->ArgNames({"rows", "all_listed"})
    ->Unit(benchmark::kMicrosecond);

void BM_SerializeWindowObservations(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::vector<WindowObservation> records = observation_records(count);
  std::size_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<WindowObservation> taken = records;
    Json output = Json::object();
    state.ResumeTiming();
    steps::serialize_window_observations(output, std::move(taken), "save|cancel");
    written = output["observations"].size();
    benchmark::DoNotOptimize(output);
  }
  state.counters["rows"] = static_cast<double>(written);
  state.counters["ns_per_record"] = benchmark::Counter(static_cast<double>(count),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SerializeWindowObservations)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
