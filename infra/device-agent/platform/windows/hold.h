#pragma once

// Holding the person's mouse and keyboard while the agent works in the
// foreground. A hold runs one hook thread, "vorn-hold", with a low-level
// mouse hook and a low-level keyboard hook on the whole desktop: the agent's
// own input, tagged with `kInjectedInputTag`, passes; everything the person
// does is swallowed. The person's one way out is Escape: each Escape
// key-down (auto-repeat included) runs the Escape callback, on the hook
// thread, and is swallowed like Escape's key-up.
//
// The callback lives in one process-wide slot behind one lock; a new hold
// puts its own there. Each hold has a generation, and a release clears the
// slot only while it still holds its own hold's callback, so dropping the
// handle of a hold that a newer one replaced leaves the newer callback (and
// the person's way out) in place.
//
// The callback runs with the slot's lock held: it must be quick and must
// not start or end a hold itself (handing the work to another thread is
// what it is for).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "infra/device-agent/platform/desktop_platform.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::platform {

// How long a hold waits for its hook thread's start report, on the seam's
// clock.
inline constexpr std::chrono::seconds kHoldStartWait{2};

// Starts a hold: puts `on_escape` in the slot, starts the hook thread and
// waits for its report. Null, with the slot cleared of this hold's
// callback, when a hook could not be installed, the thread could not start
// or no report came within `kHoldStartWait`; a hook thread that reports
// after that removes its hooks and ends. Dropping the handle ends the hold
// (`hold_release`). Never fails otherwise.
std::unique_ptr<HoldHandle> hold_input(zor::platform::Platform& desktop, std::function<void()> on_escape);

// Ends the hold of generation `generation` whose hook thread is `thread`:
// clears the slot when it still holds that hold's callback, then posts
// WM_QUIT to the thread (a failure is ignored); the thread's message loop
// ends, it removes its hooks and exits. Joins nothing.
void hold_release(zor::platform::Platform& desktop, std::uint32_t thread, std::uint64_t generation);

// Whether the slot holds a callback now.
bool escape_callback_set();

// Hook threads that have not ended yet, in the whole process; and a wait
// (at most `within` of real time) until none is left, for tests that must
// not end the desktop under a running one.
std::size_t hold_threads_running();
bool wait_for_hold_threads(std::chrono::milliseconds within);

}  // namespace zor::infra::device_agent::platform
