#pragma once

// Random version-4 UUIDs (RFC 9562) from OpenSSL's generator: the one source
// of random identifiers (consent nonces and daemon instances, capture
// registry ids).

#include <array>
#include <cstdint>
#include <string>

namespace zor {

using Uuid = std::array<std::uint8_t, 16>;

// 16 random bytes from RAND_bytes (OpenSSL 3 keeps one DRBG per thread,
// seeded from the operating system), with the version nibble set to 4 and
// the two variant bits to 1 and 0. When RAND_bytes refuses, the bytes come
// from std::random_device (the operating system's generator) instead.
Uuid random_uuid_v4();

// 16 random bytes made a version-4 UUID: the version nibble set to 4, the
// two variant bits to 1 and 0.
Uuid uuid_v4_from(Uuid random_bytes);

// The 36-character text form: lowercase hexadecimal in groups of 8, 4, 4, 4
// and 12 digits separated by "-"; `uuid_chars` writes it without allocating.
std::string uuid_text(const Uuid& uuid);
std::array<char, 36> uuid_chars(const Uuid& uuid);

// random_uuid_v4 in its text form.
std::string random_uuid_v4_text();

}  // namespace zor
