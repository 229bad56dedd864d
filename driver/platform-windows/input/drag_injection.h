#pragma once

// A background drag injected as synthetic pointer input, for windows whose
// toolkit drops posted mouse moves: a left drag is one touch contact, a
// right drag a pen contact with the barrel button held. The target is never
// activated: its top-level window is marked WS_EX_NOACTIVATE for the drag
// and the foreground goes back to the window that had it.
//
// Blocks the calling thread; pauses go through the seam's `Threads` on the
// desktop's clock. Touch drags keep one synthetic touch device per desktop
// (`TouchDeviceSlot`), created on first use and used under the slot's lock;
// pen drags make a device of their own.

#include <cstdint>
#include <mutex>
#include <string_view>

#include "driver/platform-windows/input/background_click.h"
#include "platform/platform.h"
#include "platform/pointer.h"

namespace zor::driver::platform_windows::input {

// Pauses, in milliseconds of the desktop's clock.
inline constexpr std::uint32_t kTouchDragStepMs = 2;
inline constexpr std::uint32_t kPenDragStepMs = 8;
inline constexpr std::uint32_t kTouchCursorRestoreGapMs = 12;
// A touch drag always moves in three frames; a pen drag in at least eight.
inline constexpr std::uint64_t kTouchDragMoves = 3;
inline constexpr std::uint64_t kPenDragMinMoves = 8;
inline constexpr std::uint32_t kDragContactPressure = 512;
inline constexpr std::int32_t kTouchContactHalfSize = 2;

// The one touch device of a desktop and the lock that serialises the
// touch drags using it. Kept for the desktop's life; never destroyed.
struct TouchDeviceSlot {
  std::mutex lock;
  platform::SyntheticPointerDevice device;
};

// The drag from `start` to `end` (screen pixels). Plain errors (nothing
// was injected): "inject_drag_screen: null target window", "…: invalid or
// stale target HWND", the integrity check's, "background injection
// supports left/right buttons only (got \"…\")", the WPF refusal, the
// occlusion refusal, "CreateSyntheticPointerDevice(TOUCH|PEN): {error}".
// A frame that failed is a `StrokeInterrupted` "InjectSyntheticPointerInput
// (touch drag|pen drag): {error}" with the first failure; the later
// frames, the up frame included, are still injected.
BackgroundClickResult inject_drag_screen(platform::Platform& platform, TouchDeviceSlot& touch,
                                         std::string_view button, platform::WindowId window, std::uint64_t steps,
                                         platform::Point start, platform::Point end);

// The frames, as injected (points from the virtual desktop's origin).
platform::PointerFrame touch_drag_frame(platform::Point location, std::uint32_t flags);
platform::PointerFrame pen_drag_frame(platform::Point location, std::uint32_t flags);

}  // namespace zor::driver::platform_windows::input
