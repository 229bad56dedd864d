#pragma once

// Input for one window. In the background: key presses and text posted
// straight into the queue of the window that holds the keyboard focus
// inside the target. Posting skips the input stream, so the target is never
// activated, raised or attached to; the price is that posted input cannot be
// taken back: when a post fails part-way, what went before it (modifier
// downs included) stays posted. Nothing is retried. In the foreground: a
// mouse click through the input stream at a screen point, and an element
// given the keyboard focus (asked first, clicked when asking is not
// enough) before keys are typed.
//
// The cursor and the z-order belong to the person: a click puts back what
// it moved, exactly as far as its mode says, and nothing more.
//
// Every operation blocks the calling thread and waits through the seam's
// `Threads` on the desktop's clock; callers serialise input to one target.

#include <chrono>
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

// The element a foreground key task gives the keyboard focus before it
// types: the element the call named (if any), whether it came from MSAA
// (which has no UI Automation interface to focus), its index for messages,
// and where to click when asking is not enough (screen pixels).
struct FocusRequest {
  bool element_present = false;
  bool from_msaa = false;
  platform::ElementRef element;  // the UI Automation element; null for MSAA
  std::uint64_t element_index = 0;
  std::optional<platform::Point> click_point;
};

// Gives the element the keyboard focus while `target` is in front: asks it
// (SetFocus, then up to 350 ms for the focus to land), else clicks the
// click point (if any) and waits up to 500 ms more. Fails with the
// foreground_unavailable focus message, which carries "; UIA SetFocus
// failed: " and why asking could not work (no element, an MSAA element, the
// SetFocus error); a failed click returns the click's own error instead.
DeliveryResult focus_element_by_foreground_click(platform::Platform& platform, const FocusRequest& request,
                                                 platform::WindowId target);

// The key task: a key combination pressed in `target` in the foreground
// (the foreground keyboard delivery, with the element focus run once the
// target is in front and before the ownership wait, when requested) or in
// the background (as `deliver_background_key_combination`).
enum class KeyDelivery { foreground, background };
struct KeyCombination {
  platform::WindowId target;
  std::string key_name;
  std::vector<std::string> modifiers;
  KeyDelivery delivery = KeyDelivery::foreground;
  std::optional<FocusRequest> focus;  // foreground only
};
DeliveryResult deliver_key_combination(platform::Platform& platform, const KeyCombination& task);

// The foreground typing job: the text typed in `target` through the
// foreground text delivery, the element given the keyboard focus first when
// requested (once the target is in front, before the ownership wait), and
// `pause` slept between characters (never after the last). The job owns the
// element reference and drops it when it ends.
struct ForegroundTyping {
  std::optional<FocusRequest> focus;
  std::string text;  // UTF-8
  platform::WindowId target;
  std::chrono::milliseconds pause{0};
};
DeliveryResult run_foreground_typing_job(platform::Platform& platform, ForegroundTyping job);

// The element a background key press names, when it names one: its UI
// Automation element (null for an MSAA object, which has no native window to
// read) and whether it came from MSAA.
struct KeyElementTarget {
  platform::ElementRef element;
  bool from_msaa = false;
};

// One background key press of `press_key`. The exact-element route is taken
// when an element is named, the delivery is not foreground and nothing was
// clicked to focus it: the key goes to the element's own native window,
// which must belong to `pid` and be the target or lie inside it. Every
// refusal of that route begins "background_unavailable:". Otherwise the key
// goes to the focused window inside the target, as
// `deliver_background_key_combination`.
struct BackgroundKeyPress {
  std::vector<std::string> modifiers;
  std::string key_name;
  std::optional<KeyElementTarget> element;
  platform::WindowId target;
  platform::ProcessId pid = 0;
  bool focusing_click_made = false;
  KeyDelivery delivery = KeyDelivery::background;
};
inline constexpr std::string_view kNoNativeKeyboardTargetText =
    "background_unavailable: exact element has no native keyboard target";
inline constexpr std::string_view kNativeKeyboardTargetOutsideText =
    "background_unavailable: exact element's native keyboard target is outside the admitted window";
DeliveryResult press_key_background_job(platform::Platform& platform, const BackgroundKeyPress& request);


// How a foreground click treats the window and the person's cursor.
enum class ForegroundClickMode {
  NoActivate = 0,          // raised to the top (topmost for the click) without being activated
  Activate = 1,            // made the foreground window; the cursor goes back unless moved meanwhile
  ActivateKeepCursor = 2,  // as Activate, shorter settle, the cursor left at the point
};

// One coordinate of a screen point as absolute mouse input over the virtual
// desktop: ((value - origin) * 65535) / max(extent - 1, 1) in 64 bits,
// truncated toward zero and clamped to 0..65535.
std::int32_t normalise_virtual_desktop_coordinate(std::int32_t value, std::int32_t origin, std::int32_t extent);

// A click (`count` of them, 80 ms apart; 0 counts as 1) of the button
// ("right", "middle", anything else the left one) at the screen point,
// with the modifiers held, through the input stream. Activating modes fail
// before any input when the target cannot be brought to the front, and
// after it when the foreground does not belong to the target afterwards
// (a target without owner that vanished passes). A short insert sends the
// modifier ups once more and fails. Whatever the outcome, what the mode
// changed is put back first.
DeliveryResult send_foreground_click(platform::Platform& platform, platform::WindowId window, std::int32_t x,
                                     std::int32_t y, std::uint32_t count, std::string_view button,
                                     std::span<const std::string> modifiers, ForegroundClickMode mode);

// The modifier names as SendInput keyboard records: the downs in the given
// order, the ups in reverse order; names that are no modifier are skipped.
struct ModifierInputs {
  std::vector<platform::InputRecord> downs;
  std::vector<platform::InputRecord> ups;
};
ModifierInputs build_modifier_inputs(platform::Input& input, std::span<const std::string> modifiers);

}  // namespace zor::driver::platform_windows::input
