#include "driver/core/authz/tool_risk.h"

#include <algorithm>
#include <array>
#include <string>

namespace zor::driver::core::authz {
namespace {

struct ClassifiedTool {
  std::string_view name;
  RiskClass risk_class;
};

using R = RiskClass;

// The reviewed table, sorted by name as bytes (checked below) so a lookup is
// a binary search. No tool is "r4".
constexpr std::array kTools = std::to_array<ClassifiedTool>({
    {"agent_display", R::r2},
    {"bring_to_front", R::r1},
    {"browser_click", R::r2},
    {"browser_dialog", R::r3},
    {"browser_download", R::r3},
    {"browser_motion_policy", R::r2},
    {"browser_navigate", R::r2},
    {"browser_pointer", R::r2},
    {"browser_prepare", R::r2},
    {"browser_select", R::r2},
    {"browser_set_input_files", R::r3},
    {"browser_type", R::r2},
    {"check_for_update", R::r0},
    {"check_permissions", R::r2},
    {"click", R::r1},
    {"clipboard_read", R::r2},
    {"clipboard_write", R::r1},
    {"create_space", R::r3},
    {"debug_window_info", R::r2},
    {"delete_space", R::r3},
    {"double_click", R::r1},
    {"drag", R::r1},
    {"end_session", R::r1},
    {"fork_space", R::r3},
    {"get_accessibility_tree", R::r2},
    {"get_agent_cursor_state", R::r0},
    {"get_browser_state", R::r2},
    {"get_config", R::r0},
    {"get_cursor_position", R::r0},
    {"get_desktop_state", R::r3},
    {"get_guide", R::r0},
    {"get_recording_state", R::r0},
    {"get_screen_size", R::r0},
    {"get_session", R::r0},
    {"get_window_state", R::r3},
    {"health_report", R::r0},
    {"history_query", R::r2},
    {"history_status", R::r2},
    {"hotkey", R::r1},
    {"install_extension", R::r3},
    {"install_ffmpeg", R::r3},
    {"invoke_menu", R::r1},
    {"kill_app", R::r3},
    {"launch_app", R::r1},
    {"list_apps", R::r2},
    {"list_sessions", R::r0},
    {"list_spaces", R::r2},
    {"list_tcp_shares", R::r2},
    {"list_windows", R::r2},
    {"mouse_button_down", R::r1},
    {"mouse_button_up", R::r1},
    {"mouse_drag", R::r1},
    {"move_cursor", R::r1},
    {"page", R::r3},
    {"parallel_mouse_drag", R::r1},
    {"parse_visual_regions", R::r2},
    {"press_key", R::r1},
    {"probe", R::r0},
    {"replay_trajectory", R::r3},
    {"right_click", R::r1},
    {"run_script", R::r1},
    {"run_steps", R::r1},
    {"scroll", R::r1},
    {"set_agent_cursor_badge", R::r1},
    {"set_agent_cursor_enabled", R::r1},
    {"set_agent_cursor_motion", R::r1},
    {"set_agent_cursor_theme", R::r1},
    {"set_config", R::r2},
    {"set_value", R::r1},
    {"set_window_frame", R::r1},
    {"share_tcp_port", R::r3},
    {"space_bash", R::r3},
    {"start_recording", R::r2},
    {"start_session", R::r1},
    {"start_space", R::r3},
    {"stop_recording", R::r3},
    {"stop_space", R::r3},
    {"stop_tcp_share", R::r3},
    {"type_text", R::r1},
    {"type_text_chars", R::r1},
    {"verify_state", R::r2},
    {"zoom", R::r2},
});
static_assert(kTools.size() == 82);
static_assert(std::ranges::is_sorted(kTools, {}, &ClassifiedTool::name));
static_assert(std::ranges::adjacent_find(kTools, {}, &ClassifiedTool::name) == kTools.end());

RiskClass class_of(std::string_view name) {
  const auto found = std::ranges::lower_bound(kTools, name, {}, &ClassifiedTool::name);
  return found != kTools.end() && found->name == name ? found->risk_class : RiskClass::unclassified;
}

// Whether an operation pattern of the adapter table names the tool: the
// tool itself, or the tool with an argument qualifier in square brackets.
bool pattern_names(std::string_view pattern, std::string_view name) {
  return pattern.starts_with(name) && (pattern.size() == name.size() || pattern[name.size()] == '[');
}

bool actively_enforced(std::string_view name) {
  for (const EnforcementAdapter& adapter : enforcement_adapters()) {
    if (adapter.state != RiskEnforcement::active) {
      continue;
    }
    for (const std::string_view pattern : adapter.operations) {
      if (pattern_names(pattern, name)) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

ToolRisk classify_tool_risk(std::string_view name) {
  ToolRisk risk;
  risk.risk_class = class_of(name);
  risk.operation_sensitive = risk.risk_class == RiskClass::r2 || risk.risk_class == RiskClass::r3;
  risk.enforcement = actively_enforced(name) ? RiskEnforcement::active : RiskEnforcement::metadata_only;
  return risk;
}

Json tool_risk_json(const ToolRisk& risk) {
  Json out = Json::object();
  out["class"] = std::string(risk_class_text(risk.risk_class));
  out["enforcement"] = std::string(risk_enforcement_text(risk.enforcement));
  out["operation_sensitive"] = risk.operation_sensitive;
  return out;
}

}  // namespace zor::driver::core::authz
