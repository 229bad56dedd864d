#pragma once

// Session labels are namespaced per driver runtime, so that two runtimes in
// one process never share a session by accident:
//
//   "__zor_runtime_" + 32 hexadecimal digits of the runtime id + ":" + label
//
// The prefix is removed again from everything that leaves the runtime.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"

namespace zor::driver::core::session {

inline constexpr std::string_view kRuntimeNamespaceMarker = "__zor_runtime_";

using RuntimeId = std::array<std::uint8_t, 16>;

// The 32 lowercase hexadecimal digits of the id, high nibble first.
std::string runtime_id_text(const RuntimeId& id);
// "__zor_runtime_" + the id's text + ":".
std::string runtime_namespace_prefix(const RuntimeId& id);

// The label as this runtime keys it: empty and "default" stay as they are, a
// label already carrying `prefix` is kept, any other gets the prefix.
std::string namespace_session_label(std::string_view prefix, std::string_view label);

// The public part of a namespaced label (the text after the prefix), or the
// label unchanged when it is not namespaced exactly.
std::string_view public_session_label(std::string_view label);

// Removes every occurrence of `prefix` from the strings and object keys of
// `value`, in place. Object members keep their order; when two keys become
// equal the later value replaces the earlier one and the result is true.
// Walks iteratively, so any nesting depth is safe.
bool strip_runtime_namespace_in_json(Json& value, std::string_view prefix);

// Removes every occurrence of `prefix` from `text` (non-overlapping, left to
// right). Returns whether anything was removed.
bool strip_prefix_occurrences(std::string& text, std::string_view prefix);

}  // namespace zor::driver::core::session
