#pragma once

// The decimal number grammar of argument texts, shared by the coercion of
// string arguments to schema types and by the tool-argument normalisation,
// so that both read "2.5", "-.5", "5." or "1e3" the same way.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zor::text {

// A 64-bit floating-point number: an optional sign, decimal digits with an
// optional fraction (a leading or trailing point allowed) and exponent, or
// the words inf, infinity and nan in any letter case. Never hexadecimal, no
// white space (trim first). Too large a value reads as an infinity of its
// sign, too small as a zero of its sign. Callers decide what a non-finite
// result means for them.
std::optional<double> parse_f64(std::string_view text);

// An unsigned decimal number that fits 64 bits, with at most one leading
// "+": anything else (empty, a lone sign, "-", white space, another
// character, overflow) is no number.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text);

}  // namespace zor::text
