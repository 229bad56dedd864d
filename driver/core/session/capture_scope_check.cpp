#include "driver/core/session/capture_scope_check.h"

#include <array>

namespace zor::driver::core::session {

namespace {

constexpr std::array<std::string_view, 4> kScopeFreeSessionTools = {"start_session", "end_session", "get_session",
                                                                     "list_sessions"};

constexpr std::array<std::string_view, 9> kWindowScopeTools = {
    "zoom",          "page",           "verify_state",      "get_app_state",  "get_window_state",
    "get_accessibility_tree", "get_browser_state", "mouse_button_down", "mouse_button_up"};

constexpr std::array<std::string_view, 3> kDesktopScopeTools = {"get_desktop_state", "get_screen_size",
                                                                "get_cursor_position"};

constexpr std::array<std::string_view, 13> kArgumentScopeTools = {
    "click",     "double_click", "right_click", "drag",       "scroll",     "hotkey",             "move_cursor",
    "type_text", "type_text_chars", "press_key", "set_value", "mouse_drag", "parallel_mouse_drag"};

template <std::size_t N>
bool scope_list_has(const std::array<std::string_view, N>& names, std::string_view tool) {
  for (const auto name : names) {
    if (name == tool) {
      return true;
    }
  }
  return false;
}

}  // namespace

ToolCaptureScope tool_capture_scope(std::string_view tool, const Json& arguments) {
  if (scope_list_has(kWindowScopeTools, tool)) {
    return ToolCaptureScope::window;
  }
  if (tool.starts_with("browser_")) {
    return tool == "browser_download" || tool == "browser_prepare" ? ToolCaptureScope::none
                                                                    : ToolCaptureScope::window;
  }
  if (scope_list_has(kDesktopScopeTools, tool)) {
    return ToolCaptureScope::desktop;
  }
  if (scope_list_has(kArgumentScopeTools, tool)) {
    const Json* scope = find_member(arguments, "scope");
    const bool desktop = scope != nullptr && scope->is_string() && scope->get_ref<const std::string&>() == "desktop" &&
                         find_member(arguments, "pid") == nullptr && find_member(arguments, "window_id") == nullptr &&
                         find_member(arguments, "element_token") == nullptr;
    return desktop ? ToolCaptureScope::desktop : ToolCaptureScope::window;
  }
  return ToolCaptureScope::none;
}

std::optional<CaptureScopeFailure> check_capture_scope_enabled(SessionRegistry& registry, std::string_view tool,
                                                               const Json& arguments) {
  if (scope_list_has(kScopeFreeSessionTools, tool)) {
    return std::nullopt;
  }
  const Json* session = find_member(arguments, "session");
  if (session == nullptr || !session->is_string()) {
    return std::nullopt;
  }
  const std::string& label = session->get_ref<const std::string&>();
  if (label.empty() || label == "default") {
    return std::nullopt;
  }
  const auto record = registry.session_capture_scope(label);
  if (!record) {
    return std::nullopt;
  }
  const ToolCaptureScope scope = tool_capture_scope(tool, arguments);
  if (record->requested_scope == CaptureScope::desktop && scope == ToolCaptureScope::window) {
    return CaptureScopeFailure{"window-scope tool '" + std::string(tool) + "' is disabled while session '" + label +
                                   "' is in desktop scope",
                               "window_scope_disabled", *record};
  }
  if (record->requested_scope != CaptureScope::desktop && scope == ToolCaptureScope::desktop) {
    return CaptureScopeFailure{"desktop-scope tool '" + std::string(tool) + "' is disabled for window-scoped session '" +
                                   label +
                                   "'; pass an explicit per-call target, or start a session with "
                                   "capture_scope=desktop",
                               "desktop_scope_disabled", *record};
  }
  return std::nullopt;
}

}  // namespace zor::driver::core::session
