#pragma once

// The check of normalised arguments against a tool's strict input schema:
// the argument keys the schema does not declare are named in one message,
// with every key the tool accepts. The pipeline keeps the message and
// refuses the call with it ("<tool>: unknown " and the message, code
// "invalid_arguments") only after its target, authorization and session
// steps, so their refusals come first.

#include <optional>
#include <string>

#include "common/json.h"
#include "driver/contract/jsonschema/validator.h"
#include "driver/core/tool/input_schema.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::args {

// Nothing when the arguments pass: the effective schema (the tool's input
// schema as `augment_tool_input_schema` extends it for every call) does not
// set `additionalProperties` to false, the arguments are not an object, or
// every argument key is declared. Otherwise, for example:
//   argument role; accepted: x, y, button. To target by role/name/app/window,
//   send the same arguments as one run_steps step: run_steps
//   {"steps":[{"click": {...}}]}
// The undeclared keys come in the arguments' order, the accepted ones in the
// schema's order without `session`. The run_steps hint is given to the
// pointer and keyboard tools when every undeclared key is a locator word
// (app, nth, role, name, label, window).
std::optional<std::string> check_arguments_against_schema(const tool::ToolDefinition& definition,
                                                          const Json& arguments,
                                                          const tool::ContractCatalogView& catalog);
// The same against the process's contract.
std::optional<std::string> check_arguments_against_schema(const tool::ToolDefinition& definition,
                                                          const Json& arguments);
// The same against what `tool::declared_arguments` derived from the tool's
// schema beforehand (the registry keeps it per registered tool).
std::optional<std::string> check_arguments_against_schema(std::string_view tool_name,
                                                          const tool::DeclaredArguments& declared,
                                                          const Json& arguments);

// The check of the same arguments against the whole of the effective schema,
// for arguments that name only declared keys: every constraint the
// published schema states of the arguments' own members (required members,
// types, bounds, item counts, enums, patterns) holds, so nothing the schema
// refuses there reaches the tool. A fault inside a member's own object (a
// nested location) is left to the tool's typed reader, whose contract gives
// its texts and the spellings it also accepts. Nothing when the arguments pass; otherwise the
// validator's first error in the form a batch step's check gives it:
//   invalid arguments: missing required property "value"
//   invalid arguments at /steps: must be at most 200, found 201
// The pipeline answers with the invalid-arguments result a tool's own
// reader gives (text: the tool's name, ": " and this text; structured
// {"code": "invalid_arguments", "tool", "detail"}, the detail being this
// text after "invalid arguments" and its separator) at the step where it
// refuses an unknown key.
std::optional<std::string> check_arguments_in_full(const contract::jsonschema::CompiledSchema& schema,
                                                   const Json& arguments);

}  // namespace zor::driver::core::args
