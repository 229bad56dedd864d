#pragma once

// The agent's vault state: pending keys by use, held items by id,
// placeholders by name, the surfaces a vault value was typed into, and the
// next item id; each map with its own randomly keyed hash. Every operation
// here runs with the vault lock held by its caller and takes the instant
// from it, on the agent's monotonic clock (so a change of the computer's
// clock neither shortens nor extends a hold).
//
// The routes' work: `vault_key_request` (/vault/key after the place is
// known), `vault_put_item` (/vault/put), `vault_put_secret`
// (/vault/secret) and `vault_drop` (/vault/drop). Masking is the vault
// cryptography's mask of each held item. The typing side resolves
// placeholders into the text to type and notes or releases them after.
//
// The agent keeps one `AgentVault` (the state behind the vault lock). Its
// users: the router masks answers and error texts under the lock while a
// value is held, the shell lock refuses while any item is held, /files/raw
// masks text files, the dispatcher's vault routes run the work below, and
// the tool call types placeholders through the driver with the lock let go
// (shared/web_page.h).

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "infra/device-agent/shared/error.h"
#include "infra/page/tool_call_guards.h"
#include "infra/vault-crypto/item.h"
#include "infra/vault-crypto/mask.h"
#include "infra/vault-crypto/use_requests.h"
#include "platform/random.h"

namespace zor::infra::device_agent::shared {

// A text key's hash under a key drawn when the state is made.
struct VaultKeyedHash {
  std::uint64_t k0 = 0x736f6d6570736575ULL;
  std::uint64_t k1 = 0x646f72616e646f6dULL;
  std::size_t operator()(std::string_view text) const;
  std::size_t operator()(std::uint64_t id) const;
};

struct VaultPlaceholderEntry {
  std::string field;
  std::uint64_t item_id = 0;
  bool code = false;
  bool busy = false;
  std::uint8_t typed = 0;  // saturates at 255
};

struct VaultHeldItem {
  std::uint64_t id = 0;
  std::string use;
  std::string item;
  std::string name;
  vault_crypto::VaultMask marks;
  // What opens the item again at typing time; dropped once none of its
  // placeholders may be typed any more.
  std::optional<vault_crypto::OpenedVaultItem> sealed;
  vault_crypto::VaultInstant deadline;
};

struct VaultState {
  explicit VaultState(VaultKeyedHash hash = {});

