#pragma once

// STAND-IN for the re-verification of an approved existing-profile endpoint
// (an attachment to the person's own browser), which the attachment code
// replaces. It cannot prove an approval, so it finds none: the bind goes on
// only for a browser the driver launched for the session, and refuses the
// person's browser with the not-attached refusal.

#include <cstdint>
#include <optional>
#include <string_view>

#include "driver/core/browser/grants/existing_profile.h"
#include "driver/core/browser/tool_state.h"

namespace zor::driver::core::browser {

inline std::optional<ExistingProfileGrant> verify_reconnect_endpoint_stand_in(
    BrowserToolState& state, std::string_view session, std::optional<std::string_view> transport_session,
    std::int64_t pid) {
  (void)state;
  (void)session;
  (void)transport_session;
  (void)pid;
  return std::nullopt;
}

}  // namespace zor::driver::core::browser
