#pragma once

// What authorization and session binding ask of the session registry: how a
// label's session stands for consent, whether a call from a transport may
// bind to a label, and whether an ended session still has cleanup pending.
// They read the registry and never change it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "driver/core/session/registry.h"

namespace zor::driver::core::authz {

// State numbers: 0 no entry, 1 active, 2 ending, 3 ended.
struct SessionConsentState {
  std::uint8_t state = 0;
  // The entry's generation (none without an entry). A label bound again
  // after its session ended reports a new one, so an approval keyed on it
  // never passes to the later session.
  std::optional<std::uint64_t> generation;
  bool operator==(const SessionConsentState&) const = default;
};

// Takes the registry lock for one lookup.
SessionConsentState session_consent_state(session::SessionRegistry& registry, std::string_view label);

struct BindingClass {
  bool refused = false;
  // Admitted: a `session::binding_code` (0 create, 1 touch, 2 revive).
  // Refused: 4 ended, 7 ending, 8 not available to this transport, 0 to 3
  // the owning transport's kind.
  std::uint8_t code = 0;
  bool operator==(const BindingClass&) const = default;
};

// How a call from `transport_id` may use `label`, under the registry lock
// the caller holds (so the caller's binding that follows is one step with
// it). `explicit_start` is set for `start_session`.
//
// An ended session is revived (code 2) by an explicit start from its owner
// or from any caller when its owner was retired; without an explicit start,
// by its owner only after an idle expiry, and by anyone when its owner was
// retired and it did not end on request. A session that ended on request
// stays closed to its own transport until `start_session`.
BindingClass classify_session_binding(session::LockedSessions& sessions, std::string_view label,
                                      std::string_view transport_id, bool explicit_start);

// True exactly when the label's entry is an ended tombstone that still has
// cleanup pending. Under the registry lock the caller holds.
bool ended_session_has_record(session::LockedSessions& sessions, std::string_view label);

}  // namespace zor::driver::core::authz
