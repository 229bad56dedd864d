#pragma once

// The properties every call may carry on top of a tool's own input schema,
// and the two argument fix-ups that run before the arguments are checked:
// string-to-boolean/number coercion and the `delivery_mode` / `dispatch`
// settlement. None of these fail: input they do not understand is left as is.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::tool {

// {"type":"string","description":"For multi-call work, prefer a short public
// session label and repeat it on every call that accepts it."}
Json session_label_property_schema();

// The input tools guarded by `ui_tree_revision`, as their records say.
bool accepts_ui_tree_revision(std::string_view tool_name);
// The tools that take the unified `target` argument.
bool accepts_action_target(std::string_view tool_name);

// A copy of `schema` with `session` (closed schemas only), `ui_tree_revision`
// (guarded tools) and the contract's `target` (target-capable tools) merged
// into its `properties`.
Json augment_tool_input_schema(std::string_view tool_name, const Json& schema, const ContractCatalogView& catalog);
// The same against the process's contract.
Json augment_tool_input_schema(std::string_view tool_name, const Json& schema);

// What the argument-key check reads of a tool's augmented input schema:
// whether it is closed (`additionalProperties` is false) and the names its
// `properties` declare, in the schema's order. A tool's definition does not
// change, so this is derived once per registered tool (see
// `ToolRegistry`) instead of augmenting the schema on every call.
struct DeclaredArguments {
  bool closed = false;
  std::vector<std::string> names;
};
DeclaredArguments declared_arguments(std::string_view tool_name, const Json& schema,
                                     const ContractCatalogView& catalog);
// The same against the process's contract.
DeclaredArguments declared_arguments(std::string_view tool_name, const Json& schema);

// Turns string arguments into booleans or integers/numbers where the schema
// wants one and the text reads as one.
void coerce_string_arguments_to_schema_types(const Json& input_schema, Json& arguments);

// For a tool that declares `delivery_mode`: folds `dispatch` into it and
// settles the value on "foreground" or "background".
void normalize_delivery_mode_argument(const ToolDefinition& definition, Json& arguments);

}  // namespace zor::driver::core::tool
