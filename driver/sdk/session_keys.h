#pragma once

// The agent never names a driver session: every call it makes runs in the
// one session its bridge bound. So before a call leaves the agent, every
// "session" member is stripped from the arguments, at any depth.

#include "common/json.h"

namespace zor::driver::sdk {

// Removes the member named exactly "session" from every object at any depth
// (arrays included). The object's last member moves into the removed
// member's place. Anything but an array or object is left alone. The walk
// keeps its own stack, so no nesting exhausts the thread's.
void strip_session_keys(Json& value);

}  // namespace zor::driver::sdk
