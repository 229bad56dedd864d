#pragma once

// The argument schemas of the agent-cursor tools. Each names the cursor by
// the public label of the session that owns it (`session`, required).

#include "common/json.h"

namespace zor::driver::contract::inputs {

// Argument schemas as generated: closed objects.
Json set_agent_cursor_enabled_input_json_schema();
// `session` followed by the twelve members of the motion selection, at the
// same level.
Json set_agent_cursor_motion_input_json_schema();
Json set_agent_cursor_theme_input_json_schema();
Json set_agent_cursor_badge_input_json_schema();
Json get_agent_cursor_state_input_json_schema();

}  // namespace zor::driver::contract::inputs
