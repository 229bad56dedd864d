#pragma once

// The risk of one concrete call. The name-only risk of a tool
// (`classify_tool_risk`) is what the tool list publishes; a call can be
// riskier or safer than its name says depending on a few arguments: the
// action of `page` and `browser_dialog`, the profile strategy of
// `browser_prepare`, the file inputs of `clipboard_write`, the screenshot
// file of the state tools and the `confirm` switch of the installers. The
// authorization check refuses a call whose class comes out "unclassified".
//
// The published names of the fields are those of the risk vocabulary
// (`risk_class_text`, `risk_enforcement_text`); `tool_risk_json` writes the
// published object.

#include <string_view>

#include "common/json.h"
#include "driver/core/authz/tool_risk.h"

namespace zor::driver::core::authz {

// A call's classification has the same three fields as a tool's: its class,
// how it is enforced and whether the operation is sensitive. "not_exposed"
// and "r4" belong to the vocabulary but no classifier produces them.
using RiskClassification = ToolRisk;

// `tool_name` is the canonical name (aliases already resolved). Arguments
// that are not an object read as if every member were absent. Conditions
// hold only for the exact JSON type and value they name: the string "true"
// is not true, a `strategy` that is a plain string has no "kind". Pure;
// never fails.
RiskClassification classify_call_risk(std::string_view tool_name, const Json& arguments);

}  // namespace zor::driver::core::authz
