#include "driver/core/steps/locate/matching.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "driver/core/steps/locate/roles.h"
#include "driver/core/steps/locate/rows.h"
#include "driver/core/text/unicode.h"
#include "driver/core/tool/element_description.h"

namespace zor::driver::core::steps::locate {
namespace {

const std::string* row_text_member(const Json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  const auto found = row.find(key);
  return found != row.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::string_view row_role_text(const Json& row) {
  const std::string* role = row_text_member(row, "role");
  return role != nullptr ? std::string_view(*role) : std::string_view{};
}

// The row's label trimmed and lower-cased, or none when it is not a string
// or blank.
std::optional<std::string> folded_label(const Json& row) {
  const std::string* label = row_text_member(row, "label");
  if (label == nullptr) return std::nullopt;
  const std::string_view trimmed = text::trim_unicode_space(*label);
  if (trimmed.empty()) return std::nullopt;
  return text::unicode_lower(trimmed);
}

bool has_nonblank_label(const Json& row) {
  const std::string* label = row_text_member(row, "label");
  return label != nullptr && !text::trim_unicode_space(*label).empty();
}

// The same rule as `ElementsWithArea`, one row at a time.
bool has_visible_frame(const Json& row) { return ElementsWithArea(std::span<const Json>(&row, 1)).next() != nullptr; }

// The code point at `at` and its length; a malformed byte is one unit that
// is neither space nor letter.
std::pair<std::int32_t, std::size_t> code_point_at(std::string_view text, std::size_t at) {
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
  return {c, static_cast<std::size_t>(i) - at};
}

bool matching_space_at(std::string_view text, std::size_t at, std::size_t& length) {
  const auto [c, size] = code_point_at(text, at);
  length = size;
  return c >= 0 && text::is_unicode_space(static_cast<char32_t>(c));
}

// The role word of a trimmed row line "- [12] button …".
std::string_view line_role_word(std::string_view line) {
  std::size_t at = line.find("- ");
  if (at == std::string_view::npos) return {};
  at += 2;
  while (at < line.size() && ((line[at] >= '0' && line[at] <= '9') || line[at] == '[' || line[at] == ']')) ++at;
  std::size_t length = 0;
  while (at < line.size() && matching_space_at(line, at, length)) at += length;
  std::size_t end = at;
  while (end < line.size() && !matching_space_at(line, end, length)) end += length;
  return line.substr(at, end - at);
}

std::size_t overlap_with(const std::vector<std::string>& name_words, const Json& row) {
  if (name_words.empty()) return 0;
  const std::string* label = row_text_member(row, "label");
  if (label == nullptr || text::trim_unicode_space(*label).empty()) return 0;
  const std::vector<std::string> label_words = significant_words(*label);
  std::size_t count = 0;
  for (const std::string& word : name_words) {
    if (std::find(label_words.begin(), label_words.end(), word) != label_words.end()) ++count;
  }
  return count;
}

}  // namespace

bool is_display_only(const Json& row) {
  if (!row.is_object()) return false;
  const auto found = row.find("display_only");
  return found != row.end() && found->is_boolean() && found->get<bool>();
}

Candidates filter_elements_by_locator(std::span<const Json> elements, const ElementLocator& locator) {
  Candidates list;
  const std::optional<std::string> role = locator.role ? std::optional(normalize_role(*locator.role)) : std::nullopt;
  for (const Json& row : elements) {
    if (is_display_only(row)) continue;
    if (role) {
      const std::string* own = row_text_member(row, "role");
      if (own == nullptr || normalize_role(*own) != *role) continue;
    }
    list.push_back(&row);
  }
  if (locator.name) {
    const std::string needle = text::fold_text(*locator.name);
    Candidates exact;
    Candidates word_start;
    for (const Json* row : list) {
      const std::optional<std::string> label = folded_label(*row);
      if (!label) continue;
      if (*label == needle) {
        exact.push_back(row);
      } else if (exact.empty() && text::contains_at_word_start(*label, needle)) {
        word_start.push_back(row);
      }
    }
    list = exact.empty() ? std::move(word_start) : std::move(exact);
  }
  if (std::any_of(list.begin(), list.end(), [](const Json* row) { return has_visible_frame(*row); })) {
    std::erase_if(list, [](const Json* row) { return !has_visible_frame(*row); });
  }
  return list;
}

std::optional<Candidates> narrow_candidates(const Candidates& candidates,
                                            const std::function<bool(const Json&)>& keep) {
  Candidates selection;
  for (const Json* row : candidates) {
    if (keep(*row)) selection.push_back(row);
  }
  if (selection.empty() || selection.size() == candidates.size()) return std::nullopt;
  return selection;
}

bool is_substantive_role(const Json& row) {
  const std::string role = normalize_role(row_role_text(row));
  return role != "statictext" && role != "image" && role != "group";
}

bool role_in_set(const Json& row, std::span<const std::string_view> roles) {
  const std::string role = normalize_role(row_role_text(row));
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

bool same_compact_role(const Json& row, std::string_view key) { return compact_role_key(row_role_text(row)) == key; }

std::vector<Json> collect_display_only_rows(std::string_view markdown, const ElementLocator& locator) {
  std::vector<Json> rows;
  if (!locator.role && !locator.name && !locator.text) return rows;
  DisplayOnlyRows walk(markdown, locator);
  while (std::optional<Json> row = walk.next()) rows.push_back(std::move(*row));
  return rows;
}

MatchingMarkdownLines::MatchingMarkdownLines(std::string_view markdown, const ElementLocator& locator)
    : rest_(markdown), locator_(locator) {
  if (locator.name) name_ = text::fold_text(*locator.name);
  if (locator.text) text_ = text::fold_text(*locator.text);
  // Only a role: no line is ever yielded, so none is read.
  if (!name_ && !text_) rest_ = {};
}

std::optional<std::string_view> MatchingMarkdownLines::next() {
  while (!rest_.empty()) {
    const std::size_t end = rest_.find('\n');
    const std::string_view line = text::trim_unicode_space(rest_.substr(0, end));
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
    if (line.size() < 2 || !line.starts_with("- ")) continue;
    const std::string lower = text::unicode_lower(line);
    if (text_ && !text::contains_bytes(lower, *text_)) continue;
    if (name_ && !text::contains_at_word_start(lower, *name_)) continue;
    if (locator_.role && !roles_equal(line_role_word(line), *locator_.role)) continue;
    return line;
  }
  return std::nullopt;
}

std::vector<std::string> significant_words(std::string_view text) {
  const std::string folded = text::fold_text(text);
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < folded.size()) {
    // A run of letters and digits, counted in characters.
    const std::size_t begin = at;
    std::size_t characters = 0;
    while (at < folded.size()) {
      const auto [c, length] = code_point_at(folded, at);
      if (c < 0 || !text::is_letter_or_digit(static_cast<char32_t>(c))) break;
      at += length;
      ++characters;
    }
    if (characters >= 2) words.emplace_back(folded.substr(begin, at - begin));
    if (at == begin) at += code_point_at(folded, at).second;
  }
  return words;
}

std::size_t label_word_overlap(const ElementLocator& locator, const Json& row) {
  if (!locator.name) return 0;
  return overlap_with(significant_words(*locator.name), row);
}

std::string nearest_elements_note(std::span<const Json> elements, const ElementLocator& locator) {
  const std::vector<std::string> name_words = locator.name ? significant_words(*locator.name) : std::vector<std::string>{};
  std::vector<std::pair<std::size_t, const Json*>> list;
  if (locator.role) {
    ElementLocator role_only;
    role_only.role = locator.role;
    for (const Json* row : filter_elements_by_locator(elements, role_only)) {
      if (has_nonblank_label(*row)) list.emplace_back(overlap_with(name_words, *row), row);
    }
    if (locator.name) {
      std::vector<bool> listed(elements.size(), false);
      for (const auto& [overlap, row] : list) listed[static_cast<std::size_t>(row - elements.data())] = true;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (listed[i] || is_display_only(elements[i])) continue;
        const std::size_t overlap = overlap_with(name_words, elements[i]);
        if (overlap > 0) list.emplace_back(overlap, &elements[i]);
      }
    }
  } else if (locator.name) {
    for (const Json& row : elements) {
      if (is_display_only(row) || !has_nonblank_label(row)) continue;
      const std::size_t overlap = overlap_with(name_words, row);
      if (overlap > 0) list.emplace_back(overlap, &row);
    }
  }
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::string joined;
  for (std::size_t i = 0; i < list.size() && i < 5; ++i) {
    if (i > 0) joined += "; ";
    joined += tool::describe_element(*list[i].second);
  }
  if (!joined.empty()) return "; nearest: " + joined;
  return elements.empty() ? "; the window has no readable elements" : "";
}

}  // namespace zor::driver::core::steps::locate
