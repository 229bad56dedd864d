#pragma once

// Key names and keyboard input records: what the tools' key words ("enter",
// "pgdn", "ctrl") and single characters become for the desktop's input
// functions, and how text becomes Unicode keyboard records. The one
// question decided here shapes every keyboard delivery: whether a single
// character is pressed as a key of the target's layout or typed as a
// character. Nothing here sends input; the layouts are read through the
// platform seam.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/platform.h"

namespace zor::driver::platform_windows::input {

// A key of the layout: its virtual key and its scan code (0 when the layout
// has none).
struct KeyPress {
  std::uint16_t vk = 0;
  std::uint32_t scan = 0;
  friend constexpr bool operator==(const KeyPress&, const KeyPress&) = default;
};

// A character to be typed as text.
struct TypedCharacter {
  char32_t code_point = 0;
  friend constexpr bool operator==(const TypedCharacter&, const TypedCharacter&) = default;
};

using ParsedKey = std::variant<KeyPress, TypedCharacter>;

// The unassigned key whose toggle proves that input was read.
inline constexpr std::uint16_t kSentinelKey = 0xE8;

// Keys sent with the extended flag: Page Up to Down arrow, Print Screen,
// Insert, Delete, the Windows keys, Num Lock, right Ctrl and right Alt.
bool is_extended_key(std::uint16_t vk);

// The key `name` presses in the layout of `target`'s thread, or the
// character it types; "Empty key name" or "Unknown key: {name}".
//
// A single character that is not a control character and comes without
// modifiers is looked up in the target's layout ("A" to "Z" lowered
// first): one it types without a shift state, off the numeric keypad, is
// that key; any other is typed as text. Every other name is a key: a letter
// or digit by its own code, else a name of the key table (Unicode
// lower-cased), else, for a single character, its key in the calling
// thread's layout, shift state dropped. A name of more than one character
// (UTF-8 code points as decoded) outside the table is unknown: it never
// stands for its first character. Reads layouts only, so a tool may parse
// its key before it acts and again when it delivers.
std::expected<ParsedKey, std::string> parse_key_name(platform::Platform& platform, platform::WindowId target,
                                                     std::string_view name, std::size_t modifier_count);

// The virtual key of a modifier name ("alt", "menu", "option", "ctrl",
// "control", "shift", "win", "cmd", "meta", "windows", "command"), compared
// Unicode lower-cased; nothing for any other name.
std::optional<std::uint16_t> modifier_key_code(std::string_view name);

// One keyboard record for the key: a pure scan-code record when the key has
// a scan code (the calling thread's layout, or the one given), else a
// virtual-key record; extended keys carry the extended flag.
platform::InputRecord make_keyboard_input(platform::Input& input, std::uint16_t vk, bool key_up);
platform::InputRecord make_keyboard_input_with_scan(std::uint16_t vk, std::uint32_t scan, bool key_up);

// A unit of text to type: a UTF-16 code unit, Enter or Tab.
struct TextUnit {
  enum Kind : std::uint16_t { code_unit = 0, enter = 1, tab = 2 };
  std::uint16_t kind = code_unit;
  std::uint16_t value = 0;  // the code unit; 0 for Enter and Tab
  friend constexpr bool operator==(const TextUnit&, const TextUnit&) = default;
};

// Tab gives Tab; CR, LF and CR LF each give one Enter; every other
// character its UTF-16 code units. Ill-formed UTF-8 bytes type U+FFFD.
std::vector<TextUnit> text_to_unicode_inputs(std::string_view text);

// Two records per unit (down, up): Unicode records for code units, the Enter
// and Tab keys by scan code (by virtual key when the layout gives none, and
// never extended); then, with `sentinel`, the sentinel key's down and up.
std::vector<platform::InputRecord> keys_to_inputs(platform::Input& input, std::span<const TextUnit> units,
                                                  bool sentinel = true);

// How text units are cut into chunks: ordinary units, the first half of a
// surrogate pair (kept with the unit after it), Enter or Tab (alone).
enum class UnitClass { ordinary, high_surrogate, enter_or_tab };
UnitClass classify_text_unit(const TextUnit& unit);

}  // namespace zor::driver::platform_windows::input
