#include "driver/core/window_state/tree_diff.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "driver/core/window_state/internal/row_views.h"
#include "driver/core/window_state/white_space.h"

namespace zor::driver::core::window_state {

namespace {

using detail::RowView;
using detail::same_row;

constexpr std::size_t kListedRanges = 20;

// Walks the edit script: pending deletes and inserts form a hunk that is
// flushed at the next keep (pairing by identity key), and kept rows with
// indices extend or close the open reindex range. Only the rows of hunks
// become `MarkdownRow`s, when they are flushed.
class HunkBuilder {
 public:
  HunkBuilder(std::vector<RowView>& old_rows, std::vector<RowView>& new_rows)
      : old_rows_(old_rows), new_rows_(new_rows) {}

  void remove(std::size_t old_row) { deletes_.push_back(detail::to_markdown_row(std::move(old_rows_[old_row]))); }
  void insert(std::size_t new_row) { inserts_.push_back(detail::to_markdown_row(std::move(new_rows_[new_row]))); }

  void keep(std::size_t old_row, std::size_t new_row) {
    flush();
    const RowView& before = old_rows_[old_row];
    const RowView& after = new_rows_[new_row];
    if (!before.has_index || !after.has_index) {
      return;
    }
    const auto shift = static_cast<std::int64_t>(after.index - before.index);
    if (open_ && open_->shift == shift) {
      open_->old_last = before.index;
      return;
    }
    close_range();
    if (shift != 0) {
      open_ = ReindexRange{before.index, before.index, shift};
    }
  }

  TreeDiff finish() {
    flush();
    close_range();
    return std::move(diff_);
  }

 private:
  void close_range() {
    if (open_) {
      diff_.reindexed.push_back(*open_);
      open_.reset();
    }
  }

  // Each inserted row, in order, pairs with the first unpaired deleted row
  // of the same hunk with its key. The deletes are sorted by key (stably, so
  // equal keys stay in order) and each key's group is consumed from its
  // front: O(h log h) per hunk, whatever the keys hold.
  void flush() {
    if (!deletes_.empty() && !inserts_.empty()) {
      const auto key_of = [&](std::size_t pending) -> const std::string& { return deletes_[pending].key; };
      by_key_.resize(deletes_.size());
      std::iota(by_key_.begin(), by_key_.end(), std::size_t{0});
      std::ranges::stable_sort(by_key_, [&](std::size_t a, std::size_t b) { return key_of(a) < key_of(b); });
      used_.assign(deletes_.size(), 0);  // per group start: members taken
      paired_.assign(deletes_.size(), false);
      for (MarkdownRow& row : inserts_) {
        const auto group = std::ranges::lower_bound(by_key_, row.key, std::less<>{}, key_of);
        const auto start = static_cast<std::size_t>(group - by_key_.begin());
        const std::size_t candidate = start < by_key_.size() ? start + used_[start] : start;
        if (candidate < by_key_.size() && key_of(by_key_[candidate]) == row.key) {
          ++used_[start];
          paired_[by_key_[candidate]] = true;
          diff_.changed.push_back(std::move(row));
        } else {
          diff_.added.push_back(std::move(row));
        }
      }
      for (std::size_t pending = 0; pending < deletes_.size(); ++pending) {
        if (!paired_[pending]) {
          diff_.removed.push_back(std::move(deletes_[pending]));
        }
      }
    } else {
      std::ranges::move(inserts_, std::back_inserter(diff_.added));
      std::ranges::move(deletes_, std::back_inserter(diff_.removed));
    }
    deletes_.clear();
    inserts_.clear();
  }

