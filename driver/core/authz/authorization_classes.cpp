#include "driver/core/authz/authorization_classes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zor::driver::core::authz {
namespace {

// ---- Reading the arguments -------------------------------------------------

bool is_text_value(const Json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool is_string_value(const Json* value) { return value != nullptr && value->is_string(); }

bool is_true(const Json* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

template <std::size_t N>
bool listed_in(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// ---- The rules ----------------------------------------------------------------

constexpr std::array<std::string_view, 10> kObservationTools{
    "get_window_state", "get_accessibility_tree", "get_desktop_state", "debug_window_info", "get_browser_state",
    "list_apps", "list_windows", "verify_state", "zoom", "start_recording"};

constexpr std::array<std::string_view, 18> kDesktopInputTools{
    "click", "double_click", "right_click", "drag", "scroll", "move_cursor", "mouse_button_down",
    "mouse_button_up", "mouse_drag", "parallel_mouse_drag", "replay_trajectory", "type_text",
    "type_text_chars", "press_key", "hotkey", "set_value", "bring_to_front", "set_window_frame"};

constexpr std::array<std::string_view, 15> kSecurityPromptTools{
    "click", "double_click", "right_click", "drag", "scroll", "mouse_button_down", "mouse_button_up",
    "mouse_drag", "parallel_mouse_drag", "type_text", "type_text_chars", "press_key", "hotkey", "set_value",
    "invoke_menu"};

constexpr std::array<std::string_view, 5> kTransferTools{"browser_set_input_files", "browser_download",
                                                         "start_recording", "stop_recording", "replay_trajectory"};

constexpr std::array<std::string_view, 5> kUnboundedScriptActions{
    "execute_javascript", "click_element", "insert_text", "type_keystrokes", "enable_javascript_apple_events"};

constexpr std::array<std::string_view, 6> kBoundInputTools{
    "browser_navigate", "browser_motion_policy", "browser_click", "browser_type", "browser_select", "browser_pointer"};

bool action_is(const Json* args, std::string_view action) { return is_text_value(find_member(args, "action"), action); }

bool existing_profile(std::string_view tool, const Json* args) {
  return tool == "browser_prepare" && is_text_value(find_member(find_member(args, "strategy"), "kind"), "existing_profile");
}

bool isolated_profile(std::string_view tool, const Json* args) {
  if (tool != "browser_prepare" || existing_profile(tool, args)) {
    return false;
  }
  const Json* mode = find_member(find_member(args, "profile"), "mode");
  return is_text_value(mode, "isolated_new") || is_text_value(mode, "isolated_named");
}

bool private_observation(std::string_view tool, const Json* args) {
  return listed_in(kObservationTools, tool) ||
         (tool == "page" && (action_is(args, "get_text") || action_is(args, "query_dom"))) ||
         (tool == "browser_dialog" && action_is(args, "inspect"));
}

bool computer_history(std::string_view tool, const Json*) {
  return tool == "history_status" || tool == "history_query";
}

bool desktop_input(std::string_view tool, const Json*) { return listed_in(kDesktopInputTools, tool); }

bool security_prompt(std::string_view tool, const Json*) { return listed_in(kSecurityPromptTools, tool); }

bool clipboard(std::string_view tool, const Json*) { return tool == "clipboard_read" || tool == "clipboard_write"; }

bool file_transfer(std::string_view tool, const Json* args) {
  if (listed_in(kTransferTools, tool)) {
    return true;
  }
  if (tool == "get_window_state" || tool == "get_desktop_state") {
    const Json* out_file = find_member(args, "screenshot_out_file");
    return is_string_value(out_file) && !out_file->get_ref<const std::string&>().empty();
  }
  if (tool == "install_ffmpeg" || tool == "install_extension") {
    return is_true(find_member(args, "confirm"));
  }
  if (tool == "clipboard_write") {
    // The empty path counts too: the class brings the path check that refuses it.
    return is_string_value(find_member(args, "image_path")) || is_string_value(find_member(args, "file_path"));
  }
  return false;
}

bool unbounded_script(std::string_view tool, const Json* args) {
  if (tool != "page") {
    return false;
  }
  const Json* action = find_member(args, "action");
  return std::ranges::any_of(kUnboundedScriptActions, [&](std::string_view name) { return is_text_value(action, name); });
}

bool consequential_action(std::string_view tool, const Json* args) {
  return tool == "browser_dialog" && (action_is(args, "accept") || action_is(args, "dismiss"));
}

bool bound_input(std::string_view tool, const Json*) { return listed_in(kBoundInputTools, tool); }

bool driver_configuration(std::string_view tool, const Json*) { return tool == "set_config"; }

bool process_control(std::string_view tool, const Json*) { return tool == "kill_app"; }

struct RuleText {
  std::string_view adapter_id;
  bool (*applies)(std::string_view tool, const Json* args);
};

// In rule order; the two profile choices of `browser_prepare` share the
// first place and exclude each other.
constexpr std::array<RuleText, 13> kRules{{
    {"browser_prepare.existing_profile", existing_profile},
    {"browser_prepare.isolated", isolated_profile},
    {"private_observation", private_observation},
    {"computer_history", computer_history},
    {"desktop_input", desktop_input},
    {"os_security_prompt", security_prompt},
    {"clipboard", clipboard},
    {"file_transfer_and_output", file_transfer},
    {"browser_unbounded_script", unbounded_script},
    {"browser_consequential_action", consequential_action},
    {"browser_bound_input", bound_input},
    {"driver_configuration", driver_configuration},
    {"process_control", process_control},
}};

struct Rule {
  const EnforcementAdapter* adapter = nullptr;
  bool (*applies)(std::string_view tool, const Json* args) = nullptr;
};

// The rules with their ids replaced by registry rows, once: a rule naming a
// row the registry lacks stops the process before any call is classified.
const std::array<Rule, kRules.size()>& rules() {
  static const std::array<Rule, kRules.size()> resolved = [] {
    std::array<Rule, kRules.size()> out{};
    for (std::size_t i = 0; i < kRules.size(); ++i) {
      out[i] = Rule{&require_enforcement_adapter(kRules[i].adapter_id), kRules[i].applies};
    }
    return out;
  }();
  return resolved;
}

}  // namespace

const EnforcementAdapter& require_enforcement_adapter(std::string_view id) {
  const EnforcementAdapter* row = find_enforcement_adapter(id);
  if (row == nullptr) {
    std::fprintf(stderr, "zor: the authorization rules name adapter '%.*s', which the adapter registry lacks\n",
                 static_cast<int>(id.size()), id.data());
    std::abort();
  }
  return *row;
}

AuthorizationClasses classify_tool_authorization(std::string_view tool_name, const Json& arguments) {
  const Json* args = arguments.is_object() ? &arguments : nullptr;
  AuthorizationClasses classes;
  for (const Rule& rule : rules()) {
    if (rule.applies(tool_name, args) && std::ranges::find(classes, rule.adapter) == classes.end()) {
      classes.push_back(rule.adapter);
    }
  }
  return classes;
}

bool has_enforcement_adapter(const AuthorizationClasses& classes, std::string_view id) {
  return std::ranges::any_of(classes, [&](const EnforcementAdapter* row) { return row->id == id; });
}

}  // namespace zor::driver::core::authz
