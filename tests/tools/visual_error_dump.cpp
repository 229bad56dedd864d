// Prints {"schema": the published error-record schema of parse_visual_regions,
// "results": [{"label", "wire"}, ...]}: the error result of every fixed
// failure (one with a detail, one without), written as tools/call results,
// for the MCP SDK's schema and ajv to read.
#include <cstdio>
#include <string>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/contract/visual/parse.h"
#include "driver/core/perception/errors.h"

int main() {
  namespace perception = zor::driver::core::perception;
  zor::Json results = zor::Json::array();
  std::size_t index = 0;
  for (const auto& row : perception::fixed_failures()) {
    const auto failure = static_cast<perception::Failure>(index++);
    for (const bool detailed : {false, true}) {
      auto error = perception::perception_error(failure);
      if (detailed) error.detail = "os error 5";
      results.push_back({{"label", std::string(row.name) + (detailed ? "+detail" : "")},
                         {"wire", zor::driver::contract::tool_result_to_mcp_text(
                                      perception::visual_parse_error_result(error))}});
    }
  }
  const zor::Json out{{"schema", zor::driver::contract::visual::visual_parse_error_output_schema()},
                      {"results", std::move(results)}};
  std::fputs(zor::compact(out).c_str(), stdout);
  return 0;
}