  std::vector<RowView>& old_rows_;
  std::vector<RowView>& new_rows_;
  std::vector<MarkdownRow> deletes_;
  std::vector<MarkdownRow> inserts_;
  std::vector<std::size_t> by_key_;
  std::vector<std::size_t> used_;
  std::vector<bool> paired_;
  std::optional<ReindexRange> open_;
  TreeDiff diff_;
};

// Small integers per distinct (indent, content) of the middle rows, so the
// table compares numbers: ids[k] for old row first + k (k < m), then for new
// row first + k - m. Sorting rather than hashing keeps this O(r log r)
// whatever the rows hold.
std::vector<std::uint32_t> row_ids(const std::vector<RowView>& old_rows, const std::vector<RowView>& new_rows,
                                   std::size_t first, std::size_t m, std::size_t n) {
  const auto row = [&](std::uint32_t k) -> const RowView& {
    return k < m ? old_rows[first + k] : new_rows[first + k - m];
  };
  std::vector<std::uint32_t> order(m + n);
  std::iota(order.begin(), order.end(), std::uint32_t{0});
  std::ranges::sort(order, [&](std::uint32_t a, std::uint32_t b) {
    const RowView& x = row(a);
    const RowView& y = row(b);
    const int by_content = x.content().compare(y.content());
    return by_content != 0 ? by_content < 0 : x.indent < y.indent;
  });
  std::vector<std::uint32_t> ids(m + n);
  std::uint32_t next = 0;
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && !same_row(row(order[k - 1]), row(order[k]))) {
      ++next;
    }
    ids[order[k]] = next;
  }
  return ids;
}

// The middle of the edit script: longest common subsequence by a table
// filled from the end, then the walk that keeps equal rows and otherwise
// deletes first unless inserting keeps a longer common part. Only the m × n
// inner cells are stored; the last row and column of the table are zero.
void diff_middle(HunkBuilder& hunks, const std::vector<RowView>& old_rows, const std::vector<RowView>& new_rows,
                 std::size_t first, std::size_t m, std::size_t n) {
  if (m == 0 || n == 0) {
    for (std::size_t i = 0; i < m; ++i) {
      hunks.remove(first + i);
    }
    for (std::size_t j = 0; j < n; ++j) {
      hunks.insert(first + j);
    }
    return;
  }
  const std::vector<std::uint32_t> ids = row_ids(old_rows, new_rows, first, m, n);
  const std::uint32_t* const old_ids = ids.data();
  const std::uint32_t* const new_ids = ids.data() + m;

  const auto table = std::make_unique_for_overwrite<std::uint32_t[]>(m * n);
  {
    // Last row: 1 where the rows are equal, else the cell to the right.
    std::uint32_t* const last = table.get() + (m - 1) * n;
    std::uint32_t right = 0;
    for (std::size_t j = n; j-- > 0;) {
      right = old_ids[m - 1] == new_ids[j] ? 1 : right;
      last[j] = right;
    }
  }
  for (std::size_t i = m - 1; i-- > 0;) {
    std::uint32_t* const row = table.get() + i * n;
    const std::uint32_t* const below = row + n;
    const std::uint32_t id = old_ids[i];
    // Last column: 1 where equal, else the cell below.
    row[n - 1] = id == new_ids[n - 1] ? 1 : below[n - 1];
    for (std::size_t j = n - 1; j-- > 0;) {
      row[j] = id == new_ids[j] ? below[j + 1] + 1 : std::max(below[j], row[j + 1]);
    }
  }
  const auto cell = [&](std::size_t i, std::size_t j) -> std::uint32_t {
    return i < m && j < n ? table[i * n + j] : 0;
  };

  std::size_t i = 0;
  std::size_t j = 0;
  while (i < m && j < n) {
    if (old_ids[i] == new_ids[j]) {
      hunks.keep(first + i++, first + j++);
    } else if (cell(i + 1, j) >= cell(i, j + 1)) {
      hunks.remove(first + i++);
    } else {
      hunks.insert(first + j++);
    }
  }
  for (; i < m; ++i) {
    hunks.remove(first + i);
  }
  for (; j < n; ++j) {
    hunks.insert(first + j);
  }
}

std::uint64_t listed_bytes(const std::vector<MarkdownRow>& rows) {
  std::uint64_t total = 0;
  for (const MarkdownRow& row : rows) {
    total += row.line.size() + 3;
  }
  return total;
}

}  // namespace

