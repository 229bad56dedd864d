#include "driver/core/tool/element_description.h"

#include <fmt/format.h>

#include "driver/core/steps/preview.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::tool {
namespace {

constexpr std::size_t kPreviewLimit = 60;

const std::string* string_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

bool bool_member_is(const Json& object, const char* key, bool expected) {
  const auto found = object.find(key);
  return found != object.end() && found->is_boolean() && found->get<bool>() == expected;
}

}  // namespace

std::string describe_element(const Json& element) {
  if (!element.is_object()) return "element";
  const std::string* role = string_member(element, "role");
  std::string description;
  if (const auto index = element.find("element_index"); index != element.end()) {
    if (index->is_number_unsigned()) {
      description = fmt::format("[{}] ", index->get<std::uint64_t>());
    } else if (index->is_number_integer() && index->get<std::int64_t>() >= 0) {
      description = fmt::format("[{}] ", index->get<std::int64_t>());
    }
  }
  description += role ? std::string_view(*role) : std::string_view("element");

  const std::string* label = string_member(element, "label");
  const bool has_label = label && !unicode::trim_unicode_space(*label).empty();
  if (has_label) {
    description += " \"";
    description += steps::one_line_preview(*label, kPreviewLimit);
    description += '"';
  }
  if (const std::string* value = string_member(element, "value"); value && !(has_label && *value == *label)) {
    description += " value=\"";
    description += steps::one_line_preview(*value, kPreviewLimit);
    description += '"';
  }
  if (bool_member_is(element, "enabled", false)) description += " disabled";
  if (bool_member_is(element, "selected", true)) description += " selected";
  return description;
}

}  // namespace zor::driver::core::tool
