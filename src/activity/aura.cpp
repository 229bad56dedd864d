#include "src/activity/aura.h"

namespace zor::app::activity {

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