  VaultKeyedHash hash;
  vault_crypto::VaultWaitingUsesOf<VaultKeyedHash> pending;
  std::unordered_map<std::uint64_t, VaultHeldItem, VaultKeyedHash> held;
  std::unordered_map<std::string, VaultPlaceholderEntry, VaultKeyedHash> placeholders;
  std::unordered_set<std::string, VaultKeyedHash> typed_surfaces;
  std::uint64_t next_item_id = 0;
};

// The agent's vault state and the vault lock that guards it. The lock is
// held for one operation at a time, never while the screen is read, a page
// call runs or the driver types.
struct AgentVault {
  std::mutex lock;
  VaultState state;
};

// A state whose hashes are keyed from the random source (fixed keys when it
// fails: the keys guard against crafted collisions, not against reading).
VaultState vault_state_new(::zor::platform::Random& random);

inline constexpr std::int64_t kVaultHeldSeconds = 300;
inline constexpr std::size_t kVaultSealedMostBytes = 65536;

// The instant of a monotonic reading.
vault_crypto::VaultInstant vault_instant(Clock::Steady now);

void vault_prune_expired(VaultState& state, vault_crypto::VaultInstant now);
// Prunes; whether some held item has a marked value.
bool vault_values_held(VaultState& state, vault_crypto::VaultInstant now);
// Prunes; whether any item is held (marked or not): the shell lock.
bool vault_item_held(VaultState& state, vault_crypto::VaultInstant now);
// The bytes with every held item's marks applied in turn.
std::string vault_mask_bytes(const VaultState& state, std::string_view bytes);
// The same, made valid UTF-8 (U+FFFD for each ill-formed sequence).
std::string vault_mask_text(const VaultState& state, std::string_view text);
// The error with its message masked (`vault_mask_text`), kind and status
// kept.
AgentError vault_mask_error(const VaultState& state, const AgentError& error);
// Every string and member name masked, without recursion; members whose
// names become equal collapse at the first one's place with the later value.
Json vault_mask_json(const VaultState& state, Json value);
void vault_note_typed_surface(VaultState& state, std::string_view surface);
std::vector<std::string> vault_typed_surfaces(VaultState& state, vault_crypto::VaultInstant now);

// /vault/key's work once the place is known: {"public", "publicPq", "place"}.
std::expected<Json, AgentError> vault_key_request(VaultState& state, ::zor::platform::Random& random, std::string_view use,
                                                  std::optional<std::string> place, vault_crypto::VaultInstant now);
// The pending key's encapsulation key in base64url; none without one.
std::optional<std::string> vault_key(const VaultState& state, std::string_view use);

struct VaultPutArguments {
  std::string use, item, to, place, name, sealed;
};
// /vault/put: {"placeholders": [{"name", "kind"}, ...]}.
std::expected<Json, AgentError> vault_put_item(VaultState& state, ::zor::platform::Random& random,
                                               const VaultPutArguments& arguments, vault_crypto::VaultInstant now);
// /vault/secret: {"placeholders": [{"name", "kind"}]}.
std::expected<Json, AgentError> vault_put_secret(VaultState& state, ::zor::platform::Random& random, std::string_view name,
                                                 std::string_view value, std::string_view kind,
                                                 vault_crypto::VaultInstant now);
// /vault/drop: whether a pending key or a held item of the use went.
bool vault_drop(VaultState& state, std::string_view use, vault_crypto::VaultInstant now);

// Placeholders of a text, with their places ("{{", spaces, a name of a-z
// then a-z 0-9 _, spaces, "}}"), left to right, not overlapping.
std::vector<page::PlaceholderSpan> vault_find_placeholders(std::string_view text);
const VaultPlaceholderEntry* vault_find_placeholder(const VaultState& state, std::string_view name);

// One resolution: the text to type, the names it held in text order
// (repeats included), and its temporaries (opened items, codes), all in
// wiped buffers.
struct VaultResolution {
  vault_crypto::SecretText text;
  std::vector<std::string> names;
  std::unordered_map<std::uint64_t, vault_crypto::VaultFieldMap> opened;
  std::unordered_map<std::string, vault_crypto::SecretText> codes;
};

// Resolves the placeholders of `text` (refusing unknown, busy and
// thrice-typed ones), opening each held item once and making each code
// once for `unix_seconds`; marks the named entries busy.
std::expected<VaultResolution, AgentError> vault_resolve_fill(VaultState& state, std::string_view text,
                                                              vault_crypto::VaultInstant now, std::uint64_t unix_seconds);
// One placeholder's value within a resolution.
std::expected<std::string_view, AgentError> vault_resolve_one(const VaultState& state, const VaultResolution& resolution,
                                                              std::string_view name);
// After typing: clears busy and counts one typing per name; drops the sealed
// copy of an item none of whose placeholders may be typed again.
void vault_note_typed(VaultState& state, const std::vector<std::string>& names, vault_crypto::VaultInstant now);
// After an act that typed nothing: clears busy, counts nothing.
void vault_release(VaultState& state, const std::vector<std::string>& names);

// Ends a resolution: releases its names under the lock unless `noted`
// was called.
class VaultTypingGuard {
 public:
  VaultTypingGuard(std::mutex& lock, VaultState& state, std::vector<std::string> names)
      : lock_(lock), state_(state), names_(std::move(names)) {}
  ~VaultTypingGuard() {
    if (!done_) {
      std::lock_guard hold(lock_);
      vault_release(state_, names_);
    }
  }
  VaultTypingGuard(const VaultTypingGuard&) = delete;
  VaultTypingGuard& operator=(const VaultTypingGuard&) = delete;
  // Under the lock: notes the typing.
  void noted(vault_crypto::VaultInstant now) {
    vault_note_typed(state_, names_, now);
    done_ = true;
  }

 private:
  std::mutex& lock_;
  VaultState& state_;
  std::vector<std::string> names_;
  bool done_ = false;
};

enum class VaultItemSelector { item, use };
// The field names of the first held item whose item text (or use) is
// `text`, ascending; a one-time-password field is listed as "code".
std::vector<std::string> vault_item_field_names(VaultState& state, VaultItemSelector selector, std::string_view text,
                                                vault_crypto::VaultInstant now);

}  // namespace zor::infra::device_agent::shared
