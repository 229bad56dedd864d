#pragma once

// Scrolled surfaces of the simulated desktop: a window with the scroll
// behaviour (its scroll bars) and an element that is a scroll container.
// Internal to the simulated backend; the functions that change a surface
// are called with `World::mutex` held for writing, the others with it held
// at least for reading.
//
//  * WM_VSCROLL and WM_HSCROLL read by a scroll window move its axis: the
//    line codes by one line, the page codes by a page; other codes are
//    ignored.
//  * WM_MOUSEWHEEL and WM_MOUSEHWHEEL read by it move the axis by three
//    lines a notch (the system's default wheel step), in proportion for a
//    partial notch (truncated toward zero): a forward turn (positive delta)
//    scrolls up, a turn to the right scrolls right.
//  * UI Automation's Scroll moves a container's offsets by its steps, or,
//    for a scroll window's own element, the window's bars: a large step by
//    a page, a small one by a line.
//  * Positions and offsets stay within 0..their max. The fixture
//    rectangles of the elements below a scrolled element (a scroll window's
//    own element included) move with its content: up by the offset (a
//    window's position × line_px), left likewise.

#include <cstdint>
#include <string>

#include "common/json.h"
#include "platform/accessibility.h"
#include "platform/messages.h"
#include "platform/sim/fixture_reading.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// Lines a wheel notch moves (SPI_GETWHEELSCROLLLINES' default).
inline constexpr std::int32_t kWheelScrollLines = 3;

// A scroll window's "scroll":
// {"vertical": {"position", "max", "page"}, "horizontal": {…}, "line_px"}:
// every member optional; an axis defaults to position 0, max 0 (it does
// not scroll), page 1, and `line_px` to 20. Positions lie within 0..max,
// pages and line_px from 1 up.
reading::Result<ScrollState> read_scroll_state(const Json& value, const std::string& path);

// A scroll window read the message: moves its surface as the message says.
// Answers what its window procedure returns (0).
std::int64_t scroll_window_read(WindowState& window, const platform::Message& message);

// The bars Scroll acts on for a scroll window's own element that is not a
// container itself; null for any other element.
ScrollState* element_window_bars(World& world, const ElementNode& node);

// Moves the bars, or a container's offsets, by one ScrollAmount per axis;
// false, moving nothing, for a value that is not a ScrollAmount.
bool scroll_surface_by_amount(ScrollState& surface, platform::ScrollAmount horizontal,
                              platform::ScrollAmount vertical);
bool scroll_container_by_amount(ElementScroll& container, platform::ScrollAmount horizontal,
                                platform::ScrollAmount vertical);

// How far the content around the element has moved, per axis: the sum
// over its ancestors of a container's offsets and a scroll window's
// position × line_px.
Point element_scroll_offset(const World& world, const ElementNode& node);

}  // namespace zor::platform::sim
