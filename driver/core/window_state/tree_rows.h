#pragma once

// The rows of a tree text, as `get_window_state` writes it: one row per
// line, two spaces of indentation per depth level, "- ", then "[N] " and
// the role for rows with an action, an optional quoted name and bracketed
// extras such as "id=" and the automation id. Lines that do not start a row
// continue the row above them (a name or value may hold line breaks).
//
// Parsing never fails and is linear in the text: lines that are not rows
// are ignored or continue a row, and a malformed "[N]" leaves the row
// without an index. White space is Unicode's White_Space property; the
// indentation counts bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zor::driver::core::window_state {

struct MarkdownRow {
  // The row's "[N]".
  bool has_index = false;
  std::uint64_t index = 0;
  // The text after the index marker (or after "- " without one), plus the
  // row's continuation lines.
  std::string content;
  // Identity: the indentation, the role and the automation id (else the
  // name), joined by "|"; continuation lines never enter it.
  std::string key;
  // The text after "- ", plus the row's continuation lines.
  std::string line;
  // Bytes of white space before "- ".
  std::uint64_t indent = 0;
};

// Splits at line feeds (one carriage return before a line feed is dropped).
std::vector<MarkdownRow> parse_tree_markdown_rows(std::string_view tree_text);

// The largest index among rows that have one.
std::optional<std::uint64_t> max_row_index(std::span<const MarkdownRow> rows);

}  // namespace zor::driver::core::window_state
