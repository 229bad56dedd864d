#pragma once

// Recovery hints: the advice a tool call's result carries for the agent when
// the call was refused, failed, or could not prove its effect. The advice is
// two keys of the structured content, "hint" (a few plain sentences) and
// "next_call" ({"tool": name, "arguments": object}, the read or call to make
// next, with the failed call's window, session or page already filled in).
// For a refused or failed call the hint is also appended to the first text
// item, for agents that read only text.
//
// This is pure result editing: nothing here reads the desktop, the session
// or the policy, and nothing is remembered between calls. A hint or next
// call the tool set itself always wins; the error flag, the effect and the
// other keys are never changed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/args/action_target.h"

namespace zor::driver::core::hints {

// What advice may be built from: one call's canonical tool name, what its
// arguments aimed at, and its structured content. Lives while one result is
// amended.
struct RecoveryHintContext {
  std::string_view tool;
  // The call's window: from the arguments when they name it, else from the
  // result's top level, else from the result's `window` object; each of the
  // two decided on its own.
  std::optional<std::int64_t> pid;
  std::optional<std::int64_t> window_id;
  const args::ActionTargetSummary& target;
  const Json& result;  // the structured content
};

// Builds the context for a result's structured content. `pid` and
// `window_id` of the result count when they are integers that fit a signed
// 64-bit value (negative ones included); floats never count.
RecoveryHintContext recovery_hint_context(std::string_view tool, const args::ActionTargetSummary& target,
                                          const Json& structured);

struct NextCall {
  std::string tool;
  Json arguments;  // an object, members in the order they were added
};

struct RecoveryHint {
  std::string hint;
  std::optional<NextCall> next_call;
};

// {"tool": …, "arguments": …}, `tool` first.
Json next_call_json(const NextCall& call);

// Adds the advice to `result`, once per call, after the fast-path delta and
// before the batching hint. `tool` is the canonical name (aliases already
// resolved), `target` what the call's arguments aimed at.
//
// - No structured content: only an error whose first text item says a
//   required parameter is missing gets advice; its structured content
//   becomes {"code":"invalid_arguments","hint":…}.
// - A refused result (error flag set, or `effect` or `status` "refused"):
//   its code (top-level `code`, else `refusal.code`, else `error.code`; the
//   first that is a string) is looked up byte for byte in the table.
// - An action whose `effect` is "unverifiable" or "suspected_noop": the
//   tool's own advice for an unconfirmed effect.
// - Anything else is left exactly as it is.
//
// `hint` and `next_call` are added as last keys only when missing. For a
// refused result the hint the content now holds (the tool's own or ours) is
// appended to the first text item after "\nNext: ", unless some text item
// already contains it.
void attach_recovery_hint(std::string_view tool, const args::ActionTargetSummary& target,
                          contract::ToolResult& result);

}  // namespace zor::driver::core::hints
