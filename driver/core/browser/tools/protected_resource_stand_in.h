#pragma once

// STAND-IN for the description of the exact browser resource a call would
// act on (target, tab, browser process, binding generation), which the
// browser tool frame replaces. It cannot name the resource, so it refuses:
// a consent request built on it is never shown, and no approval is kept.

#include <expected>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "driver/core/browser/tool_state.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

inline std::expected<std::optional<Json>, tool::ProtectedResourceError> describe_browser_protected_resource(
    BrowserToolState& state, const Json& arguments, std::string_view tool_name) {
  (void)state;
  (void)arguments;
  return std::unexpected(tool::ProtectedResourceError(std::string(tool_name) +
                                                      ": the browser resource of this call cannot be described yet"));
}

}  // namespace zor::driver::core::browser
