#include "driver/core/authz/call_risk.h"

namespace zor::driver::core::authz {

// The record's call-risk rule, given the name-only risk; a name without a
// record has its name-only risk.
RiskClassification classify_call_risk(std::string_view tool_name, const Json& arguments) {
  const contract::ToolFacts* facts = contract::find_tool_facts(tool_name);
  const RiskClassification named = classify_tool_risk(tool_name);
  if (facts == nullptr) {
    return named;
  }
  return facts->call_risk.value(named, arguments.is_object() ? &arguments : nullptr);
}

}  // namespace zor::driver::core::authz
