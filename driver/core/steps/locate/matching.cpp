#include "driver/core/steps/locate/matching.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "driver/core/steps/locate/roles.h"
#include "driver/core/steps/locate/rows.h"
#include "lib/unicode/unicode.h"
#include "driver/core/tool/element_description.h"

namespace zor::driver::core::steps::locate {
namespace {

// Whether role texts normalise to one role, remembering the few distinct
// texts a read holds so each is normalised once.
class RoleMatcher {
 public:
  explicit RoleMatcher(std::string_view role) : wanted_(normalize_role(role)) {}
  bool operator()(const std::string& role) {
    for (const auto& [text, equal] : seen_) {
      if (text == role) return equal;
    }
    const bool equal = normalize_role(role) == wanted_;
    if (seen_.size() < 32) seen_.emplace_back(role, equal);
    return equal;
  }

 private:
  std::string wanted_;
  std::vector<std::pair<std::string, bool>> seen_;
};

// The members matching reads, found in one pass over a row's keys (a read's
// rows are ordered objects: every lookup by name is a scan of its keys).
// With a role to fit, a row whose role does not fit is left at once.
struct MatchedMembers {
  const std::string* role = nullptr;
  const std::string* label = nullptr;
  bool display_only = false;
  bool role_fits = true;
};

MatchedMembers matched_members(const Json& row, RoleMatcher* fits = nullptr) {
  MatchedMembers out;
  if (!row.is_object()) {
    out.role_fits = fits == nullptr;
    return out;
  }
  for (const auto& [key, value] : row.get_ref<const Json::object_t&>()) {
    if (key.size() == 4 && key == "role") {
      if (value.is_string()) out.role = &value.get_ref<const std::string&>();
      if (fits != nullptr && (out.role == nullptr || !(*fits)(*out.role))) {
        out.role_fits = false;
        return out;
      }
    } else if (key.size() == 5 && key == "label") {
      if (value.is_string()) out.label = &value.get_ref<const std::string&>();
    } else if (key.size() == 12 && key == "display_only") {
      out.display_only = value.is_boolean() && value.get<bool>();
    }
  }
  if (fits != nullptr && out.role == nullptr) out.role_fits = false;
  return out;
}

// `zor::text::fold_text` into `out`, whose storage is reused: ASCII text lowers
// byte by byte (full case mapping does the same there), the rest goes
// through ICU.
void fold_into(std::string_view text, std::string& out) {
  const std::string_view trimmed = unicode::trim_unicode_space(text);
  if (std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    out.assign(trimmed);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  } else {
    out = unicode::unicode_lower(trimmed);
  }
}

// Whether `key` is the literal `name`, its length tested first.
template <std::size_t N>
bool key_is(const std::string& key, const char (&name)[N]) {
  return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

// A row's "role" and "label" (string values), from a pass over its keys
// that ends once both were seen; with a role to fit, a row whose role does
// not fit ends it at once.
struct RoleAndLabel {
  const std::string* label = nullptr;
  bool role_fits = true;
};

RoleAndLabel role_and_label(const Json& row, RoleMatcher* fits) {
  RoleAndLabel out;
  if (!row.is_object()) {
    out.role_fits = fits == nullptr;
    return out;
  }
  bool role_seen = false;
  bool label_seen = false;
  for (const auto& [key, value] : row.get_ref<const Json::object_t&>()) {
    if (!role_seen && key_is(key, "role")) {
      role_seen = true;
      if (fits != nullptr && !(value.is_string() && (*fits)(value.get_ref<const std::string&>()))) {
        out.role_fits = false;
        return out;
      }
    } else if (!label_seen && key_is(key, "label")) {
      label_seen = true;
      if (value.is_string()) out.label = &value.get_ref<const std::string&>();
    }
    if (label_seen && (role_seen || fits == nullptr)) return out;
  }
  if (fits != nullptr && !role_seen) out.role_fits = false;
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `unicode::trim_unicode_space`, with no decoding when the first and last
// bytes are printable ASCII (no white space can be trimmed then).
std::string_view trim_label(std::string_view text) {
  const auto printable = [](char c) { return c > 0x20 && c < 0x7f; };
  if (!text.empty() && printable(text.front()) && printable(text.back())) return text;
  return unicode::trim_unicode_space(text);
}

// Whether ASCII `text`, lowered, is `folded`.
bool ascii_equal_folded(std::string_view text, std::string_view folded) {
  if (text.size() != folded.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != folded[i]) return false;
  }
  return true;
}

const std::string* row_text_member(const Json& row, std::string_view key) {
  if (!row.is_object()) return nullptr;
  const auto found = row.find(key);
  return found != row.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

std::string_view row_role_text(const Json& row) {
  const std::string* role = row_text_member(row, "role");
  return role != nullptr ? std::string_view(*role) : std::string_view{};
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
  return c >= 0 && unicode::is_unicode_space(static_cast<char32_t>(c));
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

// Calls `word` with every run of letters and digits of `folded` that is at
// least two characters long, in order.
template <class Word>
void for_each_significant_word(std::string_view folded, Word word) {
  std::size_t at = 0;
  while (at < folded.size()) {
    const std::size_t begin = at;
    std::size_t characters = 0;
    while (at < folded.size()) {
      const auto [c, length] = code_point_at(folded, at);
      if (c < 0 || !zor::text::is_letter_or_digit(static_cast<char32_t>(c))) break;
      at += length;
      ++characters;
    }
    if (characters >= 2) word(folded.substr(begin, at - begin));
    if (at == begin) at += code_point_at(folded, at).second;
  }
}

// The overlap of a label with the name's words; `folded` and `hit` are
// storage reused from row to row.
std::size_t overlap_with(const std::vector<std::string>& name_words, const std::string* label, std::string& folded,
                         std::vector<bool>& hit) {
  if (name_words.empty() || label == nullptr) return 0;
  fold_into(*label, folded);
  if (folded.empty()) return 0;
  hit.assign(name_words.size(), false);
  for_each_significant_word(folded, [&](std::string_view word) {
    for (std::size_t i = 0; i < name_words.size(); ++i) {
      if (!hit[i] && name_words[i] == word) hit[i] = true;
    }
  });
  return static_cast<std::size_t>(std::count(hit.begin(), hit.end(), true));
}

}  // namespace

bool is_display_only(const Json& row) {
  if (!row.is_object()) return false;
  const auto found = row.find("display_only");
  return found != row.end() && found->is_boolean() && found->get<bool>();
}

Candidates filter_elements_by_locator(std::span<const Json> elements, const ElementLocator& locator) {
  Candidates list;
  std::vector<const std::string*> labels;  // beside `list`
  std::optional<RoleMatcher> role;
  if (locator.role) role.emplace(*locator.role);
  // The role step. Without a name every row it keeps is a candidate, so
  // "display_only" is read here; with one it is read only for the rows the
  // name step keeps, which drops the same rows.
  const bool deferred = locator.name.has_value();
  for (const Json& row : elements) {
    if (deferred) {
      const RoleAndLabel members = role_and_label(row, role ? &*role : nullptr);
      if (!members.role_fits) continue;
      list.push_back(&row);
      labels.push_back(members.label);
      continue;
    }
    const MatchedMembers members = matched_members(row, role ? &*role : nullptr);
    if (!members.role_fits || members.display_only) continue;
    list.push_back(&row);
    labels.push_back(members.label);
  }
  if (locator.name) {
    const std::string needle = zor::text::fold_text(*locator.name);
    const bool ascii_needle = is_ascii(needle);
    Candidates exact;
    std::string folded;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (labels[i] == nullptr) continue;
      const std::string_view trimmed = trim_label(*labels[i]);
      if (trimmed.empty()) continue;
      if (ascii_needle && is_ascii(trimmed)) {
        // ASCII text keeps its length when lowered and lowers byte by byte.
        if (!ascii_equal_folded(trimmed, needle)) continue;
      } else {
        fold_into(trimmed, folded);
        if (folded != needle) continue;
      }
      if (!is_display_only(*list[i])) exact.push_back(list[i]);
    }
    if (exact.empty()) {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (labels[i] == nullptr) continue;
        fold_into(*labels[i], folded);
        if (!folded.empty() && zor::text::contains_at_word_start(folded, needle) && !is_display_only(*list[i])) {
          exact.push_back(list[i]);
        }
      }
    }
    list = std::move(exact);
  }
  std::vector<bool> visible(list.size());
  bool any_visible = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    visible[i] = has_visible_frame(*list[i]);
    any_visible = any_visible || visible[i];
  }
  if (any_visible) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (visible[i]) list[kept++] = list[i];
    }
    list.resize(kept);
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
  if (locator.name) name_ = zor::text::fold_text(*locator.name);
  if (locator.text) text_ = zor::text::fold_text(*locator.text);
  // Only a role: no line is ever yielded, so none is read.
  if (!name_ && !text_) rest_ = {};
}

