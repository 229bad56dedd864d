#include "driver/core/authz/tool_risk.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zor::driver::core::authz {
namespace {

// The reviewed table, written out again by class, and the names that come
// out "metadata_only" with the shipped adapter table.
const std::vector<std::string> kR0 = {
    "check_for_update", "get_agent_cursor_state", "get_config", "get_cursor_position", "get_guide",
    "get_recording_state", "get_screen_size", "get_session", "health_report", "list_sessions", "probe"};
const std::vector<std::string> kR1 = {
    "bring_to_front", "click", "clipboard_write", "double_click", "drag", "end_session", "hotkey", "invoke_menu",
    "launch_app", "mouse_button_down", "mouse_button_up", "mouse_drag", "move_cursor", "parallel_mouse_drag",
    "press_key", "right_click", "run_script", "run_steps", "scroll", "set_agent_cursor_badge",
    "set_agent_cursor_enabled", "set_agent_cursor_motion", "set_agent_cursor_theme", "set_value",
    "set_window_frame", "start_session", "type_text", "type_text_chars"};
const std::vector<std::string> kR2 = {
    "agent_display", "browser_click", "browser_motion_policy", "browser_navigate", "browser_pointer",
    "browser_prepare", "browser_select", "browser_type", "check_permissions", "clipboard_read",
    "debug_window_info", "get_accessibility_tree", "get_browser_state", "history_query", "history_status",
    "list_apps", "list_spaces", "list_tcp_shares", "list_windows", "parse_visual_regions", "set_config",
    "start_recording", "verify_state", "zoom"};
const std::vector<std::string> kR3 = {
    "browser_dialog", "browser_download", "browser_set_input_files", "create_space", "delete_space", "fork_space",
    "get_desktop_state", "get_window_state", "install_extension", "install_ffmpeg", "kill_app", "page",
    "replay_trajectory", "share_tcp_port", "space_bash", "start_space", "stop_recording", "stop_space",
    "stop_tcp_share"};
const std::set<std::string> kMetadataOnlyBeyondR0 = {
    "end_session", "launch_app", "run_script", "run_steps", "set_agent_cursor_badge", "set_agent_cursor_enabled",
    "set_agent_cursor_motion", "set_agent_cursor_theme", "start_session", "agent_display", "list_spaces",
    "list_tcp_shares", "create_space", "delete_space", "fork_space", "share_tcp_port", "space_bash",
    "start_space", "stop_space", "stop_tcp_share"};

TEST(ClassifyToolRisk, EveryNameOfTheTable) {
  struct Group {
    const std::vector<std::string>* names;
    RiskClass risk_class;
  };
  const Group groups[] = {{&kR0, RiskClass::r0}, {&kR1, RiskClass::r1}, {&kR2, RiskClass::r2}, {&kR3, RiskClass::r3}};
  std::size_t count = 0;
  for (const Group& group : groups) {
    for (const std::string& name : *group.names) {
      ++count;
      SCOPED_TRACE(name);
      const ToolRisk risk = classify_tool_risk(name);
      EXPECT_EQ(risk.risk_class, group.risk_class);
      EXPECT_EQ(risk.operation_sensitive, group.risk_class == RiskClass::r2 || group.risk_class == RiskClass::r3);
      const bool metadata_only = group.risk_class == RiskClass::r0 || kMetadataOnlyBeyondR0.contains(name);
      EXPECT_EQ(risk.enforcement, metadata_only ? RiskEnforcement::metadata_only : RiskEnforcement::active);
    }
  }
  EXPECT_EQ(count, 82u);
}

TEST(ClassifyToolRisk, NamesAreComparedByteForByte) {
  struct Case {
    std::string name;
    ToolRisk risk;
  };
  const Case cases[] = {
      // The tool-list alias does not apply here.
      {"type_text_chars", {RiskClass::r1, RiskEnforcement::active, false}},
      {"run_actions", {RiskClass::unclassified, RiskEnforcement::metadata_only, false}},
      {"get_guide", {RiskClass::r0, RiskEnforcement::metadata_only, false}},
      {"kill_app", {RiskClass::r3, RiskEnforcement::active, true}},
      {"list_tcp_shares", {RiskClass::r2, RiskEnforcement::metadata_only, true}},
      // Covered only through a qualified pattern ("page[action=…]",
      // "browser_prepare[profile.mode=isolated]").
      {"page", {RiskClass::r3, RiskEnforcement::active, true}},
      {"browser_prepare", {RiskClass::r2, RiskEnforcement::active, true}},
      {"check_permissions", {RiskClass::r2, RiskEnforcement::active, true}},
      // A pattern that merely begins with the name does not count.
      {"pag", {RiskClass::unclassified, RiskEnforcement::metadata_only, false}},
      {"browser", {RiskClass::unclassified, RiskEnforcement::metadata_only, false}},
      // Case, space and the empty name.
      {"Click", {RiskClass::unclassified, RiskEnforcement::metadata_only, false}},
      {" click", {RiskClass::unclassified, RiskEnforcement::metadata_only, false}},
      {"", {RiskClass::unclassified, RiskEnforcement::metadata_only, false}},
      // Patterns of adapters that are not exposed give nothing.
      {"microphone", {RiskClass::unclassified, RiskEnforcement::metadata_only, false}},
      {"generic_shell", {RiskClass::unclassified, RiskEnforcement::metadata_only, false}},
      // A qualified pattern is no tool name of its own.
      {"check_permissions[prompt=true]", {RiskClass::unclassified, RiskEnforcement::active, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(classify_tool_risk(c.name), c.risk);
  }
}

TEST(ClassifyToolRisk, PublishedForm) {
  EXPECT_EQ(tool_risk_json(classify_tool_risk("kill_app")).dump(),
            R"({"class":"r3","enforcement":"active","operation_sensitive":true})");
  EXPECT_EQ(tool_risk_json(classify_tool_risk("nope")).dump(),
            R"({"class":"unclassified","enforcement":"metadata_only","operation_sensitive":false})");
}

}  // namespace
}  // namespace zor::driver::core::authz
