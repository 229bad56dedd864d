#pragma once

// Text matching as a person reads it: texts trimmed of Unicode white space
// and lower-cased with full Unicode case mapping, then searched for a
// needle anywhere or at a word start. Every search is linear in the length
// of both texts, whatever they hold.

#include <string>
#include <string_view>

namespace zor::text {

// `text` trimmed of Unicode white space, then lower-cased (full mapping).
std::string fold_text(std::string_view text);

// Whether `needle` occurs in `haystack`, byte for byte. An empty needle
// occurs everywhere.
bool contains_bytes(std::string_view haystack, std::string_view needle);

// Whether `value` holds `needle` once both are folded.
bool folded_contains(std::string_view value, std::string_view needle);

// ASCII letters and digits, and the characters Unicode calls alphabetic or
// numeric (general category N).
bool is_letter_or_digit(char32_t code_point);

// Whether `needle` occurs in `haystack` at a word start: at its beginning or
// right after a character that is not a letter or digit (a byte that does
// not end a well-formed character counts as neither). Both texts are taken
// as given; an empty needle never matches.
bool contains_at_word_start(std::string_view haystack, std::string_view needle);

}  // namespace zor::text
