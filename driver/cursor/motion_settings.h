#pragma once

// The motion settings of one agent cursor, as the overlay commands carry
// them, with their defaults. The motion planner reads them; nothing here
// interprets them.

#include <array>
#include <cstdint>

namespace zor::driver::cursor {

// Effect settings: 0 off, 1 on, 2 the style's default.
inline constexpr std::uint8_t kEffectDefault = 2;

struct CursorMotionSettings {
  double start_handle = 0.3;
  double end_handle = 0.3;
  double arc_size = 0.25;
  double arc_flow = 0;
  double spring = 0.72;
  double glide_duration_ms = 0;  // 0: unset
  double dwell_after_click_ms = 80;
  double idle_hide_ms = 15000;
  double settle_ms = 120;
  double peak_speed = 900;
  double start_speed = 300;
  double end_speed = 200;
  double turn_radius = 80;
  // Timing codes: 0 native, 1 fitts, 2 fixed, 3 relaxed, 4 steady, 5 calm,
  // 6 deliberate. Style 0 is the signature arc.
  std::uint8_t timing = 4;
  std::uint8_t style = 0;
  // trail, glow, magnet, ripple, squish
  std::array<std::uint8_t, 5> effects{kEffectDefault, kEffectDefault, kEffectDefault, kEffectDefault, kEffectDefault};

  bool operator==(const CursorMotionSettings&) const = default;
};

}  // namespace zor::driver::cursor
