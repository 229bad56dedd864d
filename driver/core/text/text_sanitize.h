#pragma once

// Removal of tool-call markup that leaked onto the end of a text to type.

#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::core::text {

// Cuts unpaired closing tags of tool-call markup (and the white space around
// them) off the end of `text`; "literal": true in `arguments` switches it
// off. Gives the text unchanged when nothing is cut.
std::string neutralize_tool_call_markup(std::string_view text, const Json& arguments);

}  // namespace zor::driver::core::text
