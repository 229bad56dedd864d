#pragma once

// The argument schemas of the desktop observation tools: `get_desktop_state`,
// `get_screen_size` and `get_cursor_position`.

#include "common/json.h"

namespace zor::driver::contract::inputs {

// {"type":"integer","minimum":0}
Json nonnegative_integer_schema();

// Argument schemas as generated: closed objects, nothing required.
Json get_desktop_state_input_json_schema();
Json get_screen_size_input_json_schema();
Json get_cursor_position_input_json_schema();

}  // namespace zor::driver::contract::inputs
