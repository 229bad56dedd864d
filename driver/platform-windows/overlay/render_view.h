#pragma once

// The renderer's view of one overlay cursor: every field of
// `CursorRenderState` filled from an `OverlayCursor`, in this one place.
// The view borrows the cursor's glide, theme and texts: it is valid while
// the cursor is neither changed nor released (one frame, under the state
// mutex).

#include <optional>

#include "driver/cursor/render/cursor_state.h"
#include "driver/platform-windows/overlay/state.h"

namespace zor::driver::platform_windows::overlay {

// The built-in theme reads as none; a loaded theme is borrowed.
cursor::CursorRenderState overlay_cursor_render_state(const OverlayCursor& cursor);

// The badge's layout rectangle of a cursor in virtual-screen pixels, as the
// renderer would paint it on a surface covering `screen` (the hover test's
// badge); none when no badge would be drawn.
std::optional<OverlayRect> overlay_badge_rect(const OverlayCursor& cursor, const OverlayScreen& screen);

// The cursor's idle float weight now (0 to 1): the renderer's float weight
// at its glide progress, its time since arrival and its carried level.
double cursor_float_level(const OverlayCursor& cursor);

}  // namespace zor::driver::platform_windows::overlay
