// Writes what the contract publishes, for the peer tests:
// {"schemas": {"<label>": <schema>, ...}, "tools_list": {"tools": [...]}}
// Labels: "<tool>.input", "<tool>.output" (as stored), "<tool>.published"
// (as clients are shown it), and "ActionResult".
#include <cstdio>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/contract/outputs/action_result.h"

int main() {
  using namespace zor::driver::contract;
  zor::Json schemas = zor::Json::object();
  schemas["ActionResult"] = outputs::action_result_json_schema();
  schemas["ActionResult.published"] = action_result_output_schema();
  for (const auto& entry : contract_catalog().tools) {
    schemas[entry.name + ".input"] = entry.input_schema;
    if (entry.output_schema) {
      schemas[entry.name + ".output"] = *entry.output_schema;
    }
    if (auto published = tool_output_schema(entry.name)) {
      schemas[entry.name + ".published"] = std::move(*published);
    }
  }
  zor::Json out = zor::Json::object();
  out["schemas"] = std::move(schemas);
  out["tools_list"] = contract_tools_list();
  std::puts(zor::compact(out).c_str());
  return 0;
}
