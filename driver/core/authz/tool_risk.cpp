#include "driver/core/authz/tool_risk.h"

#include <string>

namespace zor::driver::core::authz {
namespace {

// Whether an operation pattern of the adapter table names the tool: the
// tool itself, or the tool with an argument qualifier in square brackets.
bool pattern_names(std::string_view pattern, std::string_view name) {
  return pattern.starts_with(name) && (pattern.size() == name.size() || pattern[name.size()] == '[');
}

bool actively_enforced(std::string_view name) {
  for (const EnforcementAdapter& adapter : enforcement_adapters()) {
    if (adapter.state != RiskEnforcement::active) {
      continue;
    }
    for (const std::string_view pattern : adapter.operations) {
      if (pattern_names(pattern, name)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

ToolRisk classify_tool_risk(std::string_view name) {
  ToolRisk risk;
  risk.risk_class = contract::tool_fact(name, &contract::ToolFacts::risk_class, RiskClass::unclassified);
  risk.operation_sensitive = risk.risk_class == RiskClass::r2 || risk.risk_class == RiskClass::r3;
  risk.enforcement = actively_enforced(name) ? RiskEnforcement::active : RiskEnforcement::metadata_only;
  return risk;
}

Json tool_risk_json(const ToolRisk& risk) {
  Json out = Json::object();
  out["class"] = std::string(risk_class_text(risk.risk_class));
  out["enforcement"] = std::string(risk_enforcement_text(risk.enforcement));
  out["operation_sensitive"] = risk.operation_sensitive;
  return out;
}

}  // namespace zor::driver::core::authz
