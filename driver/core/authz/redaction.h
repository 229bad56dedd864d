#pragma once

// Redaction of a recording's secret values. The caller that starts a
// recording names values (passwords, tokens) that must never reach its files;
// the recorder passes every text and JSON value it writes through these two
// operations, which replace each occurrence of each value with "[redacted]".
//
// The value list is the recording's, in the order it keeps them: longest
// first, at most 64, none empty, none twice. Values are applied in list
// order, each on the text the earlier ones produced, occurrences found left
// to right without overlap.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::core::authz {

inline constexpr std::string_view kRedactedText = "[redacted]";

// The text with every listed value replaced, or nothing when no value
// occurs (an empty list always answers nothing). An empty value in the list
// is skipped: it would match everywhere.
std::optional<std::string> mask_protected_value(std::span<const std::string> values, std::string_view text);

// Masks every string and every object key anywhere in `value`, in place, and
// answers whether anything changed. Numbers and booleans are never compared
// with the list. An object whose keys all stay as they are keeps its order
// untouched; when a key changes, the object is rebuilt as if each entry, in
// the original key order, were taken out and put back at the end, an entry
// whose new key is already present taking that entry's place and replacing
// its value. Each value is walked once. The walk is iterative: any nesting
// depth is fine. Strings that do not change are not copied.
bool redact_json_value(std::span<const std::string> values, Json& value);

}  // namespace zor::driver::core::authz
