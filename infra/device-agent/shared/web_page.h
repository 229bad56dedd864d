#pragma once

// What the request task asks of the page tool's side: whether a driver tool
// only reads.
//
// A stand-in until the driver bridge and its tool list are built: no tool is
// listed, so every name answers none (the task then counts the tool as not
// read-only).

#include <expected>
#include <optional>
#include <string_view>

#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {

struct AgentState;

// The tool's read-only hint from the driver's tool list: true, false, or
// none when the list does not hold the name; or the failure of fetching the
// list.
std::expected<std::optional<bool>, AgentError> tool_read_only_hint(AgentState& agent, std::string_view tool);

}  // namespace zor::infra::device_agent::shared
