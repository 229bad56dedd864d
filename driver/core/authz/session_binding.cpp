#include "driver/core/authz/session_binding.h"

namespace zor::driver::core::authz::stand_in {

namespace {

constexpr std::uint8_t kEnded = 4;
constexpr std::uint8_t kEnding = 7;
constexpr std::uint8_t kUnavailable = 8;

}  // namespace

BindingClass classify_session_binding(session::LockedSessions& sessions, std::string_view label,
                                      std::string_view transport_id, bool explicit_start) {
  if (label.empty() || label == "default") {
    return {true, kEnded};
  }
  auto& retired = sessions.retired_transports();
  if (label != transport_id && retired.contains(transport_id)) {
    return {true, kUnavailable};
  }
  const session::SessionEntry* entry = sessions.find(label);
  if (entry == nullptr) {
    return {false, session::binding_code::create};
  }
  if (const auto* live = entry->live()) {
    if (live->owner != transport_id) {
      return {true, live->transport_kind};
    }
    return live->ending ? BindingClass{true, kEnding} : BindingClass{false, session::binding_code::touch};
  }
  const auto& ended = *entry->ended();
  if (!ended.owner) {
    if (explicit_start && label == transport_id) {
      return {false, session::binding_code::revive};
    }
    return {true, kEnded};
  }
  const std::string& owner = *ended.owner;
  const bool owner_retired = retired.contains(owner);
  const bool revive =
      explicit_start ? (owner == transport_id || owner_retired)
                     : ((ended.end_kind == session::end_kind::idle && owner == transport_id) ||
                        (owner_retired && ended.end_kind != session::end_kind::requested));
  return revive ? BindingClass{false, session::binding_code::revive} : BindingClass{true, kEnded};
}

std::optional<bool> session_has_pending_cleanup(session::LockedSessions& sessions, std::string_view label) {
  const session::EndedSession* ended = sessions.find_ended(label);
  if (ended == nullptr) {
    return std::nullopt;
  }
  return ended->cleanup.has_value();
}

}  // namespace zor::driver::core::authz::stand_in
