#pragma once

// Checks over the element rows of a window read (the JSON objects of a
// `get_window_state` result's "elements", and its "observations" where a
// caller adds them): role normalisation, the rows a role and label select,
// the web-content test, the summary of a row, and capped JSON text for
// messages and verdicts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "driver/contract/verification/verify_state.h"

namespace zor::driver::core::steps {

// The role with only its ASCII letters and digits kept, lower-cased (spaces,
// punctuation and non-ASCII letters are dropped); then a leading "ax" is
// removed; then the whole of "pushbutton" reads "button", and "pagetab" and
// "tabitem" read "tab". "AXButton", "push button" and "PushButton" all give
// "button"; "AX" alone gives "".
std::string normalize_row_role(std::string_view role);

// A non-negative JSON integer, held signed or unsigned; none for a missing
// member, another type, a negative integer or a fraction.
std::optional<std::uint64_t> row_non_negative_integer(const Json* value);

using contract::verification::ElementSelector;

// Every row `selector` accepts, in row order. With a role, the row must be
// an object whose "role" is a string with the same `normalize_row_role`;
// with `label_contains`, the row must be an object whose "label" is a
// string containing it, both lower-cased (full Unicode case mapping). A
// selector with neither accepts every row.
std::vector<const Json*> find_rows_by_role_and_label(std::span<const Json> rows, const ElementSelector& selector);

// The rows by their "element_index" (non-negative integers; a later row
// with an index already seen takes its place). Built once and consulted for
// many rows, since the parent walk looks rows up by index.
class ElementIndexMap {
 public:
  explicit ElementIndexMap(std::span<const Json> rows);
  const Json* find(std::uint64_t element_index) const;
  bool empty() const { return by_index_.empty(); }

 private:
  std::unordered_map<std::uint64_t, const Json*> by_index_;
};

// Whether `row` lies in content the page controls rather than the
// application. Starting at the row, for at most 32 rows: true when the row's
// "in_web_content" is true, or its "role" (ASCII lower-cased, spaces and
// underscores removed) contains "webarea" or "document" or equals
// "embedded"; otherwise on to the row whose "element_index" is this one's
// "parent_index". False when there is no such parent (or no row has an
// "element_index" at all), and after 32 rows.
bool row_in_web_content(const Json& row, const ElementIndexMap& index);
bool row_in_web_content(const Json& row, std::span<const Json> rows);

// The members of a row shown in a verdict, each copied when present, in
// this order: "element_index", "role", "label", "value", "enabled",
// "selected", "display_only", "frame". A non-object gives {}.
Json summarize_row(const Json& row);

// The longest text `json_text_capped` returns, in bytes.
inline constexpr std::size_t kJsonTextCap = 2000;

// `value` as compact JSON; "{}" when it cannot be written (a text that is
// not UTF-8). A text longer than 2000 bytes is cut to its first 1997 bytes,
// moved back to the start of a character, and "..." is appended.
std::string json_text_capped(const Json& value);

}  // namespace zor::driver::core::steps
