#pragma once

// The protected classes of authority a call needs: an ordered list of rows
// of the enforcement adapter registry. The adapter ids double as the
// consent classes and operation names of every later step (process-control
// fingerprints, the unbounded-script mode gate, operator consent, exact
// confirmations, file-transfer confirmation), which test the list by exact
// id. An empty list means the call needs nothing beyond the permission
// policy and its session.
//
// The classes come from the tool record's authorization rules (a class and
// its condition on a few arguments), listed in one fixed rule order, never
// from the registry's published `operations` column: that
// column describes adapters for hosts and differs from what calls are
// assigned (`parse_visual_regions` gets no adapter, no call gets
// "os_permission_prompt", and `clipboard_write` with a file or image path
// also gets "file_transfer_and_output").

#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/core/authz/adapters.h"

namespace zor::driver::core::authz {

// Rows of the registry, in rule order, at most one per row.
using AuthorizationClasses = std::vector<const EnforcementAdapter*>;

// `tool_name` is compared byte for byte; `run_steps` and `run_script` get
// nothing (their steps are classified as they run). Only an object's
// members are read, and a condition holds only for the exact JSON type and
// value it names ("/strategy/kind" is a `kind` string inside an object
// `strategy`; `confirm` must be the boolean true). Pure.
AuthorizationClasses classify_tool_authorization(std::string_view tool_name, const Json& arguments);

// Whether a row with exactly this id (byte equality, no trimming) is listed.
bool has_enforcement_adapter(const AuthorizationClasses& classes, std::string_view id);

// The registry row with this id. A missing row is a fault in the driver's
// own constant data: the process stops with a message naming the id.
const EnforcementAdapter& require_enforcement_adapter(std::string_view id);

}  // namespace zor::driver::core::authz
