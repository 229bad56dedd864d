#include "driver/core/tool/input_schema.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "driver/contract/facts/tool_facts.h"
#include "driver/contract/schema.h"
#include "lib/text/number_text.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::tool {

namespace {

constexpr std::string_view kSessionDescription =
    "For multi-call work, prefer a short public session label and repeat it on every call that accepts it.";

constexpr std::string_view kRevisionDescription =
    "The `ui_tree_revision` of the get_window_state read this action was planned from. The action is refused with "
    "`stale_revision`, before any input is delivered, when a later read of the same window saw the tree change or "
    "the driver has no revision for the window. It covers changes a read has observed: the driver does not watch "
    "the window between reads.";

constexpr std::array<std::string_view, 7> kTargetCapable = {"click",     "drag",      "scroll",     "hotkey",
                                                            "type_text", "press_key", "move_cursor"};

Json ui_tree_revision_property_schema() {
  return contract::schema::described(contract::schema::unsigned_integer(), kRevisionDescription);
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch; };
           return lower(x) == lower(y);
         });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ---- Number texts ------------------------------------------------------------

// A 64-bit decimal integer: an optional "+" (or "-" when `T` is signed),
// then digits only.
template <class T>
std::optional<T> parse_integer(std::string_view t) {
  std::size_t digits_at = 0;
  if (t.starts_with('+')) {
    t.remove_prefix(1);
  } else if (std::is_signed_v<T> && t.starts_with('-')) {
    digits_at = 1;
  }
  if (t.size() <= digits_at || !is_digit(t[digits_at])) {
    return std::nullopt;
  }
  T value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc{} || end != t.data() + t.size()) {
    return std::nullopt;
  }
  return value;
}

// The type names a property schema admits: its own `type`, then the `type`
// of each object in its `anyOf`, then in its `oneOf`. Nothing deeper.
void collect_type_names(const Json& type, std::vector<std::string_view>& out) {
  if (type.is_string()) {
    out.push_back(type.get_ref<const std::string&>());
  } else if (type.is_array()) {
    for (const auto& item : type) {
      if (item.is_string()) {
        out.push_back(item.get_ref<const std::string&>());
      }
    }
  }
}

