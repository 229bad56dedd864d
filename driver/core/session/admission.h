#pragma once

// Admitting a call into the session it names: whether the session has ended
// or is ending, whether it belongs to the connection the call came on, and
// the lease a session-requiring call holds while it runs. The refusals the
// call pipeline ends a call with are built here too.
//
// The registry lock is held for one admission question, or one question and
// one registration, and never while cleanup hooks or session-start
// listeners run. `acquire_session_lease` asks twice: before running the
// cleanup of an ended session it means to revive, and again after it; the
// entry may change in between, and the second answer decides.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "driver/contract/tool_result.h"
#include "driver/core/session/registry.h"

namespace zor::driver::core::session {

// "cli", "daemon", "mcp_stdio", "mcp_http" (`transport_kind` values 0 to 3).
std::string_view transport_kind_text(std::uint8_t kind);

// Why a call may not enter its session.
struct SessionAdmissionRefusal {
  enum class Kind : std::uint8_t {
    owned_by_other_transport,  // with the owner's transport kind
    ended,
    ending,
    unavailable,  // not available to this transport
    cleanup_incomplete,  // only from `acquire_session_lease`
  };
  Kind kind = Kind::ended;
  std::uint8_t owner_transport = transport_kind::daemon;
  bool operator==(const SessionAdmissionRefusal&) const = default;
};

// The label's refusal for a call from `transport_id` (the label itself when
// the call has no transport session identifier), or none when such a call
// would be admitted. One hold of the registry lock.
std::optional<SessionAdmissionRefusal> session_termination_state(SessionRegistry& registry, std::string_view label,
                                                                 std::optional<std::string_view> transport_id);

struct SessionLeaseRequest {
  // The runtime-qualified label that keys the registry.
  std::string_view label;
  // The label the agent uses; absent for an implicit session.
  std::optional<std::string_view> public_label;
  // The calling connection; absent: the label stands for it, so an
  // admitted session always has an owner.
  std::optional<std::string_view> transport_id;
  // From `args::transport_kind_of_session_id`.
  std::uint8_t transport_kind = transport_kind::daemon;
  std::uint8_t client_kind = client_kind::direct;
  // The session authorization's idle limit, passed only when the call's
  // authority is bound and the authorization has one; absent keeps the
  // entry's own.
  std::optional<Duration> idle_limit;
  // `start_session`'s explicit start, which may revive a session ended on
  // request. Tool calls never set it.
  bool explicit_start = false;
};

// Takes the call's lease on its session: a new entry, the live entry of
// this connection, or a revived ended one (whose cleanup must have
// completed: its pending hooks run first, without the lock). A revival
// calls the session-start listeners once, after the lock is released.
std::expected<SessionCallLease, SessionAdmissionRefusal> acquire_session_lease(SessionRegistry& registry,
                                                                               const SessionLeaseRequest& request);

// Texts of the refusals.
inline constexpr std::string_view kSessionHasEndedText = "session has ended";
inline constexpr std::string_view kSessionCleanupIncompleteText = "session cleanup is incomplete; retry the call";
inline constexpr std::string_view kSessionIsEndingText = "session is ending";
inline constexpr std::string_view kSessionUnavailableText = "session is not available to this transport";

// "session_ended": how to start the session again, by its public label or,
// without one, as the connection's unnamed session.
contract::ToolResult session_ended_refusal(std::optional<std::string_view> public_label);

// "session_owned_by_other_transport", naming the owner's transport kind in
// the message and as `owner_transport` in the refusal object.
contract::ToolResult session_owned_by_other_transport_refusal(std::optional<std::string_view> public_label,
                                                              std::uint8_t owner_transport);

// The refusal a lease answer ends a call with: "session_ended" with
// "session has ended", "session cleanup is incomplete; retry the call" or
// "session is ending"; "session_unavailable"; or the owned-by-other refusal.
contract::ToolResult session_lease_refusal(const SessionAdmissionRefusal& refusal,
                                           std::optional<std::string_view> public_label);

// The refusal a termination state ends a call with: "session_unavailable"
// for a session not available to this transport, `session_ended_refusal`
// for every other one.
contract::ToolResult session_termination_refusal(const SessionAdmissionRefusal& refusal,
                                                 std::optional<std::string_view> public_label);

}  // namespace zor::driver::core::session
