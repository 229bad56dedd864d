#pragma once

// The retired per-session capture policy, still honoured for sessions that
// asked for one when they started: a session in desktop scope refuses tools
// that read or act on one window, and a window-scoped session ("auto" or
// "window") refuses tools that read or act on the whole desktop.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/contract/facts/tool_facts.h"
#include "driver/core/session/registry.h"

namespace zor::driver::core::session {

struct CaptureScopeFailure {
  std::string message;
  // "window_scope_disabled" or "desktop_scope_disabled".
  std::string code;
  // The session's record as `start_session` stored it.
  SessionCaptureScope scope;
};

using ToolCaptureScope = contract::CaptureScope;

// The scope a call works in, as the tool's record says: window for the
// window readers and the browser tools (but `browser_download` and
// `browser_prepare`); desktop for
// `get_desktop_state`, `get_screen_size` and `get_cursor_position`; for the
// input tools, desktop when `scope` is the string "desktop" and none of
// `pid`, `window_id` and `element_token` is present (whatever its value),
// else window; none for every other tool. For a name without a record:
// window for other embedders' browser tools and `get_app_state`, else none.
ToolCaptureScope tool_capture_scope(std::string_view tool, const Json& arguments);

// The session tools pass, and so does a call whose `session` is not a
// non-empty string other than "default", or names a session without a
// recorded capture scope. Otherwise the session's record decides.
std::optional<CaptureScopeFailure> check_capture_scope_enabled(SessionRegistry& registry, std::string_view tool,
                                                               const Json& arguments);

}  // namespace zor::driver::core::session
