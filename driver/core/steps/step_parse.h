#pragma once

// One item of a batch's `steps` turned into what the run loop needs, before
// anything runs: the three ways a step may be written ({tool, args}, {tool,
// <argument fields beside tool>}, {<tool>: args}), its `timeout_ms`,
// `wait_for` and `expect`, the tool-name shortcuts, which tools a batch
// runs, and the treatment that makes a step's arguments pass the same
// checks as a direct call (session, a target named by role and name, the
// pipeline's normalisation, a schema check with placeholders for what is
// only known at run time).

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "driver/core/steps/locate/query.h"
#include "driver/core/tool/registry.h"

namespace zor::driver::core::steps {

// The default wait for a target named by role and name, and its bound.
inline constexpr std::uint64_t kStepTimeoutMs = 3000;
inline constexpr std::uint64_t kMaxStepTimeoutMs = 10000;
// The most checks after one action.
inline constexpr std::size_t kMaxExpectChecks = 4;
// The deepest nesting a step may hold (objects and arrays, the step
// itself counted): deeper input is refused before it is copied or walked.
inline constexpr std::size_t kMaxStepDepth = 128;

// The tools a batch runs (the tool records' `batch_step`), in the order
// messages list them.
std::span<const std::string_view> batchable_tools();

struct StepAction {
  locate::SearchTarget target;
  locate::ElementLocator locator;
  std::string tool;
  // Without role, name, label, nth, app and window; pid and window_id stay.
  Json arguments = Json::object();
  std::chrono::milliseconds timeout{kStepTimeoutMs};
  bool operator==(const StepAction&) const = default;
};

struct ParsedStep {
  // None for a step that is only a check, and for a skipped read.
  std::optional<StepAction> action;
  std::optional<locate::ElementQuery> wait_for;
  std::vector<locate::ElementQuery> expect;
  // Set only on the record of a read between actions.
  std::optional<std::string> skipped_read;
  bool operator==(const ParsedStep&) const = default;
};

// Why a batch is refused: the 0-based step it came from (none for the
// request's own arguments) and the message.
struct BatchParseError {
  std::optional<std::size_t> step;
  std::string message;
  bool operator==(const BatchParseError&) const = default;
};

// The step at `index` of a batch. `window_known`: the request or an earlier
// step named a window. The first failing check decides the message.
std::expected<ParsedStep, BatchParseError> parse_step(const tool::ToolRegistry& registry, std::size_t index,
                                                      const Json& step, const std::optional<std::string>& session,
                                                      bool window_known);

// Reconciles an argument object with the batch's session label: a key
// starting with "_" is refused; a `session` that differs from the batch's
// is refused ("default" is taken without a batch label); otherwise the
// batch label, when there is one, is set.
std::expected<void, std::string> apply_batch_session(Json& arguments, const std::optional<std::string>& session);

// Every "window_id" or "…_window_id" member (at any depth, without
// recursion) whose value is a string that, trimmed of Unicode white space,
// is an optional "+" and decimal digits fitting 64 bits becomes that
// number. Unlike the post-action wait's `coerce_string_window_ids`, the "+"
// is accepted here.
void accept_string_window_id_values(Json& value);

// Whether a target has `pid`, `window_id`, `app` or `window`.
bool names_a_window(const locate::SearchTarget& target);

// The definition of the registered tool `name`, or null.
const tool::ToolDefinition* tool_definition_by_name(const tool::ToolRegistry& registry, std::string_view name);

}  // namespace zor::driver::core::steps