std::optional<std::string_view> MatchingMarkdownLines::next() {
  while (!rest_.empty()) {
    const std::size_t end = rest_.find('\n');
    const std::string_view line = unicode::trim_unicode_space(rest_.substr(0, end));
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
    if (line.size() < 2 || !line.starts_with("- ")) continue;
    fold_into(line, lower_);
    if (text_ && !zor::text::contains_bytes(lower_, *text_)) continue;
    if (name_ && !zor::text::contains_at_word_start(lower_, *name_)) continue;
    if (locator_.role && !roles_equal(line_role_word(line), *locator_.role)) continue;
    return line;
  }
  return std::nullopt;
}

std::vector<std::string> significant_words(std::string_view text) {
  std::vector<std::string> words;
  for_each_significant_word(zor::text::fold_text(text), [&](std::string_view word) { words.emplace_back(word); });
  return words;
}

std::size_t label_word_overlap(const ElementLocator& locator, const Json& row) {
  if (!locator.name) return 0;
  std::string folded;
  std::vector<bool> hit;
  return overlap_with(significant_words(*locator.name), matched_members(row).label, folded, hit);
}

std::string nearest_elements_note(std::span<const Json> elements, const ElementLocator& locator) {
  const std::vector<std::string> name_words = locator.name ? significant_words(*locator.name) : std::vector<std::string>{};
  std::string folded;
  std::vector<bool> hit;
  std::vector<std::pair<std::size_t, const Json*>> list;
  if (locator.role) {
    // The role step and the visibility step of a role-only filter, and the
    // rows of other roles, from one pass over the rows.
    RoleMatcher fits(*locator.role);
    std::vector<std::pair<const Json*, const std::string*>> pool;
    std::vector<std::pair<const Json*, const std::string*>> others;
    for (const Json& row : elements) {
      const MatchedMembers members = matched_members(row);
      if (members.display_only) continue;
      if (members.role != nullptr && fits(*members.role)) {
        pool.emplace_back(&row, members.label);
      } else if (!name_words.empty()) {
        others.emplace_back(&row, members.label);
      }
    }
    std::vector<bool> visible(pool.size());
    bool any_visible = false;
    for (std::size_t i = 0; i < pool.size(); ++i) {
      visible[i] = has_visible_frame(*pool[i].first);
      any_visible = any_visible || visible[i];
    }
    for (std::size_t i = 0; i < pool.size(); ++i) {
      const auto [row, label] = pool[i];
      if (any_visible && !visible[i]) {
        // Left out of the pool, it may still share a word.
        if (!name_words.empty()) others.emplace_back(row, label);
        continue;
      }
      if (label == nullptr || unicode::trim_unicode_space(*label).empty()) continue;
      list.emplace_back(overlap_with(name_words, label, folded, hit), row);
    }
    std::vector<std::pair<std::size_t, const Json*>> shared;
    for (const auto& [row, label] : others) {
      const std::size_t overlap = overlap_with(name_words, label, folded, hit);
      if (overlap > 0) shared.emplace_back(overlap, row);
    }
    // The rows of other roles (and the role's rows without a visible frame)
    // follow in row order.
    std::stable_sort(shared.begin(), shared.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    list.insert(list.end(), shared.begin(), shared.end());
  } else if (locator.name) {
    for (const Json& row : elements) {
      const MatchedMembers members = matched_members(row);
      if (members.display_only) continue;
      const std::size_t overlap = overlap_with(name_words, members.label, folded, hit);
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
