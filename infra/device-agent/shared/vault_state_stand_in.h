#pragma once

// A stand-in for the vault's own state, as the raw-file route asks it: is
// something with values to hide held, and the bytes with those values
// hidden. Until the vault's state is built (its put, drop and expiry), both
// work on the agent's `VaultHold` and its redaction; the vault's state
// replaces this file without the route changing. It never answers "nothing
// held" while the hold holds something with forms.

#include <string>
#include <string_view>

namespace zor::infra::device_agent::shared {

struct AgentState;

// Prunes what expired (the agent's monotonic clock), then whether some item
// left has values to hide. The hold's lock is held for this only.
bool vault_values_held(AgentState& agent);

// The bytes with every held value replaced by its item's "{{name}}"; the
// hold's lock is held for this only.
std::string vault_mask_bytes(AgentState& agent, std::string_view bytes);

}  // namespace zor::infra::device_agent::shared
