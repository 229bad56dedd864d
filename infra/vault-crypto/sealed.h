#pragma once

// Vault key pairs and sealed texts.
//
// A key pair is a 32-byte X25519 secret and, for a pair made for a use, a
// 64-byte ML-KEM-768 seed (d ‖ z). A sealed text is "vs2." (ML-KEM-768 and
// X25519) or "vs1." (X25519 alone) and the base64url, without padding, of:
//   version 2: E (32) ‖ c (1088) ‖ N (12) ‖ AES-256-GCM ciphertext ‖ tag (16)
//   version 1: E (32) ‖ N (12) ‖ ciphertext ‖ tag (16)
// The AES key comes from HKDF-SHA-256: version 2 with salt
// E ‖ R ‖ SHA-256(ek) ‖ SHA-256(c) and input K ‖ Zx, version 1 with salt
// E ‖ R and input Zx, each with its own label (labels.json). The binding, a
// kind label and two to four parts joined by line feeds, is the associated
// data; it is never carried in the text.
//
// Opening gives no reason for a refusal. Every secret made on the way is
// wiped, on failure paths too.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "infra/vault-crypto/mlkem768.h"
#include "infra/vault-crypto/secret.h"
#include "platform/random.h"

namespace zor::infra::vault_crypto {

inline constexpr std::string_view kSealedPrefixV2 = "vs2.";
inline constexpr std::string_view kSealedPrefixV1 = "vs1.";
inline constexpr std::size_t kSealedMinimumV2 = 32 + kMlkemCiphertextSize + 12 + 16;  // 1148
inline constexpr std::size_t kSealedMinimumV1 = 32 + 12 + 16;                         // 60

enum class SealedVersion { v1 = 1, v2 = 2 };

class VaultKeyPair {
 public:
  VaultKeyPair() = default;
  VaultKeyPair(SecretBytes x25519_secret, std::optional<SecretBytes> mlkem_seed)
      : x25519_secret_(std::move(x25519_secret)), mlkem_seed_(std::move(mlkem_seed)) {}
  VaultKeyPair(VaultKeyPair&&) noexcept = default;
  VaultKeyPair& operator=(VaultKeyPair&&) noexcept = default;
  VaultKeyPair(const VaultKeyPair&) = delete;
  VaultKeyPair& operator=(const VaultKeyPair&) = delete;

  const SecretBytes& x25519_secret() const { return x25519_secret_; }
  const std::optional<SecretBytes>& mlkem_seed() const { return mlkem_seed_; }
  void set_mlkem_seed(SecretBytes seed) { mlkem_seed_ = std::move(seed); }

 private:
  SecretBytes x25519_secret_;
  std::optional<SecretBytes> mlkem_seed_;
};

// A fresh X25519 secret from the system's random source, without a seed.
// The failure is os_random's text.
std::expected<VaultKeyPair, std::string> vault_key_pair_new(platform::Random& random);

// The ML-KEM-768 key pair of the seed; none without a 64-byte seed.
std::optional<MlkemKeyPair> mlkem_keypair_from_seed(const VaultKeyPair& pair);

// The X25519 public key of the pair; none when the secret is not 32 bytes.
std::optional<std::array<std::uint8_t, 32>> vault_public_key(const VaultKeyPair& pair);

// A public key as base64url text (43 characters for 32 bytes).
std::string vault_public_key_text(std::span<const std::uint8_t> key);

// The sealed bytes of a text of that version: prefix, strict base64url and
// the least length checked.
std::optional<std::vector<std::uint8_t>> vault_sealed_decode(SealedVersion version, std::string_view text);

// The label, then each part after a line feed; none when there are not two
// to four parts or a part is empty or holds a line feed.
std::optional<std::string> vault_binding_text(std::string_view label, std::span<const std::string_view> parts);

// The plaintext of a text sealed to `pair` under `binding`, or none. A text
// not starting "vs2." is read as version 1.
std::optional<SecretBytes> vault_open_sealed(const VaultKeyPair& pair, std::string_view text, std::string_view binding);

// The version-1 AES key of Zx, E and R.
std::optional<SecretBytes> vault_v1_key(std::span<const std::uint8_t> zx, std::span<const std::uint8_t, 32> e,
                                        std::span<const std::uint8_t, 32> r);

// AES-256-GCM open of `body` (ciphertext ‖ 16-byte tag); the plaintext or
// none, nothing of an unauthenticated plaintext kept.
std::optional<SecretBytes> vault_aead_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 12> nonce,
                                           std::string_view binding, std::span<const std::uint8_t> body);

enum class SealFailure {
  no_randomness,  // the system's random source failed
  refused,        // the recipient's keys cannot be sealed to
};

struct SealRecipient {
  std::array<std::uint8_t, 32> x25519_public{};
  // Version 2 only: the 1184-byte encapsulation key.
  std::vector<std::uint8_t> encapsulation_key;
};

// A sealed text of `version` to the recipient under `binding`.
std::expected<std::string, SealFailure> vault_seal_to(platform::Random& random, SealedVersion version,
                                                      const SealRecipient& recipient, std::string_view binding,
                                                      std::span<const std::uint8_t> plaintext);

}  // namespace zor::infra::vault_crypto
