// Writes the public action results the driver core projects from action
// records, for the ajv peer test:
// {"schemas": {"<tool>": <published output schema>, ...},
//  "results": [{"label", "tool", "structured", "valid"}, ...]}
// Every successful case of the projection table is expected valid; a few
// broken results are expected invalid, so a peer that accepts everything
// fails.
#include <cstdio>
#include <cstdlib>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/core/tool/action_record.h"
#include "driver/core/tool/tests/action_result_cases.h"

int main() {
  using namespace zor::driver;
  using zor::Json;
  Json schemas = Json::object();
  Json results = Json::array();
  const auto add = [&](const std::string& label, const std::string& tool, Json structured, bool valid) {
    if (!schemas.contains(tool)) {
      auto schema = contract::tool_output_schema(tool);
      if (!schema) {
        std::fprintf(stderr, "no output schema for %s\n", tool.c_str());
        std::exit(1);
      }
      schemas[tool] = std::move(*schema);
    }
    results.push_back(Json{{"label", label}, {"tool", tool}, {"structured", std::move(structured)}, {"valid", valid}});
  };

  for (auto& c : core::tool::action_cases::action_result_summary_cases()) {
    if (!c.failure.empty()) {
      continue;
    }
    if (!core::tool::action_result_summary_text(c.result) || !c.result.structured_content) {
      std::fprintf(stderr, "projection failed for %s\n", c.label.c_str());
      return 1;
    }
    add(c.label, c.tool, std::move(*c.result.structured_content), true);
  }
  add("control_unknown_effect", "click", Json{{"effect", "done"}, {"route", "dom"}}, false);
  add("control_public_kind", "type_text",
      Json{{"effect", "confirmed"}, {"route", "dom"}, {"evidence", Json::array({Json{{"kind", "accessibility_readback"}}})}},
      false);
  add("control_extra_member", "set_value", Json{{"effect", "unverifiable"}, {"route", "dom"}, {"transport", "linux_pty"}},
      false);

  Json out = Json::object();
  out["schemas"] = std::move(schemas);
  out["results"] = std::move(results);
  std::puts(zor::compact(out).c_str());
  return 0;
}
