#include "platform/sim/internal/layouts.h"

#include <array>
#include <vector>

namespace zor::platform::sim {
namespace {

// A virtual key and its scan code; `extended` keys send the E0 prefix.
struct ScanRow {
  std::uint8_t vk;
  std::uint8_t scan;
  bool extended;
};

// The scan codes of the keys both layouts share, in the order a scan code
// is looked up (the first key of a scan code is the one it maps to).
constexpr std::array kScanRows{
    ScanRow{0x1B, 0x01, false}, ScanRow{0x31, 0x02, false}, ScanRow{0x32, 0x03, false}, ScanRow{0x33, 0x04, false},
    ScanRow{0x34, 0x05, false}, ScanRow{0x35, 0x06, false}, ScanRow{0x36, 0x07, false}, ScanRow{0x37, 0x08, false},
    ScanRow{0x38, 0x09, false}, ScanRow{0x39, 0x0A, false}, ScanRow{0x30, 0x0B, false}, ScanRow{0xBD, 0x0C, false},
    ScanRow{0xBB, 0x0D, false}, ScanRow{0x08, 0x0E, false}, ScanRow{0x09, 0x0F, false}, ScanRow{0x51, 0x10, false},
    ScanRow{0x57, 0x11, false}, ScanRow{0x45, 0x12, false}, ScanRow{0x52, 0x13, false}, ScanRow{0x54, 0x14, false},
    ScanRow{0x59, 0x15, false}, ScanRow{0x55, 0x16, false}, ScanRow{0x49, 0x17, false}, ScanRow{0x4F, 0x18, false},
    ScanRow{0x50, 0x19, false}, ScanRow{0xDB, 0x1A, false}, ScanRow{0xDD, 0x1B, false}, ScanRow{0x0D, 0x1C, false},
    ScanRow{0x11, 0x1D, false}, ScanRow{0x41, 0x1E, false}, ScanRow{0x53, 0x1F, false}, ScanRow{0x44, 0x20, false},
    ScanRow{0x46, 0x21, false}, ScanRow{0x47, 0x22, false}, ScanRow{0x48, 0x23, false}, ScanRow{0x4A, 0x24, false},
    ScanRow{0x4B, 0x25, false}, ScanRow{0x4C, 0x26, false}, ScanRow{0xBA, 0x27, false}, ScanRow{0xDE, 0x28, false},
    ScanRow{0xC0, 0x29, false}, ScanRow{0x10, 0x2A, false}, ScanRow{0xDC, 0x2B, false}, ScanRow{0x5A, 0x2C, false},
    ScanRow{0x58, 0x2D, false}, ScanRow{0x43, 0x2E, false}, ScanRow{0x56, 0x2F, false}, ScanRow{0x42, 0x30, false},
    ScanRow{0x4E, 0x31, false}, ScanRow{0x4D, 0x32, false}, ScanRow{0xBC, 0x33, false}, ScanRow{0xBE, 0x34, false},
    ScanRow{0xBF, 0x35, false}, ScanRow{0xA1, 0x36, false}, ScanRow{0x6A, 0x37, false}, ScanRow{0x12, 0x38, false},
    ScanRow{0x20, 0x39, false}, ScanRow{0x14, 0x3A, false}, ScanRow{0x70, 0x3B, false}, ScanRow{0x71, 0x3C, false},
    ScanRow{0x72, 0x3D, false}, ScanRow{0x73, 0x3E, false}, ScanRow{0x74, 0x3F, false}, ScanRow{0x75, 0x40, false},
    ScanRow{0x76, 0x41, false}, ScanRow{0x77, 0x42, false}, ScanRow{0x78, 0x43, false}, ScanRow{0x79, 0x44, false},
    ScanRow{0x90, 0x45, false}, ScanRow{0x91, 0x46, false},
    // The navigation keys share their scan codes with the keypad.
    ScanRow{0x24, 0x47, true}, ScanRow{0x26, 0x48, true}, ScanRow{0x21, 0x49, true}, ScanRow{0x6D, 0x4A, false},
    ScanRow{0x25, 0x4B, true}, ScanRow{0x0C, 0x4C, false}, ScanRow{0x27, 0x4D, true}, ScanRow{0x6B, 0x4E, false},
    ScanRow{0x23, 0x4F, true}, ScanRow{0x28, 0x50, true}, ScanRow{0x22, 0x51, true}, ScanRow{0x2D, 0x52, true},
    ScanRow{0x2E, 0x53, true}, ScanRow{0x2C, 0x54, false}, ScanRow{0xE2, 0x56, false}, ScanRow{0x7A, 0x57, false},
    ScanRow{0x7B, 0x58, false}, ScanRow{0x7C, 0x64, false}, ScanRow{0x7D, 0x65, false}, ScanRow{0x7E, 0x66, false},
    ScanRow{0x7F, 0x67, false}, ScanRow{0x80, 0x68, false}, ScanRow{0x81, 0x69, false}, ScanRow{0x82, 0x6A, false},
    ScanRow{0x83, 0x6B, false}, ScanRow{0x84, 0x6C, false}, ScanRow{0x85, 0x6D, false}, ScanRow{0x86, 0x6E, false},
    ScanRow{0x87, 0x76, false}, ScanRow{0x5B, 0x5B, true}, ScanRow{0x5C, 0x5C, true}, ScanRow{0x5D, 0x5D, true},
    ScanRow{0xA3, 0x1D, true}, ScanRow{0xA5, 0x38, true}, ScanRow{0x6F, 0x35, true},
    // Keys that only map to a scan code: the left-hand modifiers and the
    // keypad's digits and period.
    ScanRow{0xA0, 0x2A, false}, ScanRow{0xA2, 0x1D, false}, ScanRow{0xA4, 0x38, false}, ScanRow{0x60, 0x52, false},
    ScanRow{0x61, 0x4F, false}, ScanRow{0x62, 0x50, false}, ScanRow{0x63, 0x51, false}, ScanRow{0x64, 0x4B, false},
    ScanRow{0x65, 0x4C, false}, ScanRow{0x66, 0x4D, false}, ScanRow{0x67, 0x47, false}, ScanRow{0x68, 0x48, false},
    ScanRow{0x69, 0x49, false}, ScanRow{0x6E, 0x53, false},
};

// The keys that a scan code reaches only through its virtual key.
constexpr bool scan_only_from_vk(std::uint8_t vk) {
  return vk == 0xA0 || vk == 0xA2 || vk == 0xA4 || (vk >= 0x60 && vk <= 0x69) || vk == 0x6E;
}

// Characters and the key with shift state that types them (VkKeyScanExW's
// answer), in the order a character is looked up.
struct CharKey {
  char16_t character;
  std::uint16_t key;
};

std::vector<CharKey> build_us_characters() {
  std::vector<CharKey> out;
  const auto add = [&](char16_t c, std::uint16_t key) { out.push_back({c, key}); };
  for (char16_t c = u'a'; c <= u'z'; ++c) add(c, static_cast<std::uint16_t>(0x41 + (c - u'a')));
  for (char16_t c = u'A'; c <= u'Z'; ++c) add(c, static_cast<std::uint16_t>(0x100 | (0x41 + (c - u'A'))));
  for (char16_t c = u'0'; c <= u'9'; ++c) add(c, static_cast<std::uint16_t>(0x30 + (c - u'0')));
  const std::u16string_view shifted_digits = u")!@#$%^&*(";
  for (std::size_t i = 0; i < shifted_digits.size(); ++i) add(shifted_digits[i], static_cast<std::uint16_t>(0x130 + i));
  struct Pair {
    std::uint8_t vk;
    char16_t plain;
    char16_t shifted;
  };
  for (const Pair& p : {Pair{0xBA, u';', u':'}, Pair{0xBB, u'=', u'+'}, Pair{0xBC, u',', u'<'},
                        Pair{0xBD, u'-', u'_'}, Pair{0xBE, u'.', u'>'}, Pair{0xBF, u'/', u'?'},
                        Pair{0xC0, u'`', u'~'}, Pair{0xDB, u'[', u'{'}, Pair{0xDC, u'\\', u'|'},
                        Pair{0xDD, u']', u'}'}, Pair{0xDE, u'\'', u'"'}}) {
    add(p.plain, p.vk);
    add(p.shifted, static_cast<std::uint16_t>(0x100 | p.vk));
  }
  add(u' ', 0x20);
  add(u'\b', 0x08);
  add(u'\t', 0x09);
  add(u'\r', 0x0D);
  add(u'\n', 0x20D);  // Ctrl+Enter
  add(0x1B, 0x1B);
  // The other control characters are Ctrl with a key.
  for (char16_t c = 0x01; c <= 0x1A; ++c) add(c, static_cast<std::uint16_t>(0x200 | (0x40 + c)));
  add(0x1C, 0x2DC);
  add(0x1D, 0x2DD);
  add(0x1E, 0x336);
  add(0x1F, 0x3BD);
  add(0x7F, 0x208);
  // One character only the keypad types.
  add(u'\u00F7', 0x6F);
  return out;
}

std::vector<CharKey> build_french_canadian_characters() {
  std::vector<CharKey> out;
  for (const CharKey& entry : build_us_characters()) {
    // The key right of the period types "é" and "É"; the slash moves to
    // Shift+3, and "#" has no key.
    if (entry.key == 0xBF || entry.key == 0x1BF || entry.character == u'#') continue;
    out.push_back(entry);
  }
  out.insert(out.begin(), {CharKey{u'\u00E9', 0xBF}, CharKey{u'\u00C9', 0x1BF}, CharKey{u'/', 0x133}});
  return out;
}

const std::vector<CharKey>& characters(KeyboardLayout layout) {
  static const std::vector<CharKey> us = build_us_characters();
  static const std::vector<CharKey> french = build_french_canadian_characters();
  return layout == kLayoutFrenchCanadian ? french : us;
}

std::uint8_t generic_modifier(std::uint8_t vk) {
  switch (vk) {
    case 0xA0: case 0xA1: return 0x10;
    case 0xA2: case 0xA3: return 0x11;
    case 0xA4: case 0xA5: return 0x12;
    default: return vk;
  }
}

std::uint32_t vk_to_scan(std::uint32_t vk, bool with_prefix) {
  for (const ScanRow& row : kScanRows) {
    if (row.vk == vk) {
      return (with_prefix && row.extended ? 0xE000u : 0u) | row.scan;
    }
  }
  return 0;
}

// A scan code (with 0xE0 or 0xE1 in its high byte for the extended form)
// to its key; `distinguish` keeps left and right modifiers apart.
std::uint32_t scan_to_vk(std::uint32_t code, bool distinguish) {
  const std::uint32_t prefix = code >> 8;
  if (prefix != 0 && prefix != 0xE0 && prefix != 0xE1) return 0;
  const bool extended = distinguish && prefix == 0xE0;
  const auto scan = static_cast<std::uint8_t>(code & 0xFF);
  if (scan == 0) return 0;
  const ScanRow* found = nullptr;
  for (const ScanRow& row : kScanRows) {
    if (row.scan != scan || scan_only_from_vk(row.vk)) continue;
    if (!distinguish || row.extended == extended) {
      found = &row;
      break;
    }
    if (found == nullptr) found = &row;
  }
  if (found == nullptr) return 0;
  std::uint8_t vk = found->vk;
  if (!distinguish) return generic_modifier(vk);
  switch (vk) {
    case 0x10: return scan == 0x36 ? 0xA1 : 0xA0;
    case 0x11: return extended ? 0xA3 : 0xA2;
    case 0x12: return extended ? 0xA5 : 0xA4;
    default: return vk;
  }
}

std::optional<char16_t> keypad_character(std::uint8_t vk) {
  if (vk >= 0x60 && vk <= 0x69) return static_cast<char16_t>(u'0' + (vk - 0x60));
  switch (vk) {
    case 0x6A: return u'*';
    case 0x6B: return u'+';
    case 0x6D: return u'-';
    case 0x6E: return u'.';
    case 0x6F: return u'/';
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<KeyboardLayout> layout_from_name(std::string_view name) {
  if (name == "en-US") return kLayoutUsEnglish;
  if (name == "fr-CA") return kLayoutFrenchCanadian;
  return std::nullopt;
}

std::string_view layout_names() { return "`en-US`, `fr-CA`"; }

bool is_known_layout(KeyboardLayout layout) {
  return layout == kLayoutUsEnglish || layout == kLayoutFrenchCanadian;
}

std::int16_t layout_vk_key_scan(KeyboardLayout layout, char16_t character) {
  if (!is_known_layout(layout)) return -1;
  for (const CharKey& entry : characters(layout)) {
    if (entry.character == character) return static_cast<std::int16_t>(entry.key);
  }
  return -1;
}

std::uint32_t layout_map_virtual_key(KeyboardLayout layout, std::uint32_t code, std::uint32_t type) {
  if (!is_known_layout(layout)) return 0;
  switch (type) {
    case map_virtual_key_type::vk_to_vsc:
      return code > 0xFF ? 0 : vk_to_scan(code, false);
    case map_virtual_key_type::vk_to_vsc_ex:
      return code > 0xFF ? 0 : vk_to_scan(code, true);
    case map_virtual_key_type::vsc_to_vk:
      return scan_to_vk(code & 0xFF, false);
    case map_virtual_key_type::vsc_to_vk_ex:
      return scan_to_vk(code, true);
    case map_virtual_key_type::vk_to_char: {
      if (code > 0xFF) return 0;
      const auto vk = static_cast<std::uint8_t>(code);
      if (vk >= 0x41 && vk <= 0x5A) return vk;  // letters read upper-case
      if (auto c = keypad_character(vk)) return *c;
      if (auto c = layout_character(layout, vk, false)) return *c;
      return 0;
    }
    default:
      return 0;
  }
}

std::optional<char16_t> layout_character(KeyboardLayout layout, std::uint8_t vk, bool shift) {
  if (!is_known_layout(layout)) return std::nullopt;
  if (auto c = keypad_character(vk)) return c;
  if (vk == 0x20) return u' ';
  const std::uint16_t wanted = static_cast<std::uint16_t>((shift ? 0x100 : 0) | vk);
  for (const CharKey& entry : characters(layout)) {
    if (entry.key == wanted) return entry.character;
  }
  return std::nullopt;
}

}  // namespace zor::platform::sim
