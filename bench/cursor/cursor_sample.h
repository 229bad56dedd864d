#pragma once

// The cursor the frame benchmark and the frame digest paint: placed, turned
// by its heading, with a verbose badge (the label and two chips).

#include <numbers>

#include "driver/cursor/render/renderer.h"

namespace zor::bench::cursor {

inline driver::cursor::CursorRenderState cursor_at(double x, double y) {
  driver::cursor::CursorRenderState state;
  state.visible = true;
  state.placed = true;
  state.position = {x, y};
  state.heading = std::numbers::pi / 2;
  state.label = "agent-3";
  state.badge_mode = 1;  // verbose: the label and two chips
  state.chips = {0, 1};
  state.own_options = {1, 1, driver::cursor::kRotateHeading};
  return state;
}

}  // namespace zor::bench::cursor
