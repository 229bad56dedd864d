#pragma once

// The values the simulated desktop hands to its readers (tests, the
// desktop's own side in platform/sim/desktop.h) and keeps in its `World`:
// screen pixels and what a composition leaves out, what windows read, the
// layered updates and the acts on elements. Kept apart from world.h so the
// desktop's header does not pull in the whole state.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/handles.h"
#include "platform/sim/faults.h"

namespace zor::platform::sim {

// What screen pixels are: 32 bits, the desktop's blue, green, red and
// alpha bytes in memory order, so a pixel reads 0xAARRGGBB as a
// little-endian integer. Composed pixels carry alpha 0xFF.
using ScreenPixel = std::uint32_t;

// What the screen image leaves out.
struct ComposeOptions {
  // Layered windows blended in (a copy with CAPTUREBLT, desktop
  // duplication); false leaves them out, as a screen BitBlt without
  // CAPTUREBLT does.
  bool layered = true;
  // Windows drawn as if absent (their display affinity excludes them).
  std::span<const WindowId> leave_out;
};

// One stroke a "canvas" window read: how it came ("posted", "pen", "touch"
// or "input" for the input stream), the button ("left", "right",
// "middle"), and the points of its press, moves and release in client
// coordinates. `done` once the release came.
struct CanvasStroke {
  std::string input;
  std::string button;
  std::vector<Point> points;
  bool done = false;
  friend bool operator==(const CanvasStroke&, const CanvasStroke&) = default;
};
inline constexpr std::size_t kCanvasStrokeLimit = 64;         // the newest kept
inline constexpr std::size_t kCanvasStrokePointLimit = 4096;  // points kept per stroke

// One character (WM_CHAR) an edit read: when, which unit, and whether it
// took it.
struct EditCharacter {
  Clock::Steady at;
  char16_t unit = 0;
  bool taken = true;
  friend bool operator==(const EditCharacter&, const EditCharacter&) = default;
};

// One UpdateLayeredWindowIndirect that took effect: the window, the part of
// its content it replaced (window pixels) and the bytes that took.
struct LayeredUpdate {
  WindowId window;
  Rect area;
  std::uint64_t bytes = 0;
  friend bool operator==(const LayeredUpdate&, const LayeredUpdate&) = default;
};

// A call that acted on an element (Invoke, Toggle, Expand, SetValue,
// Select) and reached the application (`ElementAct`).
struct ElementAct {
  Call call;
  std::uint64_t element;
  friend bool operator==(const ElementAct&, const ElementAct&) = default;
};

}  // namespace zor::platform::sim
