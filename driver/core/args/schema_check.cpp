#include "driver/core/args/schema_check.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace zor::driver::core::args {

namespace {

constexpr std::array<std::string_view, 10> kLocatorHintTools = {
    "drag",      "click",     "hotkey",     "scroll",      "set_value",
    "type_text", "press_key", "right_click", "move_cursor", "double_click"};
constexpr std::array<std::string_view, 6> kLocatorWords = {"app", "nth", "role", "name", "label", "window"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

void append_joined(std::string& out, const std::vector<std::string_view>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += words[i];
  }
}

}  // namespace

std::optional<std::string> check_arguments_against_schema(std::string_view tool_name,
                                                          const tool::DeclaredArguments& declared,
                                                          const Json& arguments) {
  if (!arguments.is_object() || !declared.closed) {
    return std::nullopt;
  }
  const auto is_declared = [&](std::string_view key) {
    return std::find(declared.names.begin(), declared.names.end(), key) != declared.names.end();
  };
  std::vector<std::string_view> undeclared;
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (!is_declared(it.key())) {
      undeclared.push_back(it.key());
    }
  }
  if (undeclared.empty()) {
    return std::nullopt;
  }

  std::string message = undeclared.size() == 1 ? "argument " : "arguments ";
  append_joined(message, undeclared);
  message += "; accepted: ";
  std::vector<std::string_view> accepted(declared.names.begin(), declared.names.end());
  std::erase(accepted, std::string_view("session"));
  append_joined(message, accepted);
  const bool locator_only = std::all_of(undeclared.begin(), undeclared.end(),
                                        [](std::string_view key) { return listed(kLocatorWords, key); });
  if (listed(kLocatorHintTools, tool_name) && locator_only) {
    message += ". To target by role/name/app/window, send the same arguments as one run_steps step: run_steps "
               "{\"steps\":[{\"";
    message += tool_name;
    message += "\": {...}}]}";
  }
  return message;
}

std::optional<std::string> check_arguments_against_schema(const tool::ToolDefinition& definition,
                                                          const Json& arguments,
                                                          const tool::ContractCatalogView& catalog) {
  if (!arguments.is_object()) {
    return std::nullopt;
  }
  return check_arguments_against_schema(
      definition.name, tool::declared_arguments(definition.name, definition.input_schema, catalog), arguments);
}

std::optional<std::string> check_arguments_in_full(const contract::jsonschema::CompiledSchema& schema,
                                                   const Json& arguments) {
  auto checked = schema.validate(arguments);
  if (checked) {
    return std::nullopt;
  }
  const auto& violation = checked.error();
  // Inside a member's own object the tool's typed reader decides, with the
  // texts and the accepted spellings its contract gives (a cursor motion's
  // style aliases, a start whose unreadable motion still sends its badge):
  // only the arguments' own members are judged here.
  if (std::count(violation.instance_location.begin(), violation.instance_location.end(), '/') > 1) {
    return std::nullopt;
  }
  // Types and patterns are the typed readers' too, each refused with the
  // text its contract gives; what the readers leave unchecked (a member that
  // must be there, a bound, a count, a length, a choice among the published
  // values) is refused here.
  static constexpr std::array<std::string_view, 11> kSchemaOnly = {
      "required",  "minimum",   "maximum",   "exclusiveMinimum", "exclusiveMaximum", "minItems",
      "maxItems",  "minLength", "maxLength", "uniqueItems",      "enum"};
  if (std::find(kSchemaOnly.begin(), kSchemaOnly.end(), violation.keyword) == kSchemaOnly.end()) {
    return std::nullopt;
  }
  if (violation.instance_location.empty()) {
    return "invalid arguments: " + violation.message;
  }
  return "invalid arguments at " + violation.instance_location + ": " + violation.message;
}

std::optional<std::string> check_arguments_against_schema(const tool::ToolDefinition& definition,
                                                          const Json& arguments) {
  return check_arguments_against_schema(definition, arguments, tool::process_contract_catalog());
}

}  // namespace zor::driver::core::args
