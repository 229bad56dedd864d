#include "driver/core/window_state/tree_rows.h"

#include <algorithm>
#include <string>

#include "lib/text/number_text.h"
#include "driver/core/window_state/internal/row_views.h"
#include "driver/core/window_state/white_space.h"

namespace zor::driver::core::window_state {

namespace detail {

namespace {

// The third part of the identity key: the automation id after the first
// "id=" (up to white space or "]"), or else the quoted name after the role.
std::string_view identity_of(std::string_view content, std::string_view role) {
  if (const auto id = content.find("id="); id != std::string_view::npos) {
    const std::string_view rest = content.substr(id + 3);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ']' && space_length(rest, end) == 0) {
      ++end;
    }
    return rest.substr(0, end);
  }
  std::string_view after = content.substr(role.size());
  after.remove_prefix(leading_space(after));
  if (after.empty() || after.front() != '"') {
    return {};
  }
  after.remove_prefix(1);
  return after.substr(0, after.find('"'));
}

RowView parse_row(std::string_view rest, std::size_t indent) {
  RowView row;
  row.indent = indent;
  row.line_view = rest;
  row.first_line_size = rest.size();
  if (rest.size() >= 2 && rest.front() == '[') {
    if (const auto close = rest.find(']', 1); close != std::string_view::npos) {
      if (const auto index = zor::text::parse_u64_decimal(rest.substr(1, close - 1))) {
        row.has_index = true;
        row.index = *index;
        row.content_offset = close + 1 + leading_space(rest.substr(close + 1));
      }
    }
  }
  return row;
}

// Appends a line feed and `piece` to the row's line. When `piece` follows
// the line in the tree text with exactly one line feed between them, the
// view just grows.
void continue_row(RowView& row, std::string_view piece) {
  if (!row.owned_line) {
    const char* end = row.line_view.data() + row.line_view.size();
    if (piece.data() == end + 1 && *end == '\n') {
      row.line_view = std::string_view(row.line_view.data(), row.line_view.size() + 1 + piece.size());
      return;
    }
    row.owned_line = std::make_unique<std::string>(row.line_view);
  }
  *row.owned_line += '\n';
  *row.owned_line += piece;
}

// Calls `visit` with each line of the tree (without its line feed and a
// carriage return before it), its indent and what follows the indent,
// until `visit` returns true.
template <class Visit>
void for_each_tree_line(std::string_view tree_text, Visit&& visit) {
  std::size_t start = 0;
  while (start <= tree_text.size()) {
    std::size_t end = tree_text.find('\n', start);
    if (end == std::string_view::npos) {
      end = tree_text.size();
    }
    std::string_view line = tree_text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    const std::size_t indent = leading_space(line);
    if (visit(line, indent, line.substr(indent))) {
      return;
    }
  }
}

}  // namespace

std::vector<RowView> parse_row_views(std::string_view tree_text) {
  std::vector<RowView> rows;
  // One row per line at most, and a row takes at least three bytes ("- "
  // and a line feed): no more is reserved than rows could need.
  const auto lines = static_cast<std::size_t>(std::ranges::count(tree_text, '\n')) + 1;
  rows.reserve(std::min(lines, tree_text.size() / 3 + 1));
  for_each_tree_line(tree_text, [&](std::string_view line, std::size_t indent, std::string_view trimmed) {
    if (trimmed.starts_with("- ")) {
      rows.push_back(parse_row(trimmed.substr(2), indent));
      return false;
    }
    // After its leading white space, a line is blank exactly when nothing
    // is left. Lines before the first row are ignored.
    if (!trimmed.empty() && !rows.empty()) {
      continue_row(rows.back(), line);
    }
    return false;
  });
  return rows;
}

std::uint64_t first_nonzero_row_index(std::string_view tree_text) {
  // The lines as `parse_row_views` reads them; a row's index is read from
  // its first line alone, so continuation lines are passed over.
  std::uint64_t found = 0;
  for_each_tree_line(tree_text, [&](std::string_view, std::size_t indent, std::string_view trimmed) {
    if (!trimmed.starts_with("- ")) {
      return false;
    }
    const RowView row = parse_row(trimmed.substr(2), indent);
    if (row.has_index && row.index != 0) {
      found = row.index;
      return true;
    }
    return false;
  });
  return found;
}

MarkdownRow to_markdown_row(RowView&& row) {
  MarkdownRow out;
  out.has_index = row.has_index;
  out.index = row.index;
  out.indent = row.indent;
  out.content = row.content();
  const std::string_view first_content = row.line().substr(0, row.first_line_size).substr(row.content_offset);
  const std::string_view role = first_content.substr(0, first_space(first_content));
  const std::string_view identity = identity_of(first_content, role);
  out.key.reserve(24 + role.size() + identity.size());
  out.key += std::to_string(row.indent);
  out.key += '|';
  out.key += role;
  out.key += '|';
  out.key += identity;
  out.line = row.owned_line ? std::move(*row.owned_line) : std::string(row.line_view);
  return out;
}

}  // namespace detail

std::vector<MarkdownRow> parse_tree_markdown_rows(std::string_view tree_text) {
  std::vector<detail::RowView> views = detail::parse_row_views(tree_text);
  std::vector<MarkdownRow> rows;
  rows.reserve(views.size());
  for (detail::RowView& view : views) {
    rows.push_back(detail::to_markdown_row(std::move(view)));
  }
  return rows;
}

std::optional<std::uint64_t> max_row_index(std::span<const MarkdownRow> rows) {
  std::optional<std::uint64_t> largest;
  for (const MarkdownRow& row : rows) {
    if (row.has_index && (!largest || row.index > *largest)) {
      largest = row.index;
    }
  }
  return largest;
}

}  // namespace zor::driver::core::window_state
