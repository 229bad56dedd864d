#pragma once

// The content-free status of one live session, as `get_session` answers it
// and `list_sessions` lists it: copied out of the registry entry under the
// registry lock (`session_status_from_entry`), then completed outside it
// with the two live flags the registered providers report
// (`session_output_from_status`).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/outputs/session.h"
#include "driver/core/session/registry.h"

namespace zor::driver::core::session {

// The idle time-to-live of an entry that has none of its own.
inline constexpr Duration kDefaultSessionIdleLimit = std::chrono::seconds(300);

// One live entry as it stood under the lock. Durations are never negative.
struct SessionStatus {
  std::string label;  // the internal label (the registry key)
  std::string owner;  // the owning transport's identity
  std::optional<std::string> public_label;
  Duration age{};
  Duration idle{};
  Duration idle_limit{};
  Duration expires_in{};  // idle_limit - idle, zero once it has run out
  bool implicit = false;
  bool ending = false;
  std::uint8_t client_kind = 0;
  std::uint8_t transport_kind = 0;
};

// Called with the registry locked: the entry's texts and flags, and age,
// idle and expires-in from two readings of `clock` (one for idle, one for
// age). An instant that lies after the reading counts as no time passed.
SessionStatus session_status_from_entry(std::string_view label, const LiveSession& entry, const Clock& clock);

// Whether a registered cursor provider reports the label's agent cursor
// visible (the first yes wins); false with no provider. Called without the
// registry lock.
bool session_cursor_visible(SessionRegistry& registry, std::string_view label);
// Whether a registered recording provider reports a recording for the label
// (the first yes wins); false with no provider. Called without the registry
// lock.
bool session_recording_active(SessionRegistry& registry, std::string_view label);

// Called without the registry lock: asks the providers for the two live
// flags and keeps the public label, the flags, the kinds and the whole
// seconds of idle and expires-in (truncated). Kinds outside the published
// lists are written as the registry's defaults ("direct", "daemon").
contract::outputs::SessionOutput session_output_from_status(SessionRegistry& registry, SessionStatus status);

// The nine members, in the published order.
Json write_session_output_json(const contract::outputs::SessionOutput& output);

}  // namespace zor::driver::core::session
