#pragma once

// The frame the desktop tools are built on, beside `Tool` and
// `LazyToolDefinition`: definitions built by hand, the contract-member
// filter, and the typed reading of a call's arguments that answers
// unreadable ones with the "invalid arguments" refusal.

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "driver/contract/reading.h"
#include "driver/contract/tool_result.h"
#include "driver/core/args/members.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::tool {

// One property of a hand-built input schema: its name and its schema
// ("type", then "enum" or "minimum" where it has one, then "description").
struct HandBuiltProperty {
  std::string name;
  Json schema;
};

// What a hand-built definition is made of. `with_session` puts "session"
// (`session_label_property_schema`) first among the properties.
struct HandBuiltTool {
  std::string_view name;
  std::string_view description;
  std::vector<std::string> required;
  std::vector<HandBuiltProperty> properties;
  ToolAnnotations annotations;
  bool with_session = true;
};

// {"type": "object"}, "required" only when a property is required,
// "properties", "additionalProperties": false, in this order.
ToolDefinition hand_built_definition(HandBuiltTool tool);

// {"type": type, "description": description}
Json described_property(std::string_view type, std::string_view description);

// The members of `arguments` that the tool's contract entry declares as
// input properties, in their order; a value that is not an object is
// answered unchanged. A tool the contract does not describe is a fault of
// the build ("typed tool input is indexed in the published contract").
Json keep_contract_members(std::string_view tool_name, const Json& arguments);

// Reads a call's arguments into the tool's typed input: members whose name
// begins with "_" are dropped first (a body that needs one reads its own
// copy of the arguments), then `record` reads the object or array. A
// failure is `invalid_arguments_result` for `tool_name` with the reading
// kit's text as the detail.
template <class R>
std::expected<R, contract::ToolResult> read_typed_tool_input(std::string_view tool_name,
                                                             const contract::Record<R>& record,
                                                             const Json& arguments) {
  contract::Read<R> read = [&] {
    if (!args::has_private_arguments(arguments)) {
      return record.read(arguments);
    }
    Json kept = arguments;
    args::drop_private_arguments(kept);
    return record.read(kept);
  }();
  if (!read) {
    return std::unexpected(contract::invalid_arguments_result(tool_name, read.error()));
  }
  return std::move(*read);
}

}  // namespace zor::driver::core::tool
