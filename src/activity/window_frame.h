#pragma once

// One window's frame on the screen, in physical pixels of the virtual
// screen, with the scale it was read at (the window's DPI over 96; 1.0 for
// the covering windows). Also the shape of a placement: the outer rectangle
// an activity window is to take.

namespace zor::app::activity {

struct WindowFrame {
  double x = 0;      // left edge
  double y = 0;      // top edge
  double w = 0;      // right minus left
  double h = 0;      // bottom minus top
  double scale = 1;  // DPI / 96

  friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

}  // namespace zor::app::activity
