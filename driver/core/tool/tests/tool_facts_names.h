#pragma once

// The names the tool-facts tests ask about.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zor::driver::core::test {

// Names no driver tool has, asked so that a lookup's answer for a stranger
// (another embedder's tool, a near miss, a prefix rule) stays as it was.
inline constexpr std::array<std::string_view, 8> kToolFactsProbeNames{
    "", "Zoom", "zoom ", "get_app_state", "browser_unknown", "browser_", "unknown_tool", "page[action=get_text]"};

// The driver's tool names.
inline std::vector<std::string> tool_facts_tool_names() {
  return {
    "agent_display",
    "bring_to_front",
    "browser_click",
    "browser_dialog",
    "browser_download",
    "browser_motion_policy",
    "browser_navigate",
    "browser_pointer",
    "browser_prepare",
    "browser_select",
    "browser_set_input_files",
    "browser_type",
    "check_for_update",
    "check_permissions",
    "click",
    "clipboard_read",
    "clipboard_write",
    "create_space",
    "debug_window_info",
    "delete_space",
    "double_click",
    "drag",
    "end_session",
    "fork_space",
    "get_accessibility_tree",
    "get_agent_cursor_state",
    "get_browser_state",
    "get_config",
    "get_cursor_position",
    "get_desktop_state",
    "get_guide",
    "get_recording_state",
    "get_screen_size",
    "get_session",
    "get_window_state",
    "health_report",
    "history_query",
    "history_status",
    "hotkey",
    "install_extension",
    "install_ffmpeg",
    "invoke_menu",
    "kill_app",
    "launch_app",
    "list_apps",
    "list_sessions",
    "list_spaces",
    "list_tcp_shares",
    "list_windows",
    "mouse_button_down",
    "mouse_button_up",
    "mouse_drag",
    "move_cursor",
    "page",
    "parallel_mouse_drag",
    "parse_visual_regions",
    "press_key",
    "probe",
    "replay_trajectory",
    "right_click",
    "run_script",
    "run_steps",
    "scroll",
    "set_agent_cursor_badge",
    "set_agent_cursor_enabled",
    "set_agent_cursor_motion",
    "set_agent_cursor_theme",
    "set_config",
    "set_value",
    "set_window_frame",
    "share_tcp_port",
    "space_bash",
    "start_recording",
    "start_session",
    "start_space",
    "stop_recording",
    "stop_space",
    "stop_tcp_share",
    "type_text",
    "type_text_chars",
    "verify_state",
    "zoom"};
}

}  // namespace zor::driver::core::test
