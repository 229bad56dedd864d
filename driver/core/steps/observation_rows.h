#pragma once

// What a window read publishes of its rows besides the tree text: the
// observation rows (readable rows without an action handle), filtered by
// the read's query and capped, and the element rows cut down to those the
// query-filtered tree text lists.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/contract/windows/rows.h"

namespace zor::driver::core::steps {

// The most observation rows one read publishes.
inline constexpr std::size_t kObservationRowCap = 500;

// Writes "observations" into `output` (an object being built), and before
// it "observations_truncated": true when more than 500 records were kept.
// Without a query every record is kept. With one, the query is lower-cased
// (Unicode), split at "|", each piece trimmed of white space and empty
// pieces dropped; when none is left, the whole lower-cased query, untrimmed,
// is the one term. A record is kept when a term is part of its lower-cased
// role, label or value. Records keep their order; the query filters before
// the cap. Each row is the record's JSON with a frame number that is not
// finite written as null. A key already in `output` keeps its place.
void serialize_window_observations(Json& output, std::vector<contract::windows::WindowObservation> observations,
                                   std::optional<std::string_view> query);

// Without a query, `rows` unchanged. With one, only the rows whose
// "element_index" is a non-negative integer that the tree text lists: a
// line that, after its leading white space, starts with "- [" and holds a
// "]" later, with a decimal number (one optional "+", 64 bits) between the
// "[" and the first "]". No listed line drops every row.
std::vector<Json> keep_elements_listed_in_tree(std::vector<Json> rows, bool has_query, std::string_view tree_text);

}  // namespace zor::driver::core::steps
