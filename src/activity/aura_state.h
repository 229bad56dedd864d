#pragma once

// What the activity windows (aura, ring, card) show, as one record inside
// the application's state, under its activity lock. Whoever learns
// something about the agent's activity changes it there and asks for a
// render; the render reads it afresh each time.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/activity/window_frame.h"

namespace zor::app::activity {

// A rectangle in the card page's logical pixels (its Stop button, from the
// card's top-left).
struct AuraRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const AuraRect&, const AuraRect&) = default;
};

// What the agent works on: nothing, the whole screen, or one window.
struct AuraTarget {
  enum class Kind { none, screen, window };
  Kind kind = Kind::none;
  std::string handle;    // window: its handle as decimal text
  std::string app_name;  // window: the application's name, exactly as given (white space included)
  friend bool operator==(const AuraTarget&, const AuraTarget&) = default;

  static AuraTarget none() { return {}; }
  static AuraTarget screen() { return {Kind::screen, {}, {}}; }
  static AuraTarget window(std::string handle, std::string app_name) {
    return {Kind::window, std::move(handle), std::move(app_name)};
  }
};

// Starts with no target, no frames, no stop rectangle, no note, an empty
// text and covering list, and every flag false.
struct AuraState {
  // The frame of the window the agent works in: where the ring goes.
  std::optional<WindowFrame> ring_frame;
  // The person's window masked by the masking handshake.
  std::optional<WindowFrame> person_frame;
  // Where the card was last placed (its scale included).
  std::optional<WindowFrame> card_frame;
  std::optional<AuraRect> card_stop_rect;
  // The activity line for the card.
  std::string text;
  // The windows over the target, nearest first (scale 1.0), plus the
  // person's window with its own scale when the handshake adds it.
  std::vector<WindowFrame> covering;
  AuraTarget target;
  // The hand-back note shows until then.
  std::optional<std::chrono::steady_clock::time_point> note_until;
  bool esc_offered = false;         // Esc stops the current activity
  bool idle = false;                // the agent is between steps
  bool card_click_through = false;  // the card ignores the mouse
  bool esc_registered = false;      // the Esc shortcut is registered
  bool taken = false;               // the agent holds the mouse and keyboard
};

}  // namespace zor::app::activity
