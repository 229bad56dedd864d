#pragma once

// What the UI Automation and MSAA walks of one read share (internal to the
// module).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/query/element_query.h"
#include "driver/platform-windows/uia/element_record.h"
#include "driver/platform-windows/uia/tree_walk.h"

namespace zor::driver::platform_windows::uia::detail {

struct UiaWalkContext {
  core::query::WalkBudget& budget;
  std::uint64_t max_depth = 0;
  bool complete = true;
  // The query's terms once installed: only on a budget in query mode, for a
  // query that is not blank. The walk counts the rows that mention them.
  std::optional<std::vector<std::string>> terms;
};

// The rows one walk produced, and the numbers it handed out.
struct WalkRows {
  std::vector<UiaElementRecord> elements;
  std::vector<TreeRowLine> lines;
  std::size_t counter = 0;
};

// Installs the query's terms when the budget is in query mode and the query
// holds a character other than white space.
void install_query(UiaWalkContext& context, std::optional<std::string_view> query);

// After a row reader ran: counts the line it added, if any, as a match when
// it mentions an installed term.
void count_match(UiaWalkContext& context, const std::vector<TreeRowLine>& lines, std::size_t lines_before);

// The walk's text: the lines joined, or with a query their projection (capped
// at the element cap when the terms are installed, a cut noted in the
// budget).
std::string render_tree_text(UiaWalkContext& context, const std::vector<TreeRowLine>& lines,
                             std::optional<std::string_view> query);

// A failed read: the line alone.
UiaTreeWalk failed_walk(std::string line);

}  // namespace zor::driver::platform_windows::uia::detail
