#pragma once

// Texts written the way Python's repr() writes a str.

#include <string>
#include <string_view>

namespace zor::infra::device_agent::shared {

// Quoted with apostrophes, or with double quotes when the text holds an
// apostrophe and no double quote; the chosen quote and the backslash are
// escaped, tab, line feed and carriage return as \t \n \r, and every other
// character Python does not print (controls, format characters, private use,
// unassigned code points, separators other than the space) as \xhh, \uhhhh
// or \Uhhhhhhhh. A sequence of bytes that is not UTF-8 reads as U+FFFD.
std::string py_str_repr(std::string_view text);

// Whether Python prints the character as it is in a repr(): the space, and
// everything but controls, format characters, private use, surrogates,
// unassigned code points and the other separators.
bool py_printable(char32_t c);

}  // namespace zor::infra::device_agent::shared
