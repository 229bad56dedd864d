#pragma once

// Stand-in for the authorization module's session-binding classification:
// how a call from a transport may use a label. Runs under the registry lock
// the caller holds. The authorization module replaces it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "driver/core/session/registry.h"

namespace zor::driver::core::authz::stand_in {

struct BindingClass {
  bool refused = false;
  // Admitted: a `session::binding_code`. Refused: 4 ended, 7 ending, 8 not
  // available to this transport, 0 to 3 the owning transport's kind.
  std::uint8_t code = 0;
};

BindingClass classify_session_binding(session::LockedSessions& sessions, std::string_view label,
                                      std::string_view transport_id, bool explicit_start);

// None for a label without entry or with a live entry; for an ended one,
// whether cleanup is still pending.
std::optional<bool> session_has_pending_cleanup(session::LockedSessions& sessions, std::string_view label);

}  // namespace zor::driver::core::authz::stand_in
