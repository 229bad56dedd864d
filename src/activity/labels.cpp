#include "src/activity/labels.h"

#include <array>
#include <utility>

#include "common/utf8.h"

namespace zor::app::activity {
namespace {

// The length of the UTF-8 white-space character at `i`, 0 when the byte
// there starts none (malformed bytes are no white space).
std::size_t white_space_at(std::string_view text, std::size_t i) {
  const Utf8Step step = decode_utf8_step(text, i);
  return step.valid && is_unicode_white_space(step.code_point) ? step.length : 0;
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
