// The card's activity label for an action text.

#include <gtest/gtest.h>

#include "src/activity/labels.h"

namespace zor::app::activity {
namespace {

TEST(ActivityLabel, FirstWordOfTheActionText) {
  const struct {
    const char* action;
    const char* label;
  } cases[] = {
      {"", "Working"},
      {"   ", "Working"},
      {"\t\n\r\v\f", "Working"},
      {"  scroll up now", "Scrolling"},
      {"Click", "Working"},
      {"clicked", "Working"},
      {"click the button", "Clicking"},
      {"key", "Pressing keys"},
      {"keys ctrl+s", "Pressing keys"},
      {"pressed", "Pressing keys"},
      // A no-break space splits words, as does every Unicode space.
      {"set_text\u00A0x", "Typing"},
      {"\u3000type hello", "Typing"},
      {"typed\u2028more", "Typing"},
      {"double_click", "Clicking"},
      {"left_click", "Clicking"},
      {"right_click", "Clicking"},
      {"middle_click", "Clicking"},
      {"drag", "Dragging"},
      {"move", "Moving the pointer"},
      {"focus", "Switching windows"},
      // A zero-width space is no white space: the word is "focus\u200B".
      {"focus\u200B", "Working"},
      // Malformed UTF-8 belongs to the word it sits in.
      {"drag\xC2", "Working"},
      {"\xA0" "drag", "Working"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(activity_label_for_action(c.action), c.label) << "action: \"" << c.action << "\"";
  }
}

}  // namespace
}  // namespace zor::app::activity
