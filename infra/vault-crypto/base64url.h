#pragma once

// Base64url (the URL- and filename-safe alphabet: "-" and "_" for 62 and 63)
// without padding.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zor::infra::vault_crypto {

std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Strict: refuses "=", every character outside the alphabet ("+", "/" and
// white space included), a final group of one character, and a final
// character whose leftover low bits are not zero.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

}  // namespace zor::infra::vault_crypto
