#pragma once

// Base64 (RFC 4648): the one encoder every unit uses, for images sent in tool
// results and for the policy language's built-ins. Encoding only; the
// policy language keeps its own decoder, which must report errors its way.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zor {

enum class Base64Alphabet : std::uint8_t {
  standard,  // "+" and "/" (RFC 4648 section 4)
  url,       // "-" and "_" (RFC 4648 section 5)
};

// `bytes` in base64, padded with "=" to a multiple of four characters unless
// `pad` is false. The text is 4 × ceil(n / 3) characters with padding; an
// input too long for that length to fit `std::string` throws
// std::length_error before anything is allocated.
std::string base64_encode(std::span<const std::uint8_t> bytes, Base64Alphabet alphabet = Base64Alphabet::standard,
                          bool pad = true);
// The length of the padded text of `size` bytes (throws std::length_error
// when it cannot fit a std::string).
std::size_t base64_padded_length(std::size_t size);
// Appends the padded standard text of `bytes` to `out`, in place (for a
// record assembled around the text in one buffer).
void base64_append(std::span<const std::uint8_t> bytes, std::string& out);

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet = Base64Alphabet::standard,
                          bool pad = true);

}  // namespace zor
