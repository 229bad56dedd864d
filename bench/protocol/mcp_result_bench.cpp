// The MCP shaping of a tool result against the checks it runs: a window
// state of 5,000 element rows shaped as get_window_state's result, beside our
// schema check plus the contract's typed check of the same value; and a small
// click result. A result that passes comes back unchanged, so each iteration
// moves it in and takes it back out: nothing is copied or serialised.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "bench/common/timed_calls.h"
#include "bench/common/window_state_sample.h"
#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/jsonschema/validator.h"
#include "driver/core/protocol/mcp_result.h"

namespace {

using zor::Json;
namespace contract = zor::driver::contract;
namespace protocol = zor::driver::core::protocol;

Json window_state_result(std::size_t rows) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = "Window state";
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  result["structuredContent"] = zor::bench::window_state_sample(rows);
  return result;
}

Json click_result() {
  return Json::parse(
      R"j({"content":[{"type":"text","text":"Clicked at (700, 500)"}],"structuredContent":{"effect":"unverifiable",)j"
      R"j("route":"global_input","delivery":{"mode":"foreground","delivered_count":1},"summary":"Clicked at (700, 500)"}})j");
}

// Shapes `tool`'s result over and over; stops with an error if it does not
// pass unchanged.
void shape(benchmark::State& state, const char* tool, Json result) {
  const std::string before = zor::compact(result);
  result = protocol::mcp_tool_call_result(tool, std::move(result));  // compiles the schema
  if (zor::compact(result) != before) {
    state.SkipWithError(("the result did not pass: " + zor::compact(result).substr(0, 300)).c_str());
    return;
  }
  zor::bench::timed_calls(state, [&] {
    result = protocol::mcp_tool_call_result(tool, std::move(result));
    benchmark::DoNotOptimize(result);
  });
}

// The two checks alone, on the same value.
void checks(benchmark::State& state, const char* tool, const Json& result) {
  const auto schema = contract::jsonschema::CompiledSchema::compile(*contract::tool_output_schema(tool));
  const Json& structured = result["structuredContent"];
  zor::bench::timed_calls(state, [&] {
    bool valid = schema->is_valid(structured);
    valid = valid && contract::validate_tool_structured_output(tool, structured).outcome !=
                         contract::StructuredOutputCheck::Outcome::invalid;
    benchmark::DoNotOptimize(valid);
  });
}

void BM_ShapeWindowState5000(benchmark::State& state) { shape(state, "get_window_state", window_state_result(5000)); }
void BM_ChecksWindowState5000(benchmark::State& state) {
  checks(state, "get_window_state", window_state_result(5000));
}
void BM_ShapeClick(benchmark::State& state) { shape(state, "click", click_result()); }
void BM_ChecksClick(benchmark::State& state) { checks(state, "click", click_result()); }

BENCHMARK(BM_ShapeWindowState5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChecksWindowState5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShapeClick);
BENCHMARK(BM_ChecksClick);

}  // namespace
