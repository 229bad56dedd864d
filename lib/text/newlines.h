#pragma once

// Line breaks brought to one form, so a text typed with CR LF compares
// equal to the same text stored by a control that keeps LF alone.

#include <string>
#include <string_view>

namespace zor::text {

// Every CR LF pair becomes LF, then every remaining CR becomes LF. Every
// other byte is kept as it is; never fails.
std::string normalize_newlines(std::string_view text);

}  // namespace zor::text
