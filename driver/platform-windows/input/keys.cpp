#include "driver/platform-windows/input/keys.h"

#include <array>

#include "lib/unicode/unicode.h"

namespace zor::driver::platform_windows::input {
namespace {

namespace kf = platform::keyboard_flags;

struct NamedKey {
  std::string_view name;
  std::uint16_t vk;
};

// Key names, after lower-casing.
constexpr std::array kKeyNames{
    NamedKey{" ", 0x20},        NamedKey{"space", 0x20},     NamedKey{"up", 0x26},       NamedKey{"down", 0x28},
    NamedKey{"left", 0x25},     NamedKey{"right", 0x27},     NamedKey{"home", 0x24},     NamedKey{"end", 0x23},
    NamedKey{"pgup", 0x21},     NamedKey{"pageup", 0x21},    NamedKey{"pgdn", 0x22},     NamedKey{"pagedown", 0x22},
    NamedKey{"ins", 0x2D},      NamedKey{"insert", 0x2D},    NamedKey{"del", 0x2E},      NamedKey{"delete", 0x2E},
    NamedKey{"tab", 0x09},      NamedKey{"esc", 0x1B},       NamedKey{"escape", 0x1B},   NamedKey{"enter", 0x0D},
    NamedKey{"return", 0x0D},   NamedKey{"backspace", 0x08}, NamedKey{"capslock", 0x14}, NamedKey{"numlock", 0x90},
    NamedKey{"f1", 0x70},       NamedKey{"f2", 0x71},        NamedKey{"f3", 0x72},       NamedKey{"f4", 0x73},
    NamedKey{"f5", 0x74},       NamedKey{"f6", 0x75},        NamedKey{"f7", 0x76},       NamedKey{"f8", 0x77},
    NamedKey{"f9", 0x78},       NamedKey{"f10", 0x79},       NamedKey{"f11", 0x7A},      NamedKey{"f12", 0x7B},
    NamedKey{"shift", 0x10},    NamedKey{"ctrl", 0x11},      NamedKey{"control", 0x11},  NamedKey{"alt", 0x12},
    NamedKey{"win", 0x5B},      NamedKey{"cmd", 0x5B},       NamedKey{"meta", 0x5B},     NamedKey{"windows", 0x5B},
    NamedKey{"command", 0x5B},
};

// Modifier names, after lower-casing.
constexpr std::array kModifierNames{
    NamedKey{"alt", 0x12},  NamedKey{"menu", 0x12},    NamedKey{"option", 0x12}, NamedKey{"ctrl", 0x11},
    NamedKey{"control", 0x11}, NamedKey{"shift", 0x10}, NamedKey{"win", 0x5B},    NamedKey{"cmd", 0x5B},
    NamedKey{"meta", 0x5B}, NamedKey{"windows", 0x5B}, NamedKey{"command", 0x5B},
};

template <std::size_t N>
std::optional<std::uint16_t> look_up_key(const std::array<NamedKey, N>& table, std::string_view lowered) {
  for (const NamedKey& entry : table) {
    if (entry.name == lowered) return entry.vk;
  }
  return std::nullopt;
}

bool is_control_character(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string unknown_key(std::string_view name) { return "Unknown key: " + std::string(name); }

platform::InputRecord key_record(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
  return platform::InputRecord::key({vk, scan, flags, 0, 0});
}

}  // namespace

bool is_extended_key(std::uint16_t vk) {
  return (vk >= 0x21 && vk <= 0x28) || (vk >= 0x2C && vk <= 0x2E) || vk == 0x5B || vk == 0x5C || vk == 0x90 ||
         vk == 0xA3 || vk == 0xA5;
}

std::expected<ParsedKey, std::string> parse_key_name(platform::Platform& platform, platform::WindowId target,
                                                     std::string_view name, std::size_t modifier_count) {
  const std::u32string characters = unicode::utf8_code_points(name);
  platform::Input& input = platform.input();
  if (characters.size() == 1 && modifier_count == 0 && !is_control_character(characters[0])) {
    char32_t c = characters[0];
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    // A window that is gone has thread 0, which reads as the calling
    // thread's layout, as on the desktop.
    const auto owner = platform.windows().thread_process(target);
    const platform::KeyboardLayout layout = input.keyboard_layout(owner ? owner->thread : 0);
    if (c > 0xFFFF) return TypedCharacter{c};
    const auto r = static_cast<std::uint16_t>(input.vk_key_scan_ex(static_cast<char16_t>(c), layout));
    const std::uint16_t low = r & 0xFFu;
    if (r >= 0x100 || (low >= 0x60 && low <= 0x6F)) return TypedCharacter{c};
    return KeyPress{r, input.map_virtual_key_ex(r, platform::map_virtual_key_type::vk_to_vsc, layout)};
  }
  if (name.empty()) return std::unexpected(std::string("Empty key name"));
  std::optional<std::uint16_t> key;
  if (name.size() == 1) {
    const char c = name[0];
    if (c >= 'a' && c <= 'z') key = static_cast<std::uint16_t>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) key = static_cast<std::uint16_t>(c);
  }
  if (!key) key = look_up_key(kKeyNames, unicode::unicode_lower(name));
  if (!key) {
    // Only a single character is looked up in the layout: a longer name
    // outside the table would otherwise press the key of its first
    // character ("ArrowDown" pressing A).
    if (characters.size() != 1) return std::unexpected(unknown_key(name));
    const auto r = input.vk_key_scan(static_cast<char16_t>(characters.front()));
    if (r == -1) return std::unexpected(unknown_key(name));
    key = static_cast<std::uint16_t>(static_cast<std::uint16_t>(r) & 0xFFu);
  }
  return KeyPress{*key, input.map_virtual_key(*key, platform::map_virtual_key_type::vk_to_vsc)};
}

std::optional<std::uint16_t> modifier_key_code(std::string_view name) {
  return look_up_key(kModifierNames, unicode::unicode_lower(name));
}

platform::InputRecord make_keyboard_input(platform::Input& input, std::uint16_t vk, bool key_up) {
  return make_keyboard_input_with_scan(vk, input.map_virtual_key(vk, platform::map_virtual_key_type::vk_to_vsc),
                                       key_up);
}

platform::InputRecord make_keyboard_input_with_scan(std::uint16_t vk, std::uint32_t scan, bool key_up) {
  std::uint32_t flags = scan != 0 ? kf::scan_code : 0;
  if (is_extended_key(vk)) flags |= kf::extended_key;
  if (key_up) flags |= kf::key_up;
  return key_record(scan == 0 ? vk : 0, static_cast<std::uint16_t>(scan), flags);
}

std::vector<TextUnit> text_to_unicode_inputs(std::string_view text) {
  std::vector<TextUnit> units;
  units.reserve(text.size());
  char32_t previous = 0;
  for (const char32_t c : unicode::utf8_code_points(text)) {
    if (c == U'\t') {
      units.push_back({TextUnit::tab, 0});
    } else if (c == U'\r' || (c == U'\n' && previous != U'\r')) {
      units.push_back({TextUnit::enter, 0});
    } else if (c == U'\n') {
      // The line feed of a CR LF: the CR already gave the Enter.
    } else if (c > 0xFFFF) {
      const char32_t v = c - 0x10000;
      units.push_back({TextUnit::code_unit, static_cast<std::uint16_t>(0xD800 + (v >> 10))});
      units.push_back({TextUnit::code_unit, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF))});
    } else {
      units.push_back({TextUnit::code_unit, static_cast<std::uint16_t>(c)});
    }
    previous = c;
  }
  return units;
}

