#pragma once

// One-line previews of texts that step results and messages quote.

#include <cstddef>
#include <string>
#include <string_view>

namespace zor::driver::core::steps {

// `text` with every line feed replaced by a space; when that holds more than
// `limit` characters (Unicode scalar values), its first `limit` characters
// followed by "…". Never fails: a byte that does not start a well-formed
// sequence counts as one character and is kept as it is.
std::string one_line_preview(std::string_view text, std::size_t limit);

// The first `limit` characters of `text` (all of it when it has no more),
// counted as `one_line_preview` counts them.
std::string_view leading_characters(std::string_view text, std::size_t limit);

}  // namespace zor::driver::core::steps
