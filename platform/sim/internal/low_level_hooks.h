#pragma once

// The low-level input hooks of the simulated desktop, and the person's own
// keyboard and mouse. Internal to the simulated backend.
//
// Every keyboard and mouse event, inserted (SendInput, keybd_event) or the
// person's, passes the installed low-level hooks, newest first, before it
// reaches the input stream. The desktop calls each hook on the thread that
// makes the event, without its lock held (a hook may call back in), as if
// the hook's thread answered at once; a real hook thread still has to run
// its message loop for its posted messages (WM_QUIT).

#include <cstdint>

#include "platform/input.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// Whether the record gets past every low-level hook; a mouse record that
// makes several events (a move and a button) is swallowed when any of them
// is. `injected` sets the injected flag the hooks see. Called without
// `World::mutex` held.
bool pass_low_level_hooks(World& world, const InputRecord& record, bool injected);

// Whether any low-level hook is installed; called with `World::mutex` held.
inline bool has_low_level_hooks(const World& world) { return !world.low_level_hooks.empty(); }

// The person presses or lets go of a key (a key-down while it is down is
// the keyboard's auto-repeat), moves the mouse to a point, or presses or
// lets go of a button (a `mouse_flags` button flag): the event passes the
// hooks as physical input (extra information 0), then, unless a hook
// swallowed it, reaches the input log and the windows as inserted input
// does. True when it got through.
bool person_key(World& world, std::uint16_t vk, bool down);
bool person_mouse_move(World& world, Point to);
bool person_mouse_button(World& world, std::uint32_t flag);

}  // namespace zor::platform::sim
