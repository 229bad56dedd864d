#pragma once

// Base64 (RFC 4648): the one encoder every unit uses, for images sent in tool
// results and for the policy language's built-ins, and the strict decoder of
// what must be standard padded text (a screenshot a browser sends, a
// signature file). The policy language keeps its own decoder, which must
// report errors its way.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Standard padded base64, strictly: a length that is a multiple of 4, "="
// only as the last one or two characters, no white space, and the bits the
// padding leaves over zero (one text for each byte string). The error names
// what was wrong and its offset.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode_strict(std::string_view text);

}  // namespace zor
