#pragma once

// The tools' reads of a session's agent cursor: whether it is switched on
// and which motion settings it moves with, from the overlay's records (the
// label's own, else the "default" record's; false and the built-in
// settings while the overlay has no state).

#include "driver/platform-windows/overlay/host.h"

namespace zor::driver::platform_windows::tools {

using overlay::agent_cursor_config_for_session;
using overlay::agent_cursor_enabled_for_session;

}  // namespace zor::driver::platform_windows::tools
