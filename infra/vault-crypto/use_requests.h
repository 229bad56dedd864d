#pragma once

// Use requests: a key pair made for one use of the vault, waiting under the
// use text (at most 8 uses, 900 seconds each) until the sealed item comes
// back. The record lives in the device agent's vault state, under its lock;
// the instants are the caller's.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "infra/vault-crypto/sealed.h"
#include "platform/random.h"

namespace zor::infra::vault_crypto {

inline constexpr std::size_t kVaultUsesWaitingMost = 8;
inline constexpr std::int64_t kVaultUseSeconds = 900;
inline constexpr std::size_t kVaultUseMostBytes = 200;

inline constexpr std::string_view kVaultUseBadText = "use: 1 to 200 characters, no line breaks";
inline constexpr std::string_view kVaultUseTooMany =
    "too many uses of the vault are waiting on this computer; try again in a few minutes";
inline constexpr std::string_view kVaultUseNoKey = "couldn't make a key";

// An instant as whole seconds, then nanoseconds.
struct VaultInstant {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  VaultInstant plus_seconds(std::int64_t s) const { return {seconds + s, nanoseconds}; }
  friend auto operator<=>(const VaultInstant&, const VaultInstant&) = default;
};

struct VaultUseRequest {
  VaultKeyPair key_pair;  // with its ML-KEM seed
  std::optional<std::string> place;
  VaultInstant deadline;
};

// The waiting uses, by the exact use text. Dropping a request wipes its key
// pair.
template <class Hash = std::hash<std::string>>
using VaultWaitingUsesOf = std::unordered_map<std::string, VaultUseRequest, Hash>;
using VaultWaitingUses = VaultWaitingUsesOf<>;

enum class VaultUseFailure {
  bad_use,   // kVaultUseBadText; the agent's 400
  too_many,  // kVaultUseTooMany; its 409
  no_key,    // kVaultUseNoKey; its 500
};

std::string_view vault_use_failure_text(VaultUseFailure failure);

// Whether a use text is acceptable: 1 to 200 bytes, no line feed.
bool vault_use_text_ok(std::string_view use);

// Removes every request whose deadline is not later than `now`.
template <class Map>
void vault_prune_waiting_uses(Map& uses, VaultInstant now) {
  std::erase_if(uses, [&](const auto& entry) { return entry.second.deadline <= now; });
}

// Makes the key pair (X25519 secret and ML-KEM seed) of a use.
std::expected<VaultKeyPair, VaultUseFailure> vault_use_key_pair_new(platform::Random& random);

// Opens a use request after the caller pruned: checks the use, the number
// waiting, makes the key pair and stores it under the use with the deadline
// now + 900 s, replacing a request of the same use. Answers the X25519
// public key in base64url (43 characters). On a failure the waiting uses
// stay as they were.
template <class Map>
std::expected<std::string, VaultUseFailure> vault_use_request_new(Map& uses, platform::Random& random, std::string_view use,
                                                                  std::optional<std::string> place, VaultInstant now) {
  if (!vault_use_text_ok(use)) return std::unexpected(VaultUseFailure::bad_use);
  std::size_t others = 0;
  for (const auto& entry : uses) others += entry.first != use;
  if (others >= kVaultUsesWaitingMost) return std::unexpected(VaultUseFailure::too_many);
  auto pair = vault_use_key_pair_new(random);
  if (!pair) return std::unexpected(pair.error());
  const auto public_key = vault_public_key(*pair);
  if (!public_key) return std::unexpected(VaultUseFailure::no_key);
  std::string answer = vault_public_key_text(*public_key);
  uses.insert_or_assign(std::string(use), VaultUseRequest{std::move(*pair), std::move(place), now.plus_seconds(kVaultUseSeconds)});
  return answer;
}

}  // namespace zor::infra::vault_crypto
