#pragma once

// The body of get_browser_state. Bind mode (pid + window_id) proves which
// DevTools page target a native browser window shows and records it under
// the session with fresh target and tab ids; snapshot mode (target_id +
// tab_id) reads a bound tab. The argument checks run in a fixed order and
// the first failure is the result; the bind flow's steps run in order
// (identify the process, attachment, window owner, identity, endpoint,
// connection, page targets, binding decision, tabs, record) and each
// refusal is the first failing step's. Nothing is recorded before the last
// step.

#include "common/json.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/outcome.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

BrowserBodyOutcome run_get_browser_state(BrowserEngine& engine, const tool::CallContext& context, Json arguments);

}  // namespace zor::driver::core::browser
