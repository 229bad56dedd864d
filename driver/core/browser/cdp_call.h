#pragma once

// Sending a command as part of a tool call: the call's stop token and
// deadline bound the command's waits.

#include "driver/core/browser/cdp/connection.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

inline CdpCallWait cdp_call_wait(const tool::CallContext& call) { return CdpCallWait{call.stop, call.deadline}; }

inline std::expected<Json, CdpCommandError> cdp_send_command(CdpConnection& connection, std::string_view method,
                                                             const Json& params,
                                                             std::optional<std::string_view> session_id,
                                                             std::chrono::nanoseconds timeout,
                                                             const tool::CallContext& call) {
  return cdp_send_command(connection, method, params, session_id, timeout, cdp_call_wait(call));
}

}  // namespace zor::driver::core::browser
