#pragma once

// The browser_prepare call: its arguments read in order (the first bad one
// ends the call with an error result and nothing else is read), the
// request handed to the preparation flow, and the flow's outcome as the
// tool result.

#include <optional>
#include <string>

#include "common/json.h"
#include "driver/core/browser/prepare/flow.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

inline constexpr std::string_view kExplicitSessionText =
    "Browser targets and page refs are session-scoped capabilities \u2014 declare an explicit session "
    "(start_session) and pass its id on this call.";

// The request of a call, or the error result that ends it.
std::expected<PrepareRequest, tool::ToolResult> read_prepare_request(const Json& arguments);

// The outcome as the call's result; `lifecycle` is the advisory object a
// launched isolated browser's result carries, when it carries one.
tool::ToolResult prepare_outcome_result(const PrepareOutcome& outcome, const std::optional<Json>& lifecycle);

// The whole call on the tool's state. Without the engine no approved
// connection can be claimed, so an attachment to the person's browser
// refuses at its claim.
tool::ToolResult run_browser_prepare(BrowserToolState& state, const tool::CallContext& context, Json arguments,
                                     PrepareFlowOptions options = {});
// The whole call on the engine: an attachment claims the approved
// connection through the engine's connector.
tool::ToolResult run_browser_prepare(BrowserEngine& engine, const tool::CallContext& context, Json arguments,
                                     PrepareFlowOptions options = {});

}  // namespace zor::driver::core::browser
