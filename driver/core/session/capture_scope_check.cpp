#include "driver/core/session/capture_scope_check.h"

#include "driver/contract/facts/tool_facts.h"

namespace zor::driver::core::session {

namespace {

// A window reader of other embedders, which this driver does not register.
constexpr std::string_view kOtherWindowTool = "get_app_state";

}  // namespace

ToolCaptureScope tool_capture_scope(std::string_view tool, const Json& arguments) {
  if (const contract::ToolFacts* facts = contract::find_tool_facts(tool)) {
    return facts->capture_scope.value(arguments.is_object() ? &arguments : nullptr);
  }
  return tool.starts_with("browser_") || tool == kOtherWindowTool ? ToolCaptureScope::window : ToolCaptureScope::none;
}

std::optional<CaptureScopeFailure> check_capture_scope_enabled(SessionRegistry& registry, std::string_view tool,
                                                               const Json& arguments) {
  if (contract::tool_fact(tool, &contract::ToolFacts::session_tool, false)) {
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
