#pragma once

// Keyboard input for one window without bringing it to the front: key
// presses and text posted straight into the queue of the window that holds
// the keyboard focus inside the target. Posting skips the input stream, so
// the target is never activated, raised or attached to; the price is that
// posted input cannot be taken back: when a post fails part-way, what went
// before it (modifier downs included) stays posted. Nothing is retried.
//
// Every operation blocks the calling thread and waits through the seam's
// `Threads` on the desktop's clock; callers serialise input to one target.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/platform-windows/input/foreground.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::input {

// The window inside `target` whose thread reports it as its keyboard focus,
// the deepest such one (the first found among equal depths); nothing when no
// descendant of the target has the focus, or for a null or dead target.
std::optional<platform::WindowId> resolve_keyboard_target_window(platform::Platform& platform,
                                                                 platform::WindowId target);

// Posts the key, pressed with the modifiers, to `window` as key messages
// (WM_SYSKEYDOWN/UP when a modifier is written exactly "alt" or "menu").
// A key name that is a character the layout cannot press alone is posted as
// one WM_CHAR. Errors: the key name's, or the system's text for the first
// post that failed.
DeliveryResult post_message_key_events(platform::Platform& platform, platform::WindowId window,
                                       std::string_view key_name, std::span<const std::string> modifiers);

// Posts the text to `window` as WM_CHAR messages, Enter and Tab as key
// presses, pausing `pause_ms` (plus a small margin) after each character.
// Without a pause the text goes out in bursts of at most 16 units, each
// followed by a queue flush.
DeliveryResult deliver_background_chars(platform::Platform& platform, platform::WindowId window,
                                        std::string_view text, std::uint32_t pause_ms);

// Posts one key-down and key-up of `vk` to `window`, 4 ms apart.
DeliveryResult post_key_press(platform::Platform& platform, platform::WindowId window, std::uint16_t vk);

// Waits (at most 250 ms per call, twice) until the window's thread has read
// what was posted to it. Never fails.
void flush_window_queue(platform::Platform& platform, platform::WindowId window);

// The background key task: the integrity check, then the key posted to the
// focused window inside `target` (the target itself when none has the
// focus). The target is never activated, raised or attached to.
DeliveryResult deliver_background_key_combination(platform::Platform& platform, platform::WindowId target,
                                                  std::string_view key_name, std::span<const std::string> modifiers);

// The key task: a key combination pressed in `target` in the foreground
// (the foreground keyboard delivery, with `focus` run once the target is in
// front and before the ownership wait, when given) or in the background (as
// `deliver_background_key_combination`).
enum class KeyDelivery { foreground, background };
struct KeyCombination {
  platform::WindowId target;
  std::string key_name;
  std::vector<std::string> modifiers;
  KeyDelivery delivery = KeyDelivery::foreground;
  ForegroundStep focus;  // foreground only; empty: no focus step
};
DeliveryResult deliver_key_combination(platform::Platform& platform, const KeyCombination& task);

// The modifier names as SendInput keyboard records: the downs in the given
// order, the ups in reverse order; names that are no modifier are skipped.
struct ModifierInputs {
  std::vector<platform::InputRecord> downs;
  std::vector<platform::InputRecord> ups;
};
ModifierInputs build_modifier_inputs(platform::Input& input, std::span<const std::string> modifiers);

}  // namespace zor::driver::platform_windows::input
