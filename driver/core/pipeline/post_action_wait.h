#pragma once

// The wrap around every tool call, top-level or nested: the arguments'
// window ids made integers, the tool-call sequence, then what the agent
// learns in the same result. While the fast path is "on", an action on a
// named window is followed by one `get_window_state` read of that window,
// folded into the action's result; every result then gets its recovery
// hint and its batching advice.
//
// There is no waiting here: the "wait" is the follow-up read, an ordinary
// call through this same function (the whole sequence again, no permission
// gate), whose own hints are applied to its own result before it is
// folded. The read is taken only after a result without the error flag: a
// refused or failed action changed nothing worth reading, and folding into
// an error without structured content would make it an object and hide the
// missing-parameter advice.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/core/hints/fast_path.h"
#include "driver/core/pipeline/call_state.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::snapshot {
class SnapshotStore;
}  // namespace zor::driver::core::snapshot

namespace zor::driver::core::pipeline {

// Published output schemas let window ids travel as digit strings; agents
// send them back that way. Every member named "window_id", or longer than
// nine bytes and ending in "_window_id", whose value is a string of ASCII
// digits (after trimming Unicode white space; leading zeros allowed, no
// sign) that fits 64 bits becomes that unsigned integer. Objects and
// arrays are walked at any depth without recursion; member order is kept.
void coerce_string_window_ids(Json& value);

// A tool (canonical name) whose action is followed by a read: its record's
// `read_after_action`; no for a name without a record.
bool is_post_action_observed_tool(std::string_view canonical_name);

// {"pid": …, "window_id": …}: copies of the members of those names, null
// where one is missing or `arguments` is not an object.
Json post_action_target_object(const Json& arguments);

struct ObservationTarget {
  std::int32_t pid = 0;
  std::uint64_t window_id = 0;

  friend bool operator==(const ObservationTarget&, const ObservationTarget&) = default;
};

// The window a call names, when the mode is `on` and `arguments` is an
// object: an integer "pid" (its low 32 bits, signed; floats and integers
// above 2^63 - 1 name none) with a non-negative integer "window_id"; else
// a full "element_token" whose snapshot is live in `store` and has the
// token's row. Nothing otherwise.
std::optional<ObservationTarget> resolve_post_action_observation_target(const Json& arguments,
                                                                        hints::FastPathMode mode,
                                                                        const snapshot::SnapshotStore* store);

// Runs `request` through the tool-call sequence and completes its result.
// `context` is what `run_tool_call_pipeline` takes (stop token, deadline,
// connection key, batch-step flag); the follow-up read runs with the same
// request authority, options and context. The snapshot store is the one
// registered under the context's connection key; the fast-path switch and
// the batching table are the driver context's, or the process's. A stop
// request during the action or the read ends the call as `Cancelled`.
std::expected<contract::ToolResult, Cancelled> call_tool_with_post_action_wait(const DriverContext& driver,
                                                                               ToolCallRequest request,
                                                                               tool::CallContext context);

}  // namespace zor::driver::core::pipeline
