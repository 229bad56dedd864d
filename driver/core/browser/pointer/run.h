#pragma once

// The body of browser_pointer: explicit session, arguments, the page's
// operation gate (held to the end), the binding's revalidation, the
// background check of the trusted route, the refs (capability and frame),
// the drag frame rules, then one route, never the other.

#include "common/json.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/outcome.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

BrowserBodyOutcome run_browser_pointer(BrowserEngine& engine, const tool::CallContext& call, Json arguments);

}  // namespace zor::driver::core::browser
