#pragma once

// Thin wrappers over OpenSSL's EVP: X25519 (RFC 7748), HKDF-SHA-256
// (RFC 5869, through EVP_KDF "HKDF"), AES-256-GCM and SHA-256. Failures give
// none without a reason; secret outputs are wiped buffers.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "infra/vault-crypto/secret.h"

namespace zor::infra::vault_crypto {

// X25519(secret, base point 9).
std::optional<std::array<std::uint8_t, 32>> x25519_public_key(std::span<const std::uint8_t, 32> secret);
// X25519(secret, peer). None when OpenSSL refuses (it may refuse an
// all-zero result itself; callers test for one anyway).
std::optional<SecretBytes> x25519_shared(std::span<const std::uint8_t, 32> secret,
                                         std::span<const std::uint8_t, 32> peer);
bool all_zero(std::span<const std::uint8_t> bytes);

// HKDF-SHA-256 extract and expand to `length` bytes.
std::optional<SecretBytes> hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                                       std::span<const std::uint8_t> info, std::size_t length);

std::array<std::uint8_t, 32> sha256_of(std::span<const std::uint8_t> bytes);

// AES-256-GCM over `buffer` in place: encrypting fills `tag`; decrypting
// checks `tag` (OpenSSL compares the computed tag in constant time) and
// answers false on a mismatch, the buffer then holding unauthenticated
// bytes that the caller wipes.
bool aes256gcm_encrypt(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                       std::span<const std::uint8_t> aad, std::span<std::uint8_t> buffer,
                       std::span<std::uint8_t, 16> tag);
bool aes256gcm_decrypt(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                       std::span<const std::uint8_t> aad, std::span<std::uint8_t> buffer,
                       std::span<const std::uint8_t, 16> tag);

}  // namespace zor::infra::vault_crypto
