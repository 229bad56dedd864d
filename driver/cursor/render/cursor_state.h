#pragma once

// The renderer's view of one agent cursor for one overlay frame. The
// overlay keeps its own per-cursor records and fills this view before it
// draws a cursor; everything here only borrows (the plan, the theme and
// the texts stay owned by the overlay for the frame), so filling it costs
// no allocation. Times are seconds, positions screen pixels.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "driver/contract/cursor/records.h"
#include "driver/cursor/motion/plan.h"
#include "driver/cursor/settings.h"
#include "driver/cursor/theme/theme.h"

namespace zor::driver::cursor {

// Which animation frame the body shows.
struct CursorAnimationState {
  double time = 0;     // seconds since the animation started
  bool still = false;  // set from the reduced-motion preference
  contract::cursor::CursorAction action = contract::cursor::CursorAction::idle;
};

// The cursor's last click.
struct CursorClickState {
  double age = 0;  // seconds since the click
  MotionPoint point;
};

// The own float choice that defers to the process-wide display options.
inline constexpr std::uint8_t kFloatDefault = 2;
// A chip byte that holds no chip, and a badge mode byte that defers to the
// process-wide badge mode.
inline constexpr std::uint8_t kNoChip = 255;
inline constexpr std::uint8_t kBadgeModeGlobal = 255;

struct CursorRenderState {
  bool visible = false;    // the cursor is enabled
  bool placed = false;     // it has been given a position
  bool suspended = false;  // painting is withheld
  double opacity = 1;      // 0 to 1
  // The pivot: the tip plus 16 px along the heading.
  MotionPoint position;
  double heading = 0;  // radians
  // The glide being played, or none; `elapsed` is seconds since it began.
  const MotionPlan* plan = nullptr;
  double elapsed = 0;
  bool reduced_motion = false;
  // None for the built-in theme.
  const CursorTheme* theme = nullptr;
  CursorAnimationState animation;
  // Its `float_enabled` may be `kFloatDefault`.
  CursorDisplayOptions own_options;
  bool narrow_lean = false;     // lean mode tilts at most 15 degrees
  bool effects_allowed = true;  // the halo, the trail and the speed glow
  double float_clock = 0;
  // The float timing the overlay keeps; a new cursor floats at once.
  double rest_time = 1.3;
  double carried_float_weight = 0;
  double start_float_weight = 1;
  std::optional<CursorClickState> click;
  // A `MotionStyle` byte; the toggles are 0 off, 1 on, 2 default.
  std::uint8_t style = static_cast<std::uint8_t>(MotionStyle::signature_arc);
  std::uint8_t ripple = 2;
  std::uint8_t squish = 2;
  // Already cleaned by `sanitize_badge_label`.
  std::optional<std::string_view> label;
  bool show_session_label = true;
  std::optional<std::string_view> notice;
  double notice_age = 0;
  double label_age = 0;  // the overlay caps it at 2.4
  bool hovered = false;  // the person's pointer is over the cursor or its badge
  float label_opacity = 0;
  // The accent chip's kind and the plain chip's kind; `kNoChip` for none.
  std::array<std::uint8_t, 2> chips{kNoChip, kNoChip};
  std::optional<double> chip_fade;  // seconds of a chip's fade-out
  // 0 minimal, 1 verbose, 2 off, `kBadgeModeGlobal`.
  std::uint8_t badge_mode = kBadgeModeGlobal;
};

}  // namespace zor::driver::cursor
