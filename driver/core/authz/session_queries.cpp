#include "driver/core/authz/session_queries.h"

#include <string>

namespace zor::driver::core::authz {

namespace {

constexpr std::uint8_t kEnded = 4;
constexpr std::uint8_t kEnding = 7;
constexpr std::uint8_t kUnavailable = 8;

constexpr BindingClass admitted(std::uint8_t code) { return {false, code}; }
constexpr BindingClass refused(std::uint8_t code) { return {true, code}; }

}  // namespace

SessionConsentState session_consent_state(session::SessionRegistry& registry, std::string_view label) {
  auto sessions = registry.lock();
  const session::SessionEntry* entry = sessions.find(label);
  if (entry == nullptr) {
    return {};
  }
  if (const auto* live = entry->live()) {
    return {static_cast<std::uint8_t>(live->ending ? 2 : 1), live->generation};
  }
  return {3, entry->ended()->generation};
}

BindingClass classify_session_binding(session::LockedSessions& sessions, std::string_view label,
                                      std::string_view transport_id, bool explicit_start) {
  if (label.empty() || label == "default") {
    return refused(kEnded);
  }
  auto& retired = sessions.retired_transports();
  if (label != transport_id && retired.contains(transport_id)) {
    return refused(kUnavailable);
  }
  const session::SessionEntry* entry = sessions.find(label);
  if (entry == nullptr) {
    return admitted(session::binding_code::create);
  }
  if (const auto* live = entry->live()) {
    if (live->owner != transport_id) {
      return refused(live->transport_kind);
    }
    return live->ending ? refused(kEnding) : admitted(session::binding_code::touch);
  }
  const session::EndedSession& ended = *entry->ended();
  if (!ended.owner) {
    return explicit_start && label == transport_id ? admitted(session::binding_code::revive) : refused(kEnded);
  }
  const std::string& owner = *ended.owner;
  const bool owner_retired = retired.contains(owner);
  const bool revive =
      explicit_start ? (owner == transport_id || owner_retired)
                     : ((ended.end_kind == session::end_kind::idle && owner == transport_id) ||
                        (owner_retired && ended.end_kind != session::end_kind::requested));
  return revive ? admitted(session::binding_code::revive) : refused(kEnded);
}

bool ended_session_has_record(session::LockedSessions& sessions, std::string_view label) {
  const session::EndedSession* ended = sessions.find_ended(label);
  return ended != nullptr && ended->cleanup.has_value();
}

}  // namespace zor::driver::core::authz
