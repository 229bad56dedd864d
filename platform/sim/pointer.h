#pragma once

// The mouse of the simulated desktop: where the cursor is, which window a
// screen point hits, and what a mouse record of the input stream does.
// Internal to the simulated backend; every function is called with
// `World::mutex` held (for writing where it changes the world).

#include "platform/handles.h"
#include "platform/input.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// The virtual desktop: the rectangle that bounds every monitor.
Rect virtual_screen_rect(const World& world);

// The point moved inside the virtual desktop.
Point clip_to_virtual_screen(const World& world, Point point);

// WindowFromPoint's answer: the deepest visible, not minimised window under
// the point (layered transparent windows let it through; a disabled child
// answers its parent), or null.
WindowId window_at_point(const World& world, Point point);

// What one mouse record does: moves the cursor, and for each button event
// sends the button message to the window under the cursor (through its
// thread's queue), a down also activating that window's top-level window
// unless it has window_ex_style::no_activate.
void insert_mouse_record(World& world, const MouseInput& mouse);

}  // namespace zor::platform::sim
