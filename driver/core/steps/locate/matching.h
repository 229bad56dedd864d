#pragma once

// How a window read is matched against an element locator: the element rows
// that are candidates for a role and a name, the narrowing of several
// candidates, the tree-text lines that fit a query, the display-only rows a
// read shows and, when nothing fits, the rows nearest to what was named.
// Pure functions over one read's "elements" array and "tree_markdown"
// text. Texts compare trimmed of Unicode white space and fully lower-cased;
// roles compare after `normalize_role`.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/core/steps/locate/query.h"
#include "lib/text/folding.h"

namespace zor::driver::core::steps::locate {

// Rows of one read, in row order: pointers into it, never copies.
using Candidates = std::vector<const Json*>;

// An object whose "display_only" is the boolean true.
bool is_display_only(const Json& row);

// The rows that fit the locator's role and name, display-only rows never:
// the role step (`roles_equal` on a string "role"), then, with a name, the
// rows whose label equals it or, when none does, holds it at a word start;
// then the rows with a visible frame when at least one has one.
Candidates filter_elements_by_locator(std::span<const Json> elements, const ElementLocator& locator);

// The candidates the predicate holds for, or none when that is all of them
// or none of them.
std::optional<Candidates> narrow_candidates(const Candidates& candidates,
                                            const std::function<bool(const Json&)>& keep);

// Over a row's "role" (absent or not a string: the empty text).
// Not a static text, an image or a group; an empty role is substantive.
bool is_substantive_role(const Json& row);
// The normalised role is one of `roles` exactly.
bool role_in_set(const Json& row, std::span<const std::string_view> roles);
// `compact_role_key` of the role is `key`.
bool same_compact_role(const Json& row, std::string_view key);

// Every display-only row of the tree text fitting the locator, in line
// order; none for a locator without role, name and text.
std::vector<Json> collect_display_only_rows(std::string_view markdown, const ElementLocator& locator);

// The row lines ("- …", addressable ones included) of a tree text that fit
// the locator: its text anywhere, its name at a word start, its role as the
// line's role word. Each line comes back trimmed, as written. A locator
// without a name or a text finds no line. `markdown` and `locator` outlive
// it.
class MatchingMarkdownLines {
 public:
  MatchingMarkdownLines(std::string_view markdown, const ElementLocator& locator);
  // `next_matching_markdown_line`: the next fitting line, or none.
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
  const ElementLocator& locator_;
  std::optional<std::string> name_;  // folded
  std::optional<std::string> text_;  // folded
  std::string lower_;                // the current line, folded
};

using zor::text::contains_at_word_start;

// The words of `text` (folded) of at least two characters: maximal runs of
// letters and digits, in order, repeats kept.
std::vector<std::string> significant_words(std::string_view text);

// How many of the name's words (repeats each) are words of the row's label;
// 0 without a name or a label that is a non-blank string.
std::size_t label_word_overlap(const ElementLocator& locator, const Json& row);

// What a "not found" message appends: "; nearest: " and up to five rows
// ranked by their label's overlap with the name (rows of the locator's role
// first, then rows of other roles sharing a word), or "; the window has no
// readable elements" for a read without rows, or nothing.
std::string nearest_elements_note(std::span<const Json> elements, const ElementLocator& locator);

}  // namespace zor::driver::core::steps::locate
