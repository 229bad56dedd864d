#pragma once

// The window routes: "/windows" (the application windows, front to back,
// with the window that owns each dialog) and "/windows/focus" (one of them
// brought forward, in the desktop's turn). The desktop does the work; these
// fix the answer's shape and the routes' rules.

#include <expected>

#include "common/json.h"
#include "infra/device-agent/platform/desktop_platform.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/turns.h"

namespace zor::infra::device_agent::shared {

// A window as the routes write it, keys in this order: "id", "app",
// "label" (`app_label` of the app), "name", "title" ("app - name", or the
// app alone without a name), "x", "y", "width", "height", "active",
// "hidden".
Json window_record_json(const platform::WindowRecord& window);

// {"windows": [...]}: every listed window, with "on" (the id of its listed
// root owner) where it has one. When the listing fails, the desktop's
// summary of its windows is the answer and the failure is dropped. The
// owner's application limits are applied by the dispatcher.
std::expected<Json, AgentError> windows_list(platform::DesktopPlatform& desktop);

// {"done": "focused"} once the window with the body's "id" was brought
// forward. The id is checked before the turn is taken: falsy is BadRequest
// "id is required", another type than text the TypeError of a text
// argument. The desktop's turn is held only around the desktop's call.
std::expected<Json, AgentError> windows_focus(platform::DesktopPlatform& desktop, const TurnAccess& turns,
                                              const Json& body);

}  // namespace zor::infra::device_agent::shared
