#pragma once

// The activity windows' parts the application's own tasks use: the label
// of an action, clearing what the windows show, the corner record, and the
// report half of the hold listener.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/app.h"

namespace zor::app::activity {

// The word of an action, trimmed, as the card says it: "type", "typed",
// "set_text" → "Typing"; "key", "keys", "pressed" → "Pressing keys";
// "click", "left_click", "right_click", "double_click", "middle_click" →
// "Clicking"; "scroll" → "Scrolling"; "drag" → "Dragging"; "move" →
// "Moving the pointer"; "focus" → "Switching windows"; anything else
// "Working".
std::string activity_label_for_action(std::string_view action);

// Nothing shown: no target, no ring frame, Esc not offered, not idle (the
// rest of the record kept); then `refresh`.
void aura_clear(App& app, const std::function<void()>& refresh);

// The window whose corner radius the activity windows measured, process
// wide. Nothing fills it yet, so "corner" is never sent.
struct CornerRecord {
  std::mutex mutex;
  std::optional<std::string> handle;
  double radius = 0;
};
CornerRecord& corner_record();

// The hold listener's report half, for one value of the agent's use
// channel: the agent taking (2) or giving back (0) the computer reports
// nothing; every other value means the person took it back, reported with
// "esc".
void aura_hold_report(std::uint8_t value, const std::function<void(std::string_view how)>& report);

}  // namespace zor::app::activity
