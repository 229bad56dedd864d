// The Windows page backend's query_dom of "*" over a simulated browser
// document of N elements (buttons, links, edits and headers with Names and
// AutomationIds, ten to a group), the whole work as the blocking step runs
// it: the window opened, the document found, the subtree searched, every
// element's Name and control type read and its line written.
//
//   BM_QueryDomAll/N   N = 10,000 and 20,000
//
// Target: under 50 ms for 10,000 on one core; 20,000 at most 2.2 × 10,000.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/clock.h"
#include "driver/platform-windows/tools/page/windows_page_backend.h"
#include "platform/sim/desktop.h"

namespace {

using zor::platform::sim::SimDesktop;

std::string browser_fixture(int elements) {
  static const char* kTypes[] = {"Button", "Hyperlink", "Edit", "Header", "Text"};
  std::string groups;
  int made = 0;
  for (int group = 0; made < elements; ++group) {
    if (!groups.empty()) groups += ",";
    groups += R"({"control_type": "Group", "name": "Section )" + std::to_string(group) + R"(", "children": [)";
    ++made;
    for (int i = 0; i < 9 && made < elements; ++i, ++made) {
      if (i != 0) groups += ",";
      groups += R"({"control_type": ")" + std::string(kTypes[made % 5]) + R"(", "name": "Item )" +
                std::to_string(made) + R"(", "automation_id": "id)" + std::to_string(made) + R"("})";
    }
    groups += "]}";
  }
  return R"({"processes": [{"pid": 100, "image": "C:\\Apps\\Browser.exe", "threads": [200]}],
  "windows": [{"id": "page", "hwnd": "0xA00", "class": "Chrome_WidgetWin_1", "title": "Big - Browser", "pid": 100,
    "thread": 200, "rect": [0, 0, 800, 600],
    "uia": {"id": 1, "children": [{"control_type": "Document", "name": "Big", "patterns": ["Text"],
      "children": [)" + groups + "]}]}}]}";
}

void BM_QueryDomAll(benchmark::State& state) {
  zor::ManualClock clock;
  // The document itself is one of the N elements.
  auto desktop = SimDesktop::from_text(browser_fixture(static_cast<int>(state.range(0)) - 1), clock);
  if (!desktop) {
    state.SkipWithError(desktop.error().c_str());
    return;
  }
  const std::uint64_t window = (*desktop)->window("page").value;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = zor::driver::platform_windows::tools::page::run_element_query(**desktop, window, "*", {});
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return;
    }
    bytes = answer->size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_QueryDomAll)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
