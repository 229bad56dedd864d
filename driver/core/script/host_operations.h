#pragma once
// What a script may ask of the driver: the checks every request passes, the
// operation classes, the four operations that are more than one tool call
// (`get_app`, `find`, `wait_for`, `sleep`), the role/name/app/window
// targets of the action tools resolved through the element locator, and
// the read and action tools through the script's driver call.
//
// Every wait (the `get_app` poll, `sleep`, the locator's polls) runs on the
// clock and ends on the operation's stop, which fires at the wall time.

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "common/json.h"
#include "driver/contract/facts/tool_facts.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/script/execution.h"

namespace zor::driver::core::script {

// The tools a script may call, by kind (the tool records' `script`), each
// kind in its listed order.
std::span<const std::string_view> script_tools(contract::ScriptCall call);

// `get_app`: the poll interval and the longest wait a script may ask for.
inline constexpr std::chrono::milliseconds kGetAppPollInterval{250};
inline constexpr std::uint64_t kGetAppMaxTimeoutMs = 10000;
// An action tool's element search when the script names none.
inline constexpr std::uint64_t kActionTargetTimeoutMs = 3000;
inline constexpr std::uint64_t kActionTargetMaxTimeoutMs = 10000;
// The most rows one `find` returns.
inline constexpr std::size_t kFindRowLimit = 50;

// The common checks, in order; on success `arguments` has lost `session`.
std::optional<HostOperationError> check_script_request(const ScriptCallContext& context, std::string_view op,
                                                       Json& arguments);

// `sleep` until its end or the wall time, on the context's clock; ends early
// on the operation's stop.
HostReply script_sleep(const ScriptCallContext& context, const tool::CallContext& operation, const Json& arguments);

// The bridge: the checks, then the operation.
HostReply script_driver_bridge(ScriptCallContext& context, const tool::CallContext& operation,
                               const pipeline::DriverContext& driver, std::string_view op, const Json& arguments);

}  // namespace zor::driver::core::script
