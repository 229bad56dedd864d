#pragma once

// Whether a step's refused action is sent once more in the foreground: the
// refusal must say that background input was ignored and recommend the
// foreground, the step must not have chosen a delivery mode itself, and the
// tool that ran must take one. With the batch's `foreground_fallback` the
// step retries once; without it, the failure says how to re-send it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/tool/registry.h"

namespace zor::driver::core::steps {

// The two sentences of a refusal's text that recommend the foreground.
inline constexpr std::string_view kForegroundRetrySentences[] = {
    "Retry this action with delivery_mode:\"foreground\"", "Retry with delivery_mode:\"foreground\""};

// Refused; a structured object's "effect", when present, is "none",
// "refused" or "no_drop", and it has no "delivery"; and "foreground" is
// recommended at "/escalation/recommended" (else, only when that finds
// nothing, "/refusal/escalation/recommended"), or else by one of the two
// sentences in the first text item.
bool is_foreground_fallback_eligible(const contract::ToolResult& result);

// A "delivery_mode" of "background" or "foreground", in any ASCII letter
// case.
bool step_chooses_delivery_mode(const Json& arguments);

enum class ForegroundDecision : std::uint8_t { none, retry, resend_hint };

// The decision on the result of the step's last call to `tool_that_ran`
// (the step's tool, or "invoke_menu" after a menu-bar reroute), given the
// step's own arguments.
ForegroundDecision decide_foreground_fallback(const contract::ToolResult& result, const Json& step_arguments,
                                              std::string_view tool_that_ran, const tool::ToolRegistry* registry,
                                              bool foreground_fallback);

// The sentence appended to the failure of 1-based step `number` when the
// batch did not allow the retry; it starts with a space.
std::string foreground_resend_hint(std::size_t number);

}  // namespace zor::driver::core::steps
