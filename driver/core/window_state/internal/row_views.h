#pragma once

// The row parser behind `parse_tree_markdown_rows`, in a form that costs no
// allocation per row: rows point into the tree text, and only a row whose
// continuation lines are not contiguous in the text (a dropped carriage
// return, a skipped blank line) owns a copy. The diff compares these and
// turns only the rows it lists into `MarkdownRow`s (internal to the module).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/window_state/tree_rows.h"

namespace zor::driver::core::window_state::detail {

struct RowView {
  // `line` is the text after "- " plus continuation lines; `content` is its
  // tail from `content_offset` on (continuations extend both alike). The
  // identity key is read from the first `first_line_size` bytes of the line,
  // when the row is turned into a `MarkdownRow`.
  std::string_view line() const { return owned_line ? std::string_view(*owned_line) : line_view; }
  std::string_view content() const { return line().substr(content_offset); }

  std::string_view line_view;
  std::unique_ptr<std::string> owned_line;
  std::uint64_t index = 0;
  std::uint64_t indent = 0;
  std::size_t content_offset = 0;
  std::size_t first_line_size = 0;
  bool has_index = false;
};

// Rows are equal when their content and indentation are.
inline bool same_row(const RowView& a, const RowView& b) {
  return a.indent == b.indent && a.content() == b.content();
}

// `tree_text` must outlive the rows.
std::vector<RowView> parse_row_views(std::string_view tree_text);

// The index of the first row of `parse_row_views(tree_text)` that has an
// index other than 0, or 0 when none has; read without building the rows.
std::uint64_t first_nonzero_row_index(std::string_view tree_text);

// The row with its own copies of the texts and its joined identity key.
MarkdownRow to_markdown_row(RowView&& row);

}  // namespace zor::driver::core::window_state::detail
