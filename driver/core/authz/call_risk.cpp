#include "driver/core/authz/call_risk.h"

#include <algorithm>
#include <array>
#include <string>

namespace zor::driver::core::authz {
namespace {

using R = RiskClass;
using E = RiskEnforcement;

// Desktop input: the name-only class, always actively enforced.
constexpr std::array<std::string_view, 17> kDesktopInput{
    "drag", "click", "scroll", "hotkey", "type_text", "press_key", "set_value", "mouse_drag", "right_click",
    "move_cursor", "double_click", "bring_to_front", "mouse_button_down", "mouse_button_up", "type_text_chars",
    "set_window_frame", "parallel_mouse_drag"};

// Reads of the desktop, the history and the clipboard.
constexpr std::array<std::string_view, 10> kObservation{
    "zoom", "list_apps", "list_windows", "verify_state", "history_query", "history_status", "clipboard_read",
    "debug_window_info", "get_browser_state", "get_accessibility_tree"};

// Files in and out of the machine, recordings and replays.
constexpr std::array<std::string_view, 5> kTransfer{"browser_download", "browser_set_input_files",
                                                    "replay_trajectory", "start_recording", "stop_recording"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

constexpr RiskClassification classification(bool sensitive, E enforcement, R risk_class) {
  return RiskClassification{.risk_class = risk_class, .enforcement = enforcement, .operation_sensitive = sensitive};
}

bool is_text(const Json* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool is_string(const Json* value) { return value != nullptr && value->is_string(); }

}  // namespace

RiskClassification classify_call_risk(std::string_view tool_name, const Json& arguments) {
  const Json* args = arguments.is_object() ? &arguments : nullptr;
  if (listed(kDesktopInput, tool_name)) {
    RiskClassification risk = classify_tool_risk(tool_name);
    risk.enforcement = E::active;
    return risk;
  }
  if (listed(kObservation, tool_name)) {
    return classification(true, E::active, R::r2);
  }
  if (listed(kTransfer, tool_name)) {
    return classification(true, E::active, R::r3);
  }
  if (tool_name == "page") {
    const Json* action = find_member(args, "action");
    return is_text(action, "get_text") || is_text(action, "query_dom") ? classification(true, E::active, R::r2)
                                                                        : classification(true, E::metadata_only, R::r3);
  }
  if (tool_name == "browser_dialog") {
    return is_text(find_member(args, "action"), "inspect") ? classification(true, E::metadata_only, R::r2)
                                                      : classification(true, E::metadata_only, R::r3);
  }
  if (tool_name == "browser_prepare") {
    // "/strategy/kind": only a `kind` member of an object `strategy`.
    return is_text(find_member(find_member(args, "strategy"), "kind"), "existing_profile")
               ? classification(true, E::active, R::r2)
               : classification(true, E::active, R::r1);
  }
  if (tool_name == "clipboard_write") {
    return is_string(find_member(args, "image_path")) || is_string(find_member(args, "file_path"))
               ? classification(true, E::active, R::r3)
               : classification(true, E::active, R::r1);
  }
  if (tool_name == "get_window_state" || tool_name == "get_desktop_state") {
    const Json* out_file = find_member(args, "screenshot_out_file");
    return is_string(out_file) && !out_file->get_ref<const std::string&>().empty()
               ? classification(true, E::active, R::r3)
               : classification(true, E::active, R::r2);
  }
  if (tool_name == "install_ffmpeg" || tool_name == "install_extension") {
    const Json* confirm = find_member(args, "confirm");
    return confirm != nullptr && confirm->is_boolean() && confirm->get<bool>()
               ? classification(true, E::active, R::r3)
               : classification(false, E::metadata_only, R::r0);
  }
  if (tool_name == "check_permissions") {
    return classification(false, E::metadata_only, R::r0);
  }
  return classify_tool_risk(tool_name);
}

}  // namespace zor::driver::core::authz
