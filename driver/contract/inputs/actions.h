#pragma once

// Argument schemas of the pointer, window and keyboard action tools, as the
// generator writes their records (before publication), and the property
// texts several of them share. `click` has its own in fields.h.

#include <string_view>

#include "common/json.h"

namespace zor::driver::contract::inputs {

// The `target` of the tools that take an optional ActionTarget.
inline constexpr std::string_view kTargetText =
    "Preferred per-call target: an exact window (`kind=\"window\"`, `pid`, `window_id`) or the\n"
    "primary desktop (`kind=\"desktop\"`, `display_id=\"primary\"`).";
// The `scope` that survives from the flat desktop form.
inline constexpr std::string_view kScopeText = "Deprecated flat desktop target retained for wire compatibility.";
// The public session label.
inline constexpr std::string_view kSessionText =
    "For multi-call work, prefer a short public session label and repeat it on every call that\naccepts it.";

Json move_cursor_input_json_schema();       // MoveCursorInput
Json set_window_frame_input_json_schema();  // SetWindowFrameInput
Json invoke_menu_input_json_schema();       // InvokeMenuInput
Json drag_input_json_schema();              // DragInput
Json scroll_input_json_schema();            // ScrollInput
Json type_text_input_json_schema();         // TypeTextInput
Json press_key_input_json_schema();         // PressKeyInput
Json hotkey_input_json_schema();            // HotkeyInput

}  // namespace zor::driver::contract::inputs
