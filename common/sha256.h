#pragma once

// SHA-256 (FIPS 180-4) on OpenSSL's libcrypto: the one implementation every
// unit uses for digests (policy digests, pipe lock names, capture hashes,
// consent request and resource digests).
//
// A digest is written as 64 lowercase hexadecimal digits, high nibble first.
// libcrypto failing to hash is not an input the caller can cause: an
// allocation failure throws std::bad_alloc like any allocation, and any other
// refusal of libcrypto stops the process with a fixed message.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace zor {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Lowercase hexadecimal, two digits per byte, high nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// One-shot digests of a byte string.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Streaming: the digest of everything passed to `update`, in order. `finish`
// answers the digest and starts the stream over, empty. Movable, not
// copyable; a moved-from stream may only be destroyed or assigned to.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&& other) noexcept;
  Sha256Stream& operator=(Sha256Stream&& other) noexcept;
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  Sha256Stream& update(std::span<const std::uint8_t> bytes);
  Sha256Stream& update(std::string_view bytes);

  Sha256Digest finish();
  std::string finish_hex();

 private:
  evp_md_ctx_st* context_;
};

}  // namespace zor
