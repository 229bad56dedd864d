#pragma once

// An SDK failure of a call the device agent made becomes the agent's own
// error, which the agent answers like any other.
//
// The driver bridge's: the agent links the SDK, not the other way round.

#include <string>
#include <string_view>
#include <variant>

#include "driver/sdk/error.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {

// The exception name of every driver failure that is not an argument
// problem.
inline constexpr std::string_view kDriverExceptionName = "ZorDriver";

// An argument problem is a bad request with its message alone (the tool's
// name dropped); any other failure is the exception "ZorDriver" with the
// error's display text.
inline AgentError sdk_error_to_agent_error(const driver::sdk::SdkError& error) {
  using driver::sdk::SdkError;
  if (const auto* arguments = std::get_if<SdkError::InvalidArguments>(&error.value)) {
    return AgentError::bad_request(arguments->message);
  }
  return AgentError::py(std::string(kDriverExceptionName), error.text());
}

}  // namespace zor::infra::device_agent::shared
