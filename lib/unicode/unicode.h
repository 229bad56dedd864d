#pragma once

// Unicode text helpers of the driver core: UTF-8 validity, full case mapping
// (ICU, root locale: "ß" upper-cases to "SS", a final sigma lower-cases to
// "ς") and trimming of Unicode white space.

#include <string>
#include <string_view>

namespace zor::unicode {

bool is_valid_utf8(std::string_view text);

// The code points of UTF-8 text, in order; each byte of an ill-formed
// sequence becomes U+FFFD.
std::u32string utf8_code_points(std::string_view text);

// Full Unicode case mapping of UTF-8 text. Ill-formed bytes are kept as
// they are.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// White space is the Unicode White_Space property.
bool is_unicode_space(char32_t code_point);
// `text` without leading and trailing white space; ill-formed bytes are not
// white space.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace zor::unicode
