#pragma once

// STAND-IN for the "semantic_v2" snapshot of get_browser_state (the ranked
// semantic page read page by page), which the semantic page reader
// replaces. It reads nothing, so it refuses: a semantic page is never
// answered as a success. "dom_refs_v1" snapshots and screenshots run.

#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

inline BrowserRefusal semantic_snapshot_stand_in() {
  return new_browser_error(BrowserRefusalKind::route_unavailable,
                           "get_browser_state snapshot_format \"semantic_v2\" is not available in this build yet; "
                           "use snapshot_format \"dom_refs_v1\"");
}

}  // namespace zor::driver::core::browser
