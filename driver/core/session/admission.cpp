#include "driver/core/session/admission.h"

#include <string>
#include <utility>

#include "driver/core/authz/session_queries.h"

namespace zor::driver::core::session {

namespace {

using AdmissionRefusalKind = SessionAdmissionRefusal::Kind;

// A refused classification as an admission refusal. Codes 0 to 3 name the
// owning transport's kind; a code the classification does not define is
// read as ended, the refusal that admits least.
SessionAdmissionRefusal admission_refusal_of(std::uint8_t code) {
  switch (code) {
    case transport_kind::cli:
    case transport_kind::daemon:
    case transport_kind::mcp_stdio:
    case transport_kind::mcp_http:
      return {AdmissionRefusalKind::owned_by_other_transport, code};
    case 7:
      return {AdmissionRefusalKind::ending};
    case 8:
      return {AdmissionRefusalKind::unavailable};
    default:
      return {AdmissionRefusalKind::ended};
  }
}

// The classification of a call with rebinding as asked; refused codes
// become refusals, admitted ones their binding code.
std::expected<std::uint8_t, SessionAdmissionRefusal> admission_query(LockedSessions& sessions,
                                                                      std::string_view label,
                                                                      std::string_view transport_id,
                                                                      bool explicit_start) {
  const authz::BindingClass bound = authz::classify_session_binding(sessions, label, transport_id, explicit_start);
  if (bound.refused) {
    return std::unexpected(admission_refusal_of(bound.code));
  }
  return bound.code;
}

contract::ToolResult admission_refusal_with_owner(std::string_view message, std::uint8_t owner) {
  contract::ToolResult result = contract::tool_refusal_result("session_owned_by_other_transport", message);
  (*result.structured_content)["refusal"]["owner_transport"] = transport_kind_text(owner);
  return result;
}

}  // namespace

std::string_view transport_kind_text(std::uint8_t kind) {
  switch (kind) {
    case transport_kind::cli:
      return "cli";
    case transport_kind::mcp_stdio:
      return "mcp_stdio";
    case transport_kind::mcp_http:
      return "mcp_http";
    default:
      return "daemon";
  }
}

std::optional<SessionAdmissionRefusal> session_termination_state(SessionRegistry& registry, std::string_view label,
                                                                 std::optional<std::string_view> transport_id) {
  auto sessions = registry.lock();
  auto admitted = admission_query(sessions, label, transport_id.value_or(label), false);
  if (!admitted) {
    return admitted.error();
  }
  return std::nullopt;
}

std::expected<SessionCallLease, SessionAdmissionRefusal> acquire_session_lease(SessionRegistry& registry,
                                                                               const SessionLeaseRequest& request) {
  const std::string_view label = request.label;
  const std::string_view transport = request.transport_id.value_or(label);

  // 1. First question; a revival first completes the ended session's
  // cleanup, with no lock held.
  {
    auto sessions = registry.lock();
    auto first = admission_query(sessions, label, transport, request.explicit_start);
    if (!first) {
      return std::unexpected(first.error());
    }
    if (*first == binding_code::revive) {
      sessions.unlock();
      if (!registry.run_session_cleanup_hooks(label).cleanup_complete) {
        return std::unexpected(SessionAdmissionRefusal{AdmissionRefusalKind::cleanup_incomplete});
      }
    }
  }

  // 2. The second question decides; the binding and the count of the call
  // are one step with it.
  std::uint8_t code = binding_code::create;
  std::optional<SessionCallLease> lease;
  {
    auto sessions = registry.lock();
    auto second = admission_query(sessions, label, transport, request.explicit_start);
    if (!second) {
      return std::unexpected(second.error());
    }
    code = *second;
    if (code == binding_code::revive && authz::ended_session_has_record(sessions, label)) {
      return std::unexpected(SessionAdmissionRefusal{AdmissionRefusalKind::cleanup_incomplete});
    }
    auto bound = sessions.bind_session_call(code, label, request.public_label, transport,
                                            !request.public_label.has_value(), request.transport_kind,
                                            request.client_kind, request.idle_limit);
    if (!bound) {
      return std::unexpected(SessionAdmissionRefusal{AdmissionRefusalKind::ended});
    }
    lease = sessions.lease_call(label);
    sessions.unlock();
  }
  if (!lease) {
    return std::unexpected(SessionAdmissionRefusal{AdmissionRefusalKind::ended});
  }

  // 3. A revived session announces itself, outside the lock.
  if (code == binding_code::revive) {
    registry.notify_session_start_hooks(label, transport);
  }
  return std::move(*lease);
}

contract::ToolResult session_ended_refusal(std::optional<std::string_view> public_label) {
  if (public_label) {
    const std::string label(*public_label);
    return contract::tool_refusal_result("session_ended", "session '" + label +
                                                               "' has ended; call start_session with session '" +
                                                               label + "' to start it again, or use a new session label");
  }
  return contract::tool_refusal_result(
      "session_ended",
      "this transport's unnamed session has ended; call start_session without a session label to start a new one");
}

contract::ToolResult session_owned_by_other_transport_refusal(std::optional<std::string_view> public_label,
                                                              std::uint8_t owner_transport) {
  const std::string owner(transport_kind_text(owner_transport));
  if (public_label) {
    return admission_refusal_with_owner("session '" + std::string(*public_label) +
                                            "' is live on another connection (" + owner +
                                            "); make this call from that connection, or use a new session label here",
                                        owner_transport);
  }
  return admission_refusal_with_owner(
      "this session is live on another connection (" + owner + "); make this call from that connection",
      owner_transport);
}

contract::ToolResult session_lease_refusal(const SessionAdmissionRefusal& refusal,
                                           std::optional<std::string_view> public_label) {
  switch (refusal.kind) {
    case AdmissionRefusalKind::owned_by_other_transport:
      return session_owned_by_other_transport_refusal(public_label, refusal.owner_transport);
    case AdmissionRefusalKind::ended:
      return contract::tool_refusal_result("session_ended", kSessionHasEndedText);
    case AdmissionRefusalKind::ending:
      return contract::tool_refusal_result("session_ended", kSessionIsEndingText);
    case AdmissionRefusalKind::unavailable:
      return contract::tool_refusal_result("session_unavailable", kSessionUnavailableText);
    case AdmissionRefusalKind::cleanup_incomplete:
      break;
  }
  return contract::tool_refusal_result("session_ended", kSessionCleanupIncompleteText);
}

contract::ToolResult session_termination_refusal(const SessionAdmissionRefusal& refusal,
                                                 std::optional<std::string_view> public_label) {
  if (refusal.kind == AdmissionRefusalKind::unavailable) {
    return contract::tool_refusal_result("session_unavailable", kSessionUnavailableText);
  }
  return session_ended_refusal(public_label);
}

}  // namespace zor::driver::core::session
