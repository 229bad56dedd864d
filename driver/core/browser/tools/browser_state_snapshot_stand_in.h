#pragma once

// STAND-IN for the snapshot mode of get_browser_state (the page's refs, its
// semantic page and its screenshot), which the snapshot readers replace. It
// reads nothing, so it refuses: a snapshot is never answered as a success.

#include <string>

#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

inline BrowserRefusal browser_state_snapshot_stand_in() {
  return new_browser_error(BrowserRefusalKind::route_unavailable,
                           "get_browser_state snapshots are not available in this build yet; only bind mode "
                           "(pid + window_id) runs");
}

}  // namespace zor::driver::core::browser
