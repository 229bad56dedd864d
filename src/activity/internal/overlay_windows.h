#pragma once

// The activity windows on the desktop: where each one goes, and the show and
// hide sequences of the aura, the ring and the card. The windows are the
// shell's (created at start-up from the configuration, looked up by label);
// nothing here creates, closes or destroys one. Every request's failure is
// dropped: a failing request changes nothing else, and a window the shell
// does not have skips its steps.

#include <cstdint>
#include <string_view>

#include "src/activity/window_frame.h"
#include "src/shell/shell.h"

namespace zor::app::activity {

inline constexpr std::string_view kAuraLabel = "aura";
inline constexpr std::string_view kRingLabel = "ring";
inline constexpr std::string_view kCardLabel = "card";

// The values a placement is sent as: each rounded to the nearest integer,
// halves away from zero, then clamped (x, y to the signed 32-bit range; w, h
// to 0 through 4294967295); NaN gives 0.
struct OverlayRequest {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const OverlayRequest&, const OverlayRequest&) = default;
};
OverlayRequest overlay_request_values(const WindowFrame& placement);

// Sets the window's position, then its size, in physical pixels. The
// desktop's sizes are signed 32-bit: a width or height past that is sent as
// the largest it takes.
void place_overlay_window(shell::Shell& shell, std::string_view label, const WindowFrame& placement);
// True when the window is visible; false when it is not or the query fails.
bool overlay_window_showing(shell::Shell& shell, std::string_view label);

// Placements, physical pixels; each carries the scale it was derived from.
WindowFrame ring_placement(const WindowFrame& target);
// The card, 448 x 112 logical pixels, reaching 12 past the window's right
// edge and starting 16 below its top.
WindowFrame card_placement_for_window(const WindowFrame& target);
// The card for the screen: 8 past the monitor's right edge, 8 above its top.
WindowFrame card_placement_for_screen(const shell::MonitorFacts& monitor);
WindowFrame aura_placement(const shell::MonitorFacts& monitor);

// The card's visibility on all workspaces as last sent: a process-wide byte.
enum class WorkspaceMemo : std::uint8_t { not_sent, off, on };
WorkspaceMemo workspace_memo();

// ring: placed, always on top, shown, click-through.
void show_ring(shell::Shell& shell, const WindowFrame& placement);
void hide_ring(shell::Shell& shell);
// card: placed, always on top, on all workspaces exactly when placed for the
// screen (sent only when that differs from the memo), shown, click-through.
void show_card(shell::Shell& shell, const WindowFrame& placement, bool for_screen);
void hide_card(shell::Shell& shell);
// aura: nothing while it shows; else over the primary monitor's bounds (left
// where it was when the query answers none or fails), shown, click-through.
// Its always-on-top is the configuration's.
void show_aura(shell::Shell& shell);
void hide_aura(shell::Shell& shell);

}  // namespace zor::app::activity