std::vector<std::string_view> schema_type_names(const Json& property) {
  std::vector<std::string_view> names;
  if (!property.is_object()) {
    return names;
  }
  if (auto it = property.find("type"); it != property.end()) {
    collect_type_names(*it, names);
  }
  for (const char* combinator : {"anyOf", "oneOf"}) {
    auto list = property.find(combinator);
    if (list == property.end() || !list->is_array()) {
      continue;
    }
    for (const auto& branch : *list) {
      if (!branch.is_object()) {
        continue;
      }
      if (auto it = branch.find("type"); it != branch.end()) {
        collect_type_names(*it, names);
      }
    }
  }
  return names;
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The "properties" object of a schema, or null when it has none.
const Json* properties_of(const Json& schema) {
  if (!schema.is_object()) {
    return nullptr;
  }
  auto it = schema.find("properties");
  return it != schema.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

Json session_label_property_schema() {
  return contract::schema::described(contract::schema::typed("string"), kSessionDescription);
}

bool accepts_ui_tree_revision(std::string_view tool_name) {
  return contract::tool_fact(tool_name, &contract::ToolFacts::accepts_ui_tree_revision, false);
}

bool accepts_action_target(std::string_view tool_name) {
  return std::find(kTargetCapable.begin(), kTargetCapable.end(), tool_name) != kTargetCapable.end();
}

Json augment_tool_input_schema(std::string_view tool_name, const Json& schema, const ContractCatalogView& catalog) {
  Json copy = schema;
  if (properties_of(copy) == nullptr) {
    return copy;
  }
  Json& properties = copy["properties"];
  auto additional = copy.find("additionalProperties");
  const bool closed = additional != copy.end() && additional->is_boolean() && !additional->get<bool>();
  if (closed && !properties.contains("session")) {
    properties["session"] = session_label_property_schema();
  }
  if (accepts_ui_tree_revision(tool_name) && !properties.contains("ui_tree_revision")) {
    properties["ui_tree_revision"] = ui_tree_revision_property_schema();
  }
  if (accepts_action_target(tool_name)) {
    if (auto entry = catalog.find_entry(tool_name); entry && entry->input_schema != nullptr) {
      if (const Json* entry_properties = properties_of(*entry->input_schema)) {
        if (auto target = entry_properties->find("target"); target != entry_properties->end()) {
          properties["target"] = *target;
        }
      }
    }
  }
  return copy;
}

Json augment_tool_input_schema(std::string_view tool_name, const Json& schema) {
  return augment_tool_input_schema(tool_name, schema, process_contract_catalog());
}

DeclaredArguments declared_arguments(std::string_view tool_name, const Json& schema,
                                     const ContractCatalogView& catalog) {
  DeclaredArguments out;
  const Json augmented = augment_tool_input_schema(tool_name, schema, catalog);
  if (!augmented.is_object()) {
    return out;
  }
  const auto additional = augmented.find("additionalProperties");
  out.closed = additional != augmented.end() && additional->is_boolean() && !additional->get<bool>();
  if (const Json* properties = properties_of(augmented)) {
    out.names.reserve(properties->size());
    for (auto it = properties->begin(); it != properties->end(); ++it) {
      out.names.push_back(it.key());
    }
  }
  return out;
}

DeclaredArguments declared_arguments(std::string_view tool_name, const Json& schema) {
  return declared_arguments(tool_name, schema, process_contract_catalog());
}

void coerce_string_arguments_to_schema_types(const Json& input_schema, Json& arguments) {
  const Json* properties = properties_of(input_schema);
  if (properties == nullptr || !arguments.is_object()) {
    return;
  }
  for (auto member = arguments.begin(); member != arguments.end(); ++member) {
    if (!member->is_string()) {
      continue;
    }
    auto property = properties->find(member.key());
    if (property == properties->end()) {
      continue;
    }
    const auto types = schema_type_names(*property);
    if (contains(types, "string")) {
      continue;
    }
    const std::string_view trimmed = unicode::trim_unicode_space(member->get_ref<const std::string&>());
    if (contains(types, "boolean") && equals_ignore_ascii_case(trimmed, "true")) {
      *member = true;
    } else if (contains(types, "boolean") && equals_ignore_ascii_case(trimmed, "false")) {
      *member = false;
    } else if (contains(types, "integer")) {
      if (auto signed_value = parse_integer<std::int64_t>(trimmed)) {
        *member = *signed_value;
      } else if (auto unsigned_value = parse_integer<std::uint64_t>(trimmed)) {
        *member = *unsigned_value;
      }
    } else if (contains(types, "number")) {
      if (auto value = zor::text::parse_f64(trimmed); value && std::isfinite(*value)) {
        *member = *value;
      }
    }
  }
}

void normalize_delivery_mode_argument(const ToolDefinition& definition, Json& arguments) {
  const Json* properties = properties_of(definition.input_schema);
  if (properties == nullptr || !arguments.is_object()) {
    return;
  }
  auto declared = properties->find("delivery_mode");
  if (declared == properties->end() || !declared->is_object()) {
    return;
  }
  const Json* value = nullptr;
  if (auto it = arguments.find("delivery_mode"); it != arguments.end()) {
    value = &*it;
  } else if (auto alias = arguments.find("dispatch"); alias != arguments.end()) {
    value = &*alias;
  } else {
    return;
  }
  const bool foreground =
      value->is_string() && equals_ignore_ascii_case(value->get_ref<const std::string&>(), "foreground");
  arguments.erase("dispatch");
  arguments["delivery_mode"] = foreground ? "foreground" : "background";
}

}  // namespace zor::driver::core::tool
