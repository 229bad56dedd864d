#pragma once

// What the activity windows (aura, ring, card) show, as one record inside
// the application's state, under its activity lock. Whoever learns
// something about the agent's activity changes it there and asks for a
// render; the render reads it afresh each time.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zor::app::activity {

// A window's frame in physical screen pixels and its scale (its DPI / 96).
struct WindowFrame {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
  double scale = 1.0;
  friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

// A rectangle in the card page's logical pixels.
struct AuraRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const AuraRect&, const AuraRect&) = default;
};

// What the agent works on.
struct AuraTarget {
  enum class Kind { none, screen, window };
  Kind kind = Kind::none;
  std::string handle;    // window: its handle as decimal text
  std::string app_name;  // window: the name the agent refers to it by
  friend bool operator==(const AuraTarget&, const AuraTarget&) = default;
};

// Starts with no target, no frames, no stop rectangle, no note, an empty
// text and covering list, and every flag false.
struct AuraState {
  std::optional<WindowFrame> ring_frame;
  std::optional<WindowFrame> person_frame;
  std::optional<WindowFrame> card_frame;
  std::optional<AuraRect> card_stop_rect;
  std::string text;
  std::vector<WindowFrame> covering;
  AuraTarget target;
  std::optional<std::chrono::steady_clock::time_point> note_until;
  bool esc_offered = false;
  bool idle = false;
  bool card_click_through = false;
  bool esc_registered = false;
  bool taken = false;
};

}  // namespace zor::app::activity
