#pragma once

// Text as the desktop hands it out (UTF-16 that may hold an embedded NUL or an
// unpaired surrogate) and the conversions tool code applies to it.

#include <string>
#include <string_view>

namespace zor::platform {

// UTF-16 to UTF-8. Every unpaired surrogate becomes U+FFFD; NULs are kept.
std::string utf16_to_utf8(std::u16string_view text);

// The text holds a high surrogate not followed by a low one, or a low
// surrogate not preceded by a high one: it is not valid UTF-16, which
// `utf16_to_utf8` would hide.
bool has_unpaired_surrogate(std::u16string_view text);

// UTF-8 to UTF-16. Each ill-formed sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// Well-formed UTF-8: no stray continuation byte, no overlong form, no
// surrogate, nothing past U+10FFFF, no sequence cut short.
bool is_utf8(std::string_view bytes);

// The text up to its first NUL (all of it when there is none).
std::u16string_view cut_at_nul(std::u16string_view text);

// Empty, or only white space (the Unicode White_Space characters).
bool is_blank(std::string_view utf8);

// ASCII letters lower-cased; every other byte kept.
std::string ascii_lowercase(std::string_view text);

}  // namespace zor::platform
