#include "driver/core/steps/row_checks.h"

#include <exception>

#include "lib/unicode/unicode.h"

namespace zor::driver::core::steps {
namespace {

// The most rows one web-content test looks at: the row and 31 ancestors. A
// deeper chain, or a cycle of "parent_index" values, ends the walk as
// native content.
constexpr int kWebContentRows = 32;

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

const std::string* row_string(const Json& row, std::string_view key) {
  const Json* value = find_member(row, key);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

bool role_marks_web_content(const Json& row) {
  const std::string* role = row_string(row, "role");
  if (role == nullptr) return false;
  std::string squeezed;
  squeezed.reserve(role->size());
  for (char c : *role) {
    if (c == ' ' || c == '_') continue;
    squeezed.push_back(ascii_lower_char(c));
  }
  return squeezed.find("webarea") != std::string::npos || squeezed.find("document") != std::string::npos ||
         squeezed == "embedded";
}

}  // namespace

std::optional<std::uint64_t> row_non_negative_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

std::string normalize_row_role(std::string_view role) {
  std::string out;
  out.reserve(role.size());
  for (char c : role) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (letter || digit) out.push_back(ascii_lower_char(c));
  }
  if (out.starts_with("ax")) out.erase(0, 2);
  if (out == "pushbutton") return "button";
  if (out == "pagetab" || out == "tabitem") return "tab";
  return out;
}

std::vector<const Json*> find_rows_by_role_and_label(std::span<const Json> rows, const ElementSelector& selector) {
  const std::optional<std::string> role =
      selector.role ? std::optional(normalize_row_role(*selector.role)) : std::nullopt;
  const std::optional<std::string> label =
      selector.label_contains ? std::optional(unicode::unicode_lower(*selector.label_contains)) : std::nullopt;
  std::vector<const Json*> found;
  for (const Json& row : rows) {
    if (role) {
      const std::string* row_role = row_string(row, "role");
      if (row_role == nullptr || normalize_row_role(*row_role) != *role) continue;
    }
    if (label) {
      const std::string* row_label = row_string(row, "label");
      if (row_label == nullptr || unicode::unicode_lower(*row_label).find(*label) == std::string::npos) continue;
    }
    found.push_back(&row);
  }
  return found;
}

ElementIndexMap::ElementIndexMap(std::span<const Json> rows) {
  by_index_.reserve(rows.size());
  for (const Json& row : rows) {
    if (auto index = row_non_negative_integer(find_member(row, "element_index"))) {
      by_index_[*index] = &row;
    }
  }
}

const Json* ElementIndexMap::find(std::uint64_t element_index) const {
  const auto found = by_index_.find(element_index);
  return found == by_index_.end() ? nullptr : found->second;
}

bool row_in_web_content(const Json& row, const ElementIndexMap& index) {
  const Json* current = &row;
  for (int examined = 0; examined < kWebContentRows; ++examined) {
    const Json* web = find_member(*current, "in_web_content");
    if ((web != nullptr && web->is_boolean() && web->get<bool>()) || role_marks_web_content(*current)) {
      return true;
    }
    const auto parent = row_non_negative_integer(find_member(*current, "parent_index"));
    if (!parent || index.empty()) return false;
    current = index.find(*parent);
    if (current == nullptr) return false;
  }
  return false;
}

bool row_in_web_content(const Json& row, std::span<const Json> rows) {
  return row_in_web_content(row, ElementIndexMap(rows));
}

Json summarize_row(const Json& row) {
  Json out = Json::object();
  for (const char* key : {"element_index", "role", "label", "value", "enabled", "selected", "display_only", "frame"}) {
    if (const Json* value = find_member(row, key)) out[key] = *value;
  }
  return out;
}

std::string json_text_capped(const Json& value) {
  std::string text;
  try {
    // Strict: a text that is not UTF-8 makes the writer throw.
    text = value.dump();
  } catch (const std::exception&) {
    return "{}";
  }
  if (text.size() <= kJsonTextCap) return text;
  std::size_t cut = kJsonTextCap - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "...";
  return text;
}

}  // namespace zor::driver::core::steps
