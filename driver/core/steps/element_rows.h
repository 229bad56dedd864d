#pragma once

// Helpers over the element rows of a window read (the JSON objects of a
// `get_window_state` result's "elements" and "observations"): role
// normalisation, selector matching, the web-content test, the projection of
// a matched row, and bounded JSON text for messages and verdicts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/json.h"
#include "driver/contract/verification/verify_state.h"

namespace zor::driver::core::steps {

// The role with only its ASCII letters and digits kept, lower-cased (spaces,
// punctuation and non-ASCII letters are dropped); then a leading "ax" is
// removed; then the whole of "pushbutton" reads "button", and "pagetab" and
// "tabitem" read "tab". "AXButton", "push button" and "PushButton" all give
// "button".
std::string compact_role(std::string_view role);

using contract::verification::ElementSelector;

// The position of the first element at or after `from` that `selector`
// accepts, or none. A non-object element never matches. With a role, the
// element's "role" must be a string whose `compact_role` equals the
// selector's; with `label_contains`, the element's "label" must be a string
// containing it, both lower-cased (full Unicode case mapping). A selector
// with neither accepts every object.
std::optional<std::size_t> element_matches_selector(std::span<const Json> elements, std::size_t from,
                                                    const ElementSelector& selector);

// The elements by their "element_index" (non-negative integers; a later
// element with an index already seen takes its place). Built once and
// consulted for many elements, since the parent walk looks rows up by index.
class ElementIndexMap {
 public:
  explicit ElementIndexMap(std::span<const Json> elements);
  const Json* find(std::uint64_t element_index) const;
  bool empty() const { return by_index_.empty(); }

 private:
  std::unordered_map<std::uint64_t, const Json*> by_index_;
};

// Whether `element` lies in content the page controls rather than the
// application: starting at the element, for at most 32 steps, true when the
// element's "in_web_content" is true, or its "role" (ASCII lower-cased, spaces
// and underscores removed) contains "webarea" or "document" or equals
// "embedded"; otherwise on to the element whose "element_index" is this one's
// "parent_index". False when there is no such parent, after 32 steps, for a
// non-object element, or when no element has an "element_index".
bool in_untrusted_region(const Json& element, const ElementIndexMap& index);
bool in_untrusted_region(const Json& element, std::span<const Json> elements);

// The members of a matched element shown in a verdict, each copied when
// present, in this order: "element_index", "role", "label", "value",
// "enabled", "selected", "display_only", "frame". A non-object gives {}.
Json project_matched_element(const Json& element);

// The longest text `bounded_json_text` returns, in bytes.
inline constexpr std::size_t kBoundedJsonTextLimit = 2000;

// `value` as compact JSON; "{}" when it cannot be written. A text longer than
// 2000 bytes is cut to its first 1997 bytes, moved back to the start of a
// character, and "..." is appended.
std::string bounded_json_text(const Json& value);

}  // namespace zor::driver::core::steps