std::vector<platform::InputRecord> keys_to_inputs(platform::Input& input, std::span<const TextUnit> units,
                                                  bool sentinel) {
  std::vector<platform::InputRecord> records;
  records.reserve(2 * units.size() + 2);
  for (const TextUnit& unit : units) {
    if (unit.kind == TextUnit::enter || unit.kind == TextUnit::tab) {
      const std::uint16_t vk = unit.kind == TextUnit::enter ? 0x0D : 0x09;
      const auto scan =
          static_cast<std::uint16_t>(input.map_virtual_key(vk, platform::map_virtual_key_type::vk_to_vsc));
      if (scan != 0) {
        records.push_back(key_record(0, scan, kf::scan_code));
        records.push_back(key_record(0, scan, kf::scan_code | kf::key_up));
      } else {
        records.push_back(key_record(vk, 0, 0));
        records.push_back(key_record(vk, 0, kf::key_up));
      }
    } else {
      records.push_back(key_record(0, unit.value, kf::unicode));
      records.push_back(key_record(0, unit.value, kf::unicode | kf::key_up));
    }
  }
  if (sentinel) {
    records.push_back(key_record(kSentinelKey, 0, 0));
    records.push_back(key_record(kSentinelKey, 0, kf::key_up));
  }
  return records;
}

UnitClass classify_text_unit(const TextUnit& unit) {
  if (unit.kind == TextUnit::enter || unit.kind == TextUnit::tab) return UnitClass::enter_or_tab;
  if (unit.value >= 0xD800 && unit.value <= 0xDBFF) return UnitClass::high_surrogate;
  return UnitClass::ordinary;
}

}  // namespace zor::driver::platform_windows::input
