#pragma once

// The activity windows' record: what the aura, the ring and the card show.
// It lives in the application's state under the activity lock; whoever
// learns something about the agent's activity changes it there, and a render
// on the main thread reads it afresh each time.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "src/activity/window_frame.h"

namespace zor::activity {

// What the agent works on: nothing, the whole screen, or one window.
struct AuraTarget {
  enum class Kind { none, screen, window };
  Kind kind = Kind::none;
  // A window: its handle as decimal text and the name of the application it
  // belongs to (kept exactly as given, white space included).
  std::string handle;
  std::string app;
  // What else the activity said of the window; the windows do not read it.
  Json extra;

  static AuraTarget none() { return {}; }
  static AuraTarget screen() { return {Kind::screen, {}, {}, {}}; }
  static AuraTarget window(std::string handle, std::string app) {
    return {Kind::window, std::move(handle), std::move(app), {}};
  }
};

// The card page's Stop button: logical pixels from the card's top-left.
struct StopRect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const StopRect&, const StopRect&) = default;
};

struct AuraState {
  // The frame of the window the agent works in: where the ring goes.
  std::optional<WindowFrame> ring_frame;
  // The person's window masked by the masking handshake.
  std::optional<WindowFrame> person_frame;
  // Where the card was last placed (its scale included).
  std::optional<WindowFrame> card_frame;
  std::optional<StopRect> card_stop_rect;
  // The activity line for the card.
  std::string text;
  // The windows over the target, nearest first (scale 1.0), plus the
  // person's window with its own scale when the handshake adds it.
  std::vector<WindowFrame> covering;
  AuraTarget target;
  // The hand-back note shows until then.
  std::optional<Clock::Steady> note_until;
  bool esc_offered = false;         // Esc stops the current activity
  bool idle = false;                // the agent is between steps
  bool card_click_through = false;  // the card ignores the mouse
  bool esc_registered = false;      // the Esc shortcut is registered
  bool taken = false;               // the agent holds the mouse and keyboard
};

}  // namespace zor::activity
