#pragma once

// The state of a session's authorization as the call pipeline reads it. The
// session authorization record itself (limits, lock, evaluation) belongs to
// the authorization module; this is only the value it answers with.

#include <cstdint>

#include "common/clock.h"

namespace zor::driver::core::authz {

struct SessionAuthorizationState {
  enum class Kind : std::uint8_t { active, idle_expired, expired, revoked };
  Kind kind = Kind::active;
  // While active: the instant of creation or of the last recorded activity.
  Clock::Steady last_activity{};
};

}  // namespace zor::driver::core::authz
