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

#include "src/activity/labels.h"
#include "src/app/app.h"

namespace zor::app::activity {

// `activity_label_for_action` is src/activity/labels.h's (the first word of
// the action text).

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
