#pragma once

// What the agent holds from the person's vault, as far as the answers are
// concerned: entries with a deadline on the agent's monotonic clock, the
// item's name and the forms of its secrets. While an entry with forms is
// held, every answer the agent sends hides those forms behind the item's
// placeholder "{{name}}".
//
// A stand-in for the vault's own state: the routes that put and drop items
// are not built yet, so entries are held through `vault_hold_entry` only
// (tests, the test harness).

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace zor::infra::device_agent::shared {

struct VaultHoldEntry {
  // The end of the hold.
  Clock::Steady deadline;
  std::string name;
  // The texts to hide; empty forms are never matched.
  std::vector<std::string> forms;
};

struct VaultHold {
  mutable std::mutex mutex;
  // Guarded by `mutex`.
  std::vector<VaultHoldEntry> entries;
};

// Under the hold's lock: removes every entry whose deadline has passed
// (deadline <= now).
void vault_prune_expired(std::vector<VaultHoldEntry>& entries, Clock::Steady now);

// Under the hold's lock: prunes, then whether some entry left has a form to
// hide.
bool vault_hold_active(std::vector<VaultHoldEntry>& entries, Clock::Steady now);

// Every occurrence of every form of every entry replaced by "{{name}}",
// entry by entry and form by form, each on the result of the one before.
std::string vault_redact_bytes(const std::vector<VaultHoldEntry>& entries, std::string_view bytes);

// The same, and the result made valid UTF-8 (each ill-formed sequence
// becomes U+FFFD).
std::string vault_redact_text(const std::vector<VaultHoldEntry>& entries, std::string_view text);

// The value with every string, member names included, put through
// `vault_redact_text`. Members whose names become equal collapse into one at
// the first one's place holding the later value. Any depth: the walk keeps
// its own stack (and the value is taken, not copied, since copying a tree
// recurses).
Json vault_redact_json(const std::vector<VaultHoldEntry>& entries, Json value);

// Holds an entry (under the hold's lock).
void vault_hold_entry(VaultHold& hold, VaultHoldEntry entry);

}  // namespace zor::infra::device_agent::shared
