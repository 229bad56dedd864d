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

// WM_NCHITTEST as the default window procedure answers it from the
// window's rectangle and style: hit_test::nowhere outside it; with
// window_style::thick_frame the 8-pixel resize borders (corners where two
// meet); with the whole window_style::caption the 31-pixel band under the
// top border; with both scroll bars the 17-pixel size box in the
// bottom-right corner inside the borders; hit_test::client elsewhere.
std::int64_t nc_hit_test(const WindowState& window, Point screen);

// The system's move loop, as DefWindowProcW runs it for a press on a
// window's caption: the window follows the cursor's travel from the
// cursor's place when it began (its rectangle moved by as much, its size
// kept) until the left button's next release, also a release of a button
// that was up when the loop began; meanwhile the loop has the mouse (moves
// and buttons reach no window; the low-level hooks still see them). Unlike
// Windows, DefWindowProcW does not hold its caller until the release: the
// loop goes on in the input the desktop takes, on whatever thread inserts
// it. One loop at a time (a later one replaces it); a top-level window
// only; a window that goes ends it.
void start_move_loop(World& world, WindowId window);
// The cursor moved: the loop's window follows it.
void follow_move_loop(World& world);

// The MK_ bits of the mouse buttons held now (MK_LBUTTON, MK_RBUTTON,
// MK_MBUTTON), as moves carry them in wParam.
std::uint64_t mouse_buttons_held(const World& world);

// What one mouse record does: moves the cursor, and for each button event
// sends the button message to the window under the cursor (through its
// thread's queue), a down also activating that window's top-level window
// unless it has window_ex_style::no_activate. The buttons' state follows
// the records whether or not a window is under the cursor: a down holds
// the button (GetAsyncKeyState's VK_LBUTTON, VK_RBUTTON, VK_MBUTTON read it)
// until an up lets it go, and moves carry the held buttons in wParam.
void insert_mouse_record(World& world, const MouseInput& mouse);

}  // namespace zor::platform::sim
