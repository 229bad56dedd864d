#include "src/activity/aura.h"

namespace zor::app::activity {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string activity_label_for_action(std::string_view action) {
  const std::string_view word = trimmed(action);
  if (word == "type" || word == "typed" || word == "set_text") return "Typing";
  if (word == "key" || word == "keys" || word == "pressed") return "Pressing keys";
  if (word == "click" || word == "left_click" || word == "right_click" || word == "double_click" ||
      word == "middle_click") {
    return "Clicking";
  }
  if (word == "scroll") return "Scrolling";
  if (word == "drag") return "Dragging";
  if (word == "move") return "Moving the pointer";
  if (word == "focus") return "Switching windows";
  return "Working";
}

void aura_clear(App& app, const std::function<void()>& refresh) {
  {
    std::lock_guard lock(app.activity_mutex);
    app.activity.target = AuraTarget{};
    app.activity.ring_frame.reset();
    app.activity.esc_offered = false;
    app.activity.idle = false;
  }
  if (refresh) refresh();
}

CornerRecord& corner_record() {
  static CornerRecord record;
  return record;
}

void aura_hold_report(std::uint8_t value, const std::function<void(std::string_view)>& report) {
  if (value == 2 || value == 0) return;
  if (report) report("esc");
}

}  // namespace zor::app::activity
