#pragma once

// The browser's own pointer and keys (trusted events through the DevTools
// Input domain), and the wait after every input: a navigation it started,
// then the page settling.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/json.h"
#include "infra/page/cdp.h"

namespace zor::infra::page {

inline constexpr auto kNavigationWatch = std::chrono::milliseconds(250);
inline constexpr auto kInputLoad = std::chrono::seconds(20);
inline constexpr auto kInputSettle = std::chrono::seconds(3);

// One key with its modifiers, as Input.dispatchKeyEvent wants it.
struct KeyChord {
  int modifiers = 0;  // Alt 1, Control 2, Meta 4, Shift 8
  std::string key;
  std::string code;
  int virtual_key = 0;
  std::optional<std::string> text;

  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// "Control+A", "shift+a", "Enter", "Control++", "+": the key and its
// modifiers, or the message for a word that is no modifier or a key that
// is neither named nor one character.
std::expected<KeyChord, std::string> parse_key_chord(std::string_view chord);

// Moves to the point and presses the left button `clicks` times (pressed
// and released with clickCount 1, 1, 2, 2, ...), then `after_input`.
std::expected<void, std::string> click_at(CdpSession& session, const Json& x, const Json& y, int clicks,
                                          const PageWait& wait);

// Presses one key chord (keyDown or rawKeyDown, then keyUp); nothing is sent
// for a chord that does not parse. The caller runs `after_input`.
std::expected<void, std::string> press_key_chord(CdpSession& session, std::string_view chord, const PageWait& wait);

// 250 ms to see a navigation start, counted from `input_sent` (when the
// input went out: a navigation can start before the browser has answered
// for the input events, and their answers can take a frame or more), 20 s
// for its load when one did, then a 3 s settle. Never fails.
void after_input(CdpSession& session, const PageWait& wait, Clock::Steady input_sent);

}  // namespace zor::infra::page
