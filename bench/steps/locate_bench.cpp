// Matching one locator against a 5,000-row window read, with no nested
// call: the rows of `window_state_sample` (every third a button, labels
// "Label N", visible frames) and a 5,000-line tree text.
//
//   BM_ScriptedReadCopy   the read handed back by value and taken into a
//                         `WindowRead`, what a scripted read costs at least
//   BM_LocateFound        button "Label 4998": one exact match, near the end
//   BM_LocateAmbiguous    button "label": 1,667 word-start matches, the
//                         "ambiguous" message listing five
//   BM_LocateNotFound     button "Missing 4998": no match, the display-only
//                         walk of the tree text and the nearest-elements note
//                         over every row
//   BM_CheckTextLine      a check with only a text, found on the last line

#include <benchmark/benchmark.h>

#include <string>

#include "bench/common/window_state_sample.h"
#include "driver/core/steps/locate/checks.h"
#include "driver/core/steps/locate/locate.h"

namespace {

using zor::Json;
namespace locate = zor::driver::core::steps::locate;

constexpr std::size_t kRows = 5000;

std::string tree_text() {
  std::string out = "# Untitled - Notepad\n";
  for (std::size_t i = 0; i < kRows; ++i) {
    out += "  - [" + std::to_string(i) + "] " + (i % 3 == 0 ? "button" : "text") + " Label " + std::to_string(i) + "\n";
  }
  return out + "- statictext Status: ready\n";
}

Json scripted_content() {
  Json content = zor::bench::window_state_sample(kRows);
  content["tree_markdown"] = tree_text();
  return content;
}

locate::WindowRead take_read(Json content) {
  locate::WindowRead read;
  read.window = locate::SearchWindow{"Notepad", "Untitled - Notepad", 4242, 132456, true};
  read.elements = std::move(content["elements"].get_ref<Json::array_t&>());
  read.markdown = std::move(content["tree_markdown"].get_ref<std::string&>());
  return read;
}

void BM_ScriptedReadCopy(benchmark::State& state) {
  const Json content = scripted_content();
  for (auto _ : state) {
    locate::WindowRead read = take_read(content);
    benchmark::DoNotOptimize(read.elements.data());
  }
}

void run_locate(benchmark::State& state, const char* role, const char* name, const char* code) {
  const locate::WindowRead read = take_read(scripted_content());
  locate::ElementLocator locator;
  locator.role = role;
  locator.name = name;
  for (auto _ : state) {
    auto found = locate::locate_in_window_read(read, locator, "click");
    if (found.has_value() != (code == nullptr) || (!found && found.error().code != code)) {
      state.SkipWithError("unexpected outcome");
      break;
    }
    benchmark::DoNotOptimize(found);
  }
}

void BM_LocateFound(benchmark::State& state) { run_locate(state, "button", "Label 4998", nullptr); }
void BM_LocateAmbiguous(benchmark::State& state) { run_locate(state, "button", "label", "ambiguous"); }
void BM_LocateNotFound(benchmark::State& state) { run_locate(state, "button", "Missing 4998", "not_found"); }

void BM_CheckTextLine(benchmark::State& state) {
  const locate::WindowRead read = take_read(scripted_content());
  locate::ElementQuery query;
  query.locator.text = "status: ready";
  for (auto _ : state) {
    auto judged = locate::judge_window_read(read, query);
    if (!judged) {
      state.SkipWithError(judged.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(judged);
  }
}

BENCHMARK(BM_ScriptedReadCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateFound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateAmbiguous)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LocateNotFound)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckTextLine)->Unit(benchmark::kMillisecond);

}  // namespace