std::expected<TreeDiff, SinceStatus> diff_tree_rows(std::string_view baseline_tree, std::string_view current_tree) {
  std::vector<RowView> old_rows = detail::parse_row_views(baseline_tree);
  std::vector<RowView> new_rows = detail::parse_row_views(current_tree);
  const std::size_t old_count = old_rows.size();
  const std::size_t new_count = new_rows.size();

  std::size_t prefix = 0;
  while (prefix < old_count && prefix < new_count && same_row(old_rows[prefix], new_rows[prefix])) {
    ++prefix;
  }
  std::size_t suffix = 0;
  while (suffix < old_count - prefix && suffix < new_count - prefix &&
         same_row(old_rows[old_count - 1 - suffix], new_rows[new_count - 1 - suffix])) {
    ++suffix;
  }
  const std::size_t m = old_count - prefix - suffix;
  const std::size_t n = new_count - prefix - suffix;
  // m × n ≥ 6,000,001, without overflowing; nothing of the middle is
  // allocated before this.
  if (m != 0 && n > kMaxDiffCells / m) {
    return std::unexpected(SinceStatus::diff_too_large);
  }

  HunkBuilder hunks(old_rows, new_rows);
  for (std::size_t k = 0; k < prefix; ++k) {
    hunks.keep(k, k);
  }
  diff_middle(hunks, old_rows, new_rows, prefix, m, n);
  for (std::size_t k = suffix; k > 0; --k) {
    hunks.keep(old_count - k, new_count - k);
  }
  TreeDiff diff = hunks.finish();

  // The listed lines, 3 bytes of framing each, may take at most 60 % of the
  // current tree text (100 S > 60 C, divided by 20). The sums stay far below
  // 2^62: every byte counted is held in memory.
  const std::uint64_t listed = listed_bytes(diff.added) + listed_bytes(diff.changed) + listed_bytes(diff.removed);
  if (listed * 5 > std::uint64_t{current_tree.size()} * 3) {
    return std::unexpected(SinceStatus::too_much_changed);
  }
  return diff;
}

bool tree_diff_is_empty(const TreeDiff& diff) {
  return diff.added.empty() && diff.changed.empty() && diff.removed.empty();
}

std::string tree_diff_text(const TreeDiff& diff, std::string_view baseline_snapshot_id,
                           std::string_view current_snapshot_id) {
  if (tree_diff_is_empty(diff)) {
    return fmt::format(
        "no change since {0}. Rows and indices are as before; use snapshot_id {1} in element_tokens ({1}:N).",
        baseline_snapshot_id, current_snapshot_id);
  }
  std::string text = fmt::format(
      "since {0}: {2} added, {3} changed, {4} removed. Use element_tokens {1}:N for + and ~ rows and unchanged "
      "rows; - ids are from {0}.\n",
      baseline_snapshot_id, current_snapshot_id, diff.added.size(), diff.changed.size(), diff.removed.size());
  const auto list = [&](std::string_view mark, const std::vector<MarkdownRow>& rows) {
    for (const MarkdownRow& row : rows) {
      text += mark;
      text += row.line;
      text += '\n';
    }
  };
  list("+ ", diff.added);
  list("~ ", diff.changed);
  list("- ", diff.removed);
  for (std::size_t k = 0; k < diff.reindexed.size() && k < kListedRanges; ++k) {
    const ReindexRange& range = diff.reindexed[k];
    // The shifted ends as signed numbers, in the index's own 64-bit
    // arithmetic.
    const auto moved = [&](std::uint64_t index) {
      return static_cast<std::int64_t>(index + static_cast<std::uint64_t>(range.shift));
    };
    fmt::format_to(std::back_inserter(text), "reindexed: [{}-{}] -> [{}-{}]\n", range.old_first, range.old_last,
                   moved(range.old_first), moved(range.old_last));
  }
  if (diff.reindexed.size() > kListedRanges) {
    text += "reindexed: more shifted ranges not listed; pass full_output or omit since for a fresh index.\n";
  }
  text.resize(detail::without_trailing_space(text));
  return text;
}

}  // namespace zor::driver::core::window_state
