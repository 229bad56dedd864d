#pragma once

// Every random byte of the vault and the device link: the system-preferred
// generator, and RtlGenRandom when that answers an error status.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "infra/vault-crypto/secret.h"
#include "platform/random.h"

namespace zor::infra::vault_crypto {

// Fills `bytes`. When both generators fail the bytes are wiped and the
// failure reads "no randomness: " and the system's description of the first
// generator's status (its hexadecimal code when the system has none).
std::expected<void, std::string> os_random(platform::Random& random, std::span<std::uint8_t> bytes);

// `n` fresh random bytes.
std::expected<SecretBytes, std::string> os_random_bytes(platform::Random& random, std::size_t n);

}  // namespace zor::infra::vault_crypto
