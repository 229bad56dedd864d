#pragma once

// The `since` diff: two tree texts of the same window and scope compared row
// by row. Rows are equal when their content and indentation are; an index
// that moved does not make a row different, and the moves are reported as
// ranges. Within one run of changes between unchanged rows, a removed and an
// added row with the same identity key become one changed row.
//
// The common prefix and suffix are taken off first, so small edits in large
// trees stay cheap. The rest is a longest-common-subsequence table of
// unsigned 32-bit cells, refused before anything is allocated when the
// middle is 6,000,001 cells or more ("diff_too_large"). The table's pairing
// rule (on a tie the old row is deleted first) decides which rows pair, so
// the table is not traded for a linear-space algorithm. A diff whose listed
// lines would exceed 60 % of the current tree text is refused too
// ("too_much_changed"): a full read says more.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/window_state/since_status.h"
#include "driver/core/window_state/tree_rows.h"

namespace zor::driver::core::window_state {

// A run of kept rows whose new index is the old one plus `shift`.
struct ReindexRange {
  std::uint64_t old_first = 0;
  std::uint64_t old_last = 0;
  std::int64_t shift = 0;

  friend bool operator==(const ReindexRange&, const ReindexRange&) = default;
};

struct TreeDiff {
  std::vector<MarkdownRow> added;    // new rows
  std::vector<MarkdownRow> changed;  // new rows
  std::vector<MarkdownRow> removed;  // old rows
  std::vector<ReindexRange> reindexed;
};

// The largest middle (old rows × new rows) the table is built for.
inline constexpr std::uint64_t kMaxDiffCells = 6'000'000;

// The diff of the baseline tree text against the current one, or
// `diff_too_large` / `too_much_changed`.
std::expected<TreeDiff, SinceStatus> diff_tree_rows(std::string_view baseline_tree, std::string_view current_tree);

// No row added, changed or removed (ranges may still be listed).
bool tree_diff_is_empty(const TreeDiff& diff);

// The `tree_diff` text: the no-change sentence, or the counts, the rows
// ("+", "~", "-"), at most 20 "reindexed:" ranges and a line for the rest,
// without trailing white space.
std::string tree_diff_text(const TreeDiff& diff, std::string_view baseline_snapshot_id,
                           std::string_view current_snapshot_id);

}  // namespace zor::driver::core::window_state
