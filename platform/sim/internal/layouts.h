#pragma once

// The keyboard layouts of the simulated desktop: US English, and a French
// Canadian stand-in that differs from it in one key (the key right of the
// period types "é"). Each answers VkKeyScanExW and MapVirtualKeyExW as the
// system does for the keys it models; a character without a key reads as
// 0xFFFF, a key without a scan code as 0.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/input.h"

namespace zor::platform::sim {

inline constexpr KeyboardLayout kLayoutUsEnglish = 0x04090409;
inline constexpr KeyboardLayout kLayoutFrenchCanadian = 0x0C0C0C0C;

// The layout a fixture names ("en-US", "fr-CA").
std::optional<KeyboardLayout> layout_from_name(std::string_view name);
// The names, for messages.
std::string_view layout_names();
bool is_known_layout(KeyboardLayout layout);

// VkKeyScanExW; -1 for an unknown layout.
std::int16_t layout_vk_key_scan(KeyboardLayout layout, char16_t character);
// MapVirtualKeyExW; 0 for an unknown layout.
std::uint32_t layout_map_virtual_key(KeyboardLayout layout, std::uint32_t code, std::uint32_t type);
// The character a key press types with the given shift state (what
// TranslateMessage makes of it); nothing for keys that type none.
std::optional<char16_t> layout_character(KeyboardLayout layout, std::uint8_t vk, bool shift);

}  // namespace zor::platform::sim
