#pragma once

// Where to click a UI Automation element: its centre once it is scrolled
// into view, first through its own ScrollItem pattern, then through the
// vertically scrollable containers above it in the control view, nearest
// first. The checks after a scroll take a point only while the element
// does not report itself off screen and the point lies inside the target
// window (an unreadable window rectangle accepts it; an unreadable element
// rectangle gives no point).
//
// Everything here runs on the calling thread, which joins the
// multithreaded apartment (`ensure_com_mta`), and may block on the target
// application and on the pauses between scroll steps: the click runs it as
// a blocking step. The root of a XAML-family or Chromium widget window is
// disabled around each call that scrolls (`suppress_root_activation`,
// accelerator_invoke.h) and enabled again afterwards as it was before.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace zor::driver::platform_windows::uia {

inline constexpr std::size_t kScrollContainerLimit = 16;
inline constexpr std::size_t kScrollStepLimit = 60;
inline constexpr std::uint32_t kScrollStepPauseMs = 15;

// The centre of a rectangle: the edges summed in 64 bits and halved with
// truncation toward zero.
platform::Point rect_centre(const platform::Rect& rect);

// The element's point to click after scrolling it into view; none when
// there is no element or no visible point was found.
std::optional<platform::Point> element_visible_point(platform::Platform& platform, const platform::ElementRef& element,
                                                     platform::WindowId window);

// The point, unless the element reports itself off screen (a failed read
// counts as on screen) or a readable rectangle of `window` leaves it out
// (left and top edges inside, right and bottom outside).
std::optional<platform::Point> visible_point_check(platform::Platform& platform, const platform::ElementRef& element,
                                                   platform::WindowId window, platform::Point point);

// The element's CurrentIsOffscreen; none without an element or when the
// read fails.
std::optional<bool> element_is_offscreen(platform::Platform& platform, const platform::ElementRef& element);

}  // namespace zor::driver::platform_windows::uia
