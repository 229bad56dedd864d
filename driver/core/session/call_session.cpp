#include "driver/core/session/call_session.h"

#include <array>

#include "driver/contract/facts/tool_facts.h"

namespace zor::driver::core::session {

namespace {

const std::string* non_empty_string_member(const Json& arguments, std::string_view key) {
  if (!arguments.is_object()) {
    return nullptr;
  }
  auto it = arguments.find(key);
  if (it == arguments.end() || !it->is_string()) {
    return nullptr;
  }
  const auto& text = it->get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

}  // namespace

bool requires_session_binding(std::string_view tool_name) {
  // A tool without a record (an embedder's own) is bound.
  return contract::tool_fact(tool_name, &contract::ToolFacts::session_binding, true);
}

CallSessionIdentity resolve_call_session(const BoundSession& bound, std::string_view tool_name,
                                         const Json& arguments, const RuntimeId& runtime_id,
                                         const std::optional<std::string>& default_transport_label) {
  CallSessionIdentity identity;
  identity.runtime_id_text = runtime_id_text(runtime_id);
  identity.namespace_prefix = runtime_namespace_prefix(runtime_id);
  const std::string& prefix = identity.namespace_prefix;

  const std::optional<std::string>& transport_candidate =
      bound.transport_label ? bound.transport_label : default_transport_label;
  const bool uses_session = requires_session_binding(tool_name) || tool_name == "get_session" ||
                            tool_name == "end_session" || tool_name == "list_sessions";
  const std::string* session_argument = non_empty_string_member(arguments, "session");

  if (bound.label && !bound.label->empty()) {
    identity.session_label = namespace_session_label(prefix, *bound.label);
    identity.bound = true;
    // The caller's `session` argument never names another session here:
    // one that differs from the bound label counts as not given.
    if (session_argument != nullptr && *session_argument != *bound.label) session_argument = nullptr;
  } else if (session_argument != nullptr) {
    identity.session_label = namespace_session_label(prefix, *session_argument);
  }
  if (transport_candidate) {
    identity.transport_label = namespace_session_label(prefix, *transport_candidate);
  }
  if (!identity.session_label && uses_session) {
    if (identity.transport_label) {
      identity.session_label = identity.transport_label;
    } else {
      std::string implicit = prefix + "implicit-direct";
      identity.session_label = implicit;
      identity.transport_label = std::move(implicit);
    }
  }
  if (session_argument != nullptr && *session_argument != "default" &&
      !session_argument->starts_with(kRuntimeNamespaceMarker)) {
    identity.public_label = *session_argument;
  }
  return identity;
}

void OverlayExclusions::update(OverlayExclusionMode mode, const Json& arguments) {
  if (mode == OverlayExclusionMode::unchanged || !arguments.is_object()) {
    return;
  }
  const std::string* label = nullptr;
  for (const char* key : {"session", "_session_id", "cursor_id"}) {
    if ((label = non_empty_string_member(arguments, key)) != nullptr) {
      break;
    }
  }
  if (label == nullptr || *label == "default") {
    return;
  }
  std::lock_guard lock(mutex_);
  if (mode == OverlayExclusionMode::exclude) {
    sessions_.insert(*label);
  } else if (auto it = sessions_.find(*label); it != sessions_.end()) {
    sessions_.erase(it);
  }
}

void OverlayExclusions::forget(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto it = sessions_.find(label); it != sessions_.end()) {
    sessions_.erase(it);
  }
}

bool OverlayExclusions::is_excluded(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return sessions_.find(label) != sessions_.end();
}

OverlayExclusions& overlay_excluded_sessions() {
  // Never destroyed: the overlay thread may still ask while the process exits.
  static auto* set = new OverlayExclusions;
  return *set;
}

void update_overlay_exclusion(OverlayExclusionMode mode, const Json& arguments) {
  overlay_excluded_sessions().update(mode, arguments);
}

void forget_overlay_exclusion(std::string_view label) { overlay_excluded_sessions().forget(label); }

bool is_overlay_excluded(std::string_view label) { return overlay_excluded_sessions().is_excluded(label); }

Json capture_scope_refusal_detail(std::string_view code, const SessionCaptureScope& scope, std::string_view label) {
  Json detail = Json::object();
  detail["session"] = label;
  detail["capture_scope"] = capture_scope_name(scope.requested_scope);
  detail["effective_scope"] = scope.requested_scope == CaptureScope::desktop ? "desktop" : "window";
  detail["desktop_capture_authorized"] = scope.desktop_allowed;
  detail["desktop_unlocked"] = scope.desktop_allowed;
  detail["code"] = code;
  return detail;
}

}  // namespace zor::driver::core::session
