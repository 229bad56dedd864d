#pragma once

// Time-based one-time passwords (RFC 6238 over RFC 4226's HOTP): seeds read
// from "otpauth://totp" URIs or bare base32 secrets, and codes.

#include <cstdint>
#include <optional>
#include <string_view>

#include "infra/vault-crypto/secret.h"

namespace zor::infra::vault_crypto {

enum class TotpAlgorithm { sha1, sha256, sha512 };

struct TotpParams {
  SecretBytes secret;  // 10 to 128 bytes
  TotpAlgorithm algorithm = TotpAlgorithm::sha1;
  std::uint64_t period = 30;  // seconds, 1 to 300
  std::uint32_t digits = 6;   // 6 to 8
};

// A seed: trimmed of Unicode white space, then a URI (scheme "otpauth://"
// in either case, type "totp", query keys secret, algorithm, digits,
// period) or a bare base32 secret. None for anything else; every secret
// byte read on the way is wiped.
std::optional<TotpParams> totp_parse_uri(std::string_view text);

// Lenient base32 (RFC 4648 alphabet): trailing "=" removed, tab, space and
// "-" skipped, small letters taken as capitals, leftover bits dropped; 10 to
// 128 bytes or none.
std::optional<SecretBytes> totp_base32_decode(std::string_view text);

// The code at `now` (whole seconds since 1970), exactly `digits` decimal
// digits.
SecretText totp_code(const TotpParams& params, std::uint64_t now);

}  // namespace zor::infra::vault_crypto
