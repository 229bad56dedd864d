#pragma once

// ML-KEM-768 as the final FIPS 203 specifies it: key generation from the
// seed d ‖ z, encapsulation with a given message m, decapsulation with
// implicit rejection, and the encapsulation-key check. Secret
// intermediates are wiped; comparisons and the rejection select run in
// constant time, and Compress divides by q through a multiplication.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "infra/vault-crypto/secret.h"

namespace zor::infra::vault_crypto {

inline constexpr std::size_t kMlkemEncapsulationKeySize = 1184;
inline constexpr std::size_t kMlkemDecapsulationKeySize = 2400;
inline constexpr std::size_t kMlkemCiphertextSize = 1088;
inline constexpr std::size_t kMlkemSharedSecretSize = 32;
inline constexpr std::size_t kMlkemSeedSize = 64;

struct MlkemKeyPair {
  std::array<std::uint8_t, kMlkemEncapsulationKeySize> encapsulation_key{};
  SecretBytes decapsulation_key;  // kMlkemDecapsulationKeySize bytes
};

struct MlkemEncapsulation {
  std::array<std::uint8_t, kMlkemCiphertextSize> ciphertext{};
  SecretBytes shared_secret;  // kMlkemSharedSecretSize bytes
};

// ML-KEM.KeyGen_internal(d, z).
MlkemKeyPair mlkem_keygen_internal(std::span<const std::uint8_t, 32> d, std::span<const std::uint8_t, 32> z);
// ML-KEM.Encaps_internal(ek, m); `ek` is taken as it is (check it first).
MlkemEncapsulation mlkem_encaps_internal(std::span<const std::uint8_t, kMlkemEncapsulationKeySize> ek,
                                         std::span<const std::uint8_t, 32> m);
// ML-KEM.Decaps_internal(dk, c): the shared secret, or the implicit
// rejection key J(z ‖ c) when `c` is not what `dk` would have made.
SecretBytes mlkem_decaps(std::span<const std::uint8_t, kMlkemDecapsulationKeySize> dk,
                         std::span<const std::uint8_t, kMlkemCiphertextSize> c);
// The encapsulation key's modulus check: every 12-bit coefficient below
// 3329 (decode, reduce, encode again, compare).
bool mlkem_check_encapsulation_key(std::span<const std::uint8_t, kMlkemEncapsulationKeySize> ek);

// Compress_d(x) for x in [0, q) and d in 1..11, exposed for its test.
std::uint16_t mlkem_compress(std::uint16_t x, int d);

}  // namespace zor::infra::vault_crypto
