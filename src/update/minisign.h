#pragma once

// Checks minisign signatures of downloaded installers. The key and the
// signature arrive as base64 of their whole files (a comment line, then the
// key or the signature lines). Every way a check can go wrong refuses: an
// unreadable key, a malformed signature file, an unknown algorithm, another
// key's id, a signature that does not verify, any error of the crypto
// library.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zor::app::update {

inline constexpr char kSignatureFailed[] = "The signature verification failed";

struct MinisignKey {
  std::array<std::uint8_t, 8> id{};
  std::array<std::uint8_t, 32> key{};
};

// Strict base64 (`base64_decode_strict`), and never empty: "not base64".
std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

// The public key file, base64-encoded as a whole: an "untrusted comment: "
// line, then the key line (base64 of "Ed", the 8-byte key id and the
// 32-byte Ed25519 key).
std::expected<MinisignKey, std::string> read_minisign_key(std::string_view base64_file);

// Verifies `data` against the signature file (base64 of the whole file:
// "untrusted comment: ", the signature line, "trusted comment: ", the
// global signature) under the key file. Both "Ed" (the file itself signed)
// and "ED" (its BLAKE2b-512 signed) are accepted; the global signature
// over the file's signature and the trusted comment must verify too.
std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                                                 std::string_view key_base64);

}  // namespace zor::app::update
