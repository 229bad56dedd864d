#pragma once

// A call's session identity, the sessions whose agent cursor stays off
// screen, and the detail of a capture-scope refusal.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/json.h"
#include "driver/core/session/registry.h"
#include "driver/core/session/runtime_namespace.h"

namespace zor::driver::core::session {

struct CallSessionIdentity {
  std::string runtime_id_text;
  std::string namespace_prefix;
  std::optional<std::string> session_label;    // namespaced
  std::optional<std::string> transport_label;  // namespaced
  std::optional<std::string> public_label;     // as the agent wrote it
  // The label is the bound session's: a `session` argument names nothing,
  // and the tool sees the bound label in its place.
  bool bound = false;
};

// The session a call's entry bound it to, if any.
struct BoundSession {
  std::optional<std::string> label;
  std::optional<std::string> transport_label;
};

// Whether a call of the tool is bound to a session, as its record says
// (the guide, the session reads, the session's end, the health report and
// the permission check are not); true for a tool without a record.
bool requires_session_binding(std::string_view tool_name);

CallSessionIdentity resolve_call_session(const BoundSession& bound, std::string_view tool_name,
                                         const Json& arguments, const RuntimeId& runtime_id,
                                         const std::optional<std::string>& default_transport_label);

enum class OverlayExclusionMode : std::uint8_t { unchanged, exclude, include };

// Sessions whose agent-cursor overlay commands are not sent.
class OverlayExclusions {
 public:
  // Applies `mode` to the call's label: the first non-empty string among
  // "session", "_session_id" and "cursor_id" ("default" is never recorded).
  void update(OverlayExclusionMode mode, const Json& arguments);
  void forget(std::string_view label);
  bool is_excluded(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_set<std::string, LockedSessions::Hash, std::equal_to<>> sessions_;
};

// The process-wide set.
OverlayExclusions& overlay_excluded_sessions();
void update_overlay_exclusion(OverlayExclusionMode mode, const Json& arguments);
void forget_overlay_exclusion(std::string_view label);
bool is_overlay_excluded(std::string_view label);

// {"session","capture_scope","effective_scope","desktop_capture_authorized",
//  "desktop_unlocked","code"}
Json capture_scope_refusal_detail(std::string_view code, const SessionCaptureScope& scope, std::string_view label);

}  // namespace zor::driver::core::session
