#include "driver/platform-windows/state/registration_table.h"

namespace zor::driver::platform_windows::state {
namespace {

using enum ToolHolds;

constexpr std::array<RegistrationRow, 49> kToolRegistrationRows{{
    {1, "list_apps", nothing, false},
    {2, "list_windows", nothing, false},
    {3, "get_window_state", driver_state, false},
    {4, "verify_state", verification_backend, false},
    {5, "launch_app", nothing, false},
    {6, "kill_app", nothing, false},
    {7, "bring_to_front", nothing, true},
    {8, "set_window_frame", nothing, false},
    {9, "invoke_menu", nothing, false},
    {10, "debug_window_info", nothing, false},
    {11, "click", driver_state, true},
    {12, "double_click", driver_state, true},
    {13, "right_click", driver_state, true},
    {14, "drag", driver_state, true},
    {15, "type_text", driver_state, true},
    {16, "press_key", driver_state, true},
    {17, "hotkey", driver_state, true},
    {18, "set_value", driver_state, true},
    {19, "scroll", driver_state, true},
    {20, "clipboard_read", clipboard_backend, false},
    {21, "clipboard_write", clipboard_backend, false},
    {22, "get_screen_size", nothing, false},
    {23, "get_desktop_state", driver_state, false},
    {24, "get_cursor_position", nothing, false},
    {25, "move_cursor", driver_state, false},
    {26, "set_agent_cursor_enabled", driver_state, false},
    {27, "set_agent_cursor_motion", nothing, false},
    {28, "get_agent_cursor_state", driver_state, false},
    {29, "set_agent_cursor_theme", driver_state, false},
    {30, "set_agent_cursor_badge", nothing, false},
    {31, "check_permissions", nothing, false},
    {32, "health_report", health_provider, false},
    {33, "get_config", driver_state, false},
    {34, "set_config", driver_state, false},
    {35, "get_accessibility_tree", nothing, false},
    {36, "zoom", driver_state, false},
    {37, "page", page_backend, false},
    {38, "start_recording", recorder, false},
    {39, "stop_recording", recorder, false},
    {40, "get_recording_state", recorder, false},
    {41, "replay_trajectory", shared_cell, false},
    {42, "install_ffmpeg", nothing, false},
    {43, "start_session", nothing, false},
    {44, "get_session", nothing, false},
    {45, "list_sessions", nothing, false},
    {46, "end_session", nothing, false},
    {47, "get_guide", nothing, false},
    {48, "run_steps", shared_cell, false},
    {49, "run_script", shared_cell, false},
}};

}  // namespace

std::string_view tool_holds_name(ToolHolds holds) {
  switch (holds) {
    case nothing:
      return "nothing";
    case driver_state:
      return "driver_state";
    case verification_backend:
      return "verification_backend";
    case clipboard_backend:
      return "clipboard_backend";
    case health_provider:
      return "health_provider";
    case page_backend:
      return "page_backend";
    case recorder:
      return "recorder";
    case shared_cell:
      return "shared_cell";
  }
  return "nothing";
}

std::span<const RegistrationRow> tool_registration_table() { return kToolRegistrationRows; }

}  // namespace zor::driver::platform_windows::state
