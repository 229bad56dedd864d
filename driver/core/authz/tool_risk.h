#pragma once

// The risk of each tool name of the driver: its class in the reviewed
// table, whether an active enforcement adapter covers it, and whether its
// operations are sensitive. Read by the capability manifest's tool lists,
// the published tool list and call authorization.

#include <string_view>

#include "common/json.h"
#include "driver/core/authz/adapters.h"

namespace zor::driver::core::authz {

struct ToolRisk {
  RiskClass risk_class = RiskClass::unclassified;
  // "active" when an active adapter lists the tool; never "not_exposed".
  RiskEnforcement enforcement = RiskEnforcement::metadata_only;
  // True exactly for "r2" and "r3".
  bool operation_sensitive = false;

  friend bool operator==(const ToolRisk&, const ToolRisk&) = default;
};

// The name is compared byte for byte: no trimming, no case folding, no
// aliases. A name outside the table is "unclassified". The enforcement is
// "active" when an adapter whose state is active has an operation pattern
// equal to the name, or beginning with the name and "[" ("page" is covered
// by "page[action=get_text|query_dom]"); otherwise "metadata_only".
ToolRisk classify_tool_risk(std::string_view name);

// {"class":…,"enforcement":…,"operation_sensitive":…}, the published form.
Json tool_risk_json(const ToolRisk& risk);

}  // namespace zor::driver::core::authz
