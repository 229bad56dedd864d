#include "driver/core/steps/element_rows.h"

#include <exception>

#include "driver/core/text/unicode.h"

namespace zor::driver::core::steps {
namespace {

// The most parent links one web-content test follows: a deeper chain, or a
// cycle of "parent_index" values, ends the walk as trusted.
constexpr int kUntrustedRegionSteps = 32;

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A non-negative JSON integer, held signed or unsigned.
std::optional<std::uint64_t> row_non_negative_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

bool role_marks_web_content(const Json& element) {
  const Json* role = find_member(element, "role");
  if (role == nullptr || !role->is_string()) return false;
  std::string squeezed;
  for (char c : role->get_ref<const std::string&>()) {
    if (c == ' ' || c == '_') continue;
    squeezed.push_back(ascii_lower_char(c));
  }
  return squeezed.find("webarea") != std::string::npos || squeezed.find("document") != std::string::npos ||
         squeezed == "embedded";
}

}  // namespace

std::string compact_role(std::string_view role) {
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

std::optional<std::size_t> element_matches_selector(std::span<const Json> elements, std::size_t from,
                                                    const ElementSelector& selector) {
  const std::optional<std::string> role = selector.role ? std::optional(compact_role(*selector.role)) : std::nullopt;
  const std::optional<std::string> label =
      selector.label_contains ? std::optional(text::unicode_lower(*selector.label_contains)) : std::nullopt;
  for (std::size_t i = from; i < elements.size(); ++i) {
    const Json& element = elements[i];
    if (!element.is_object()) continue;
    if (role) {
      const Json* found = find_member(element, "role");
      if (found == nullptr || !found->is_string() || compact_role(found->get_ref<const std::string&>()) != *role) {
        continue;
      }
    }
    if (label) {
      const Json* found = find_member(element, "label");
      if (found == nullptr || !found->is_string() ||
          text::unicode_lower(found->get_ref<const std::string&>()).find(*label) == std::string::npos) {
        continue;
      }
    }
    return i;
  }
  return std::nullopt;
}

ElementIndexMap::ElementIndexMap(std::span<const Json> elements) {
  by_index_.reserve(elements.size());
  for (const Json& element : elements) {
    if (auto index = row_non_negative_integer(find_member(element, "element_index"))) {
      by_index_[*index] = &element;
    }
  }
}

const Json* ElementIndexMap::find(std::uint64_t element_index) const {
  const auto found = by_index_.find(element_index);
  return found == by_index_.end() ? nullptr : found->second;
}

bool in_untrusted_region(const Json& element, const ElementIndexMap& index) {
  if (!element.is_object() || index.empty()) return false;
  const Json* current = &element;
  for (int step = 0; step < kUntrustedRegionSteps; ++step) {
    const Json* web = find_member(*current, "in_web_content");
    if ((web != nullptr && web->is_boolean() && web->get<bool>()) || role_marks_web_content(*current)) {
      return true;
    }
    const auto parent = row_non_negative_integer(find_member(*current, "parent_index"));
    if (!parent) return false;
    current = index.find(*parent);
    if (current == nullptr) return false;
  }
  return false;
}

bool in_untrusted_region(const Json& element, std::span<const Json> elements) {
  return in_untrusted_region(element, ElementIndexMap(elements));
}

Json project_matched_element(const Json& element) {
  Json out = Json::object();
  for (const char* key : {"element_index", "role", "label", "value", "enabled", "selected", "display_only", "frame"}) {
    if (const Json* value = find_member(element, key)) out[key] = *value;
  }
  return out;
}

std::string bounded_json_text(const Json& value) {
  std::string text;
  try {
    text = compact(value);
  } catch (const std::exception&) {
    return "{}";
  }
  if (text.size() <= kBoundedJsonTextLimit) return text;
  std::size_t cut = kBoundedJsonTextLimit - 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "...";
  return text;
}

}  // namespace zor::driver::core::steps
