#pragma once

// The one-line description of a user-interface element record that step
// results and messages use to name the element a step found or acted on:
// `[3] button "Save" disabled`.

#include <string>

#include "common/json.h"

namespace zor::driver::core::tool {

// Reads `role`, `element_index`, `label`, `value`, `enabled` and `selected`
// when each has its expected JSON kind (an index must be a non-negative
// integer; 3.0 is not one); anything else is as if absent. Never fails.
std::string describe_element(const Json& element);

}  // namespace zor::driver::core::tool
