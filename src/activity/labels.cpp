#include "src/activity/labels.h"

#include <array>
#include <utility>

#include "lib/unicode/utf8.h"

namespace zor::app::activity {
namespace {

// The length of the UTF-8 white-space character at `i`, 0 when the byte
// there starts none (malformed bytes are no white space).
std::size_t white_space_at(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return is_unicode_white_space(lead) ? 1 : 0;
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || i + length > text.size() || !is_valid_utf8(text.substr(i, length))) return 0;
  char32_t cp = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return is_unicode_white_space(cp) ? length : 0;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kLabels{{
    {"key", "Pressing keys"},
    {"keys", "Pressing keys"},
    {"pressed", "Pressing keys"},
    {"type", "Typing"},
    {"typed", "Typing"},
    {"set_text", "Typing"},
    {"click", "Clicking"},
    {"left_click", "Clicking"},
    {"right_click", "Clicking"},
    {"double_click", "Clicking"},
    {"middle_click", "Clicking"},
    {"drag", "Dragging"},
    {"move", "Moving the pointer"},
    {"scroll", "Scrolling"},
    {"focus", "Switching windows"},
}};

}  // namespace

std::string activity_label_for_action(std::string_view action) {
  std::size_t begin = 0;
  while (begin < action.size()) {
    const std::size_t space = white_space_at(action, begin);
    if (space == 0) break;
    begin += space;
  }
  std::size_t end = begin;
  while (end < action.size() && white_space_at(action, end) == 0) ++end;
  const std::string_view word = action.substr(begin, end - begin);
  for (const auto& [name, label] : kLabels) {
    if (word == name) return std::string(label);
  }
  return "Working";
}

}  // namespace zor::app::activity
