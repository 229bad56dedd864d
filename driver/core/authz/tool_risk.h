#pragma once

// The risk of each tool name of the driver: its class (the tool record's
// `risk_class`), whether an active enforcement adapter covers it, and
// whether its operations are sensitive. Read by the capability manifest's
// tool lists, the published tool list and call authorization.

#include <string_view>

#include "common/json.h"
#include "driver/core/authz/adapters.h"

namespace zor::driver::core::authz {

// The class, the enforcement ("active" when an active adapter lists the
// tool; never "not_exposed") and whether the operation is sensitive (true
// exactly for "r2" and "r3").
using ToolRisk = contract::ToolRisk;

// The name is compared byte for byte: no trimming, no case folding, no
// aliases. The class is the tool record's; a name without a record is
// "unclassified". The enforcement is "active" when an adapter whose state
// is active has an operation pattern (the records' adapter operations)
// equal to the name, or beginning with the name and "[" ("page" is covered
// by "page[action=get_text|query_dom]"); otherwise "metadata_only".
ToolRisk classify_tool_risk(std::string_view name);

// {"class":…,"enforcement":…,"operation_sensitive":…}, the published form.
Json tool_risk_json(const ToolRisk& risk);

}  // namespace zor::driver::core::authz
