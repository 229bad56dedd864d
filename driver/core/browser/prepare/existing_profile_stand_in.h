#pragma once

// STAND-IN for the attachment to the person's own running browser profile
// (consent, the bounded setup in the approved window, the shared grant
// connection), which the existing-profile attachment replaces. It cannot
// attach, so it refuses and changes nothing.

#include "driver/core/browser/prepare/records.h"
#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

inline PrepareOutcome attach_existing_profile_stand_in(const PrepareRequest& request) {
  (void)request;
  return std::unexpected(new_browser_error(BrowserRefusalKind::consent_required,
                                           "existing-profile attachment is not available yet in this driver; "
                                           "nothing was changed"));
}

}  // namespace zor::driver::core::browser
