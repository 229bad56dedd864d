// One background press_key call through the tool object on the simulated
// desktop: the key read, the pid's window given, the dropping-surface
// check, the job on its blocking step (the integrity check, the focused
// child found, the key's messages posted). The desktop runs on a manual
// clock, so the fixed 4 ms pause between key-down and key-up costs nothing.
//
//   BM_PressKeyBackground   {"pid":100,"window_id":2576,"key":"a"}

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/common/timed_calls.h"
#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/tools/press_key/press_key_tool.h"
#include "platform/sim/desktop.h"

namespace {

using zor::Json;
namespace sim = zor::platform::sim;
namespace press_key = zor::driver::platform_windows::tools::press_key;

constexpr const char* kDesktop = R"json({
  "processes": [{"pid": 100, "image": "C:\\Apps\\Editor.exe", "threads": [110, 120]}],
  "windows": [{"id": "editor", "hwnd": "0xA10", "class": "Editor", "title": "Notes", "pid": 100, "thread": 110,
               "focus": "edit",
               "children": [{"id": "edit", "hwnd": "0xA30", "class": "Edit", "thread": 120}]}]
})json";

void BM_PressKeyBackground(benchmark::State& state) {
  zor::ManualClock clock;
  auto loaded = sim::SimDesktop::from_json(Json::parse(kDesktop), clock);
  if (!loaded) {
    std::fprintf(stderr, "fixture: %s\n", loaded.error().c_str());
    std::abort();
  }
  std::unique_ptr<sim::SimDesktop> desktop = std::move(*loaded);
  press_key::PressKeyEnv env;
  env.platform = desktop.get();
  const press_key::PressKeyTool tool(env);
  const Json arguments = Json::parse(R"({"pid":100,"window_id":2576,"key":"a"})");
  const zor::driver::core::tool::CallContext context;
  zor::bench::timed_calls(state, [&] {
    auto result = tool.call(context, arguments);
    if (result.is_error.value_or(false)) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(result);
  });
}
BENCHMARK(BM_PressKeyBackground);

}  // namespace
