#pragma once

// Clicks, the wheel, single button and wheel events and X11 keysyms on the
// person's desktop, through the seam's SendInput. Every record carries the
// agent's tag (`kInjectedInputTag`), so the agent's own hold lets it pass;
// a batch Windows takes only part of ends the operation with
// `input_refused()`. Pauses go through the seam's Threads.
//
// The single button, wheel and keysym events serve the screen stream's
// viewer, whose protocol speaks in button masks, wheel bits and keysyms;
// the click and the scroll take the agent's own coordinates and amounts.
//
// Button codes: 2 middle, 3 right, any other value left.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <vector>

#include "infra/device-agent/shared/error.h"

namespace zor::platform {
class Platform;
}

namespace zor::infra::device_agent::platform {

// The pause between clicks when none is given.
inline constexpr std::uint32_t kClickPauseMs = 12;
// The pause after each wheel step.
inline constexpr std::uint32_t kWheelStepPauseMs = 30;

// Moves to (x, y) (`mouse_move_to`, whose errors come back as they are),
// then clicks max(count, 1) times (once without a count), each click one
// SendInput of the button's down and up without movement, `interval_ms`
// (else 12 ms) after every click but the last.
std::expected<void, shared::AgentError> click_at(zor::platform::Platform& desktop, std::int64_t x, std::int64_t y,
                                                 std::uint8_t button, std::optional<std::uint32_t> count,
                                                 std::optional<std::uint32_t> interval_ms);

// Moves to (x, y), then turns dy, then dx, into wheel runs: a value that is
// finite and not 0 makes round(min(|value|, 1000) / 40 × 120) units (at
// least 1), sent in steps of at most 120, one SendInput a step and 30 ms
// after each. Positive dy scrolls down (negative wheel data), positive dx
// right (positive horizontal wheel data).
std::expected<void, shared::AgentError> scroll_at(zor::platform::Platform& desktop, std::int64_t x, std::int64_t y,
                                                  double dx, double dy);

// Moves to (x, y), then one button event: the button's down flag when
// `down`, else its up flag.
std::expected<void, shared::AgentError> pointer_button(zor::platform::Platform& desktop, std::int64_t x,
                                                       std::int64_t y, std::uint8_t button, bool down);

// One wheel notch where the pointer is: 0 up (+120), 1 down (-120), 2 left
// (horizontal -120), 3 right (horizontal +120); any other code sends
// nothing.
std::expected<void, shared::AgentError> wheel_notch(zor::platform::Platform& desktop, std::uint8_t direction);

// What an X11 keysym stands for: a modifier (kept among the held ones), a
// plain key, a character, or nothing.
struct KeysymKey {
  enum class Kind : std::uint8_t { ignored, modifier, plain, character };
  Kind kind = Kind::ignored;
  std::uint16_t vk = 0;
  bool extended = false;
  char32_t character = 0;

  friend bool operator==(const KeysymKey&, const KeysymKey&) = default;
};
KeysymKey keysym_key(std::uint32_t keysym);

// The modifiers `keysym_event` pressed and has not released yet, behind
// their own lock, which is held for a whole `keysym_event`.
class HeldModifiers {
 public:
  std::vector<std::uint16_t> snapshot() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  friend std::expected<void, shared::AgentError> keysym_event(zor::platform::Platform&, HeldModifiers&,
                                                              std::uint32_t, bool);
  mutable std::mutex mutex_;
  std::vector<std::uint16_t> held_;
};

// A keysym pressed or released. A modifier is added to the held ones on
// down (once), removed on up, and sent as its key. A plain key is sent
// with its scan code (MapVirtualKeyW) and its extended flag. A character,
// while Ctrl, Alt or Windows is held (Shift alone does not count), is sent
// as the key that types it (an ASCII capital lowered first; the layout's
// key, else the US layout's; the shift state either reports is ignored);
// otherwise, or when no key types it, as Unicode key events (a character
// past U+FFFF as its surrogate pair in one SendInput). Other keysyms send
// nothing and succeed.
std::expected<void, shared::AgentError> keysym_event(zor::platform::Platform& desktop, HeldModifiers& held,
                                                     std::uint32_t keysym, bool down);

}  // namespace zor::infra::device_agent::platform
