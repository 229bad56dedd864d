#include "src/app/status_stand_in.h"

#include "src/app/settings.h"

namespace zor::app {

AppStatus app_status_snapshot(App& app) {
  AppStatus status;
  if (auto unpaired = infra::device_core::take_unpaired(*app.link)) {
    std::lock_guard lock(app.settings_mutex);
    if (app.settings.computer_id == *unpaired) {
      app.settings.computer_id.reset();
      app.settings.shop.reset();
      (void)settings_save(app.settings, app.settings_path);
    }
  }
  status.connected = app.link->tunnel_up->load();
  {
    std::lock_guard lock(app.agent_mutex);
    status.running = app.device_agent != nullptr;
  }
  if (auto& share = app.link->share) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(share->clock->wall_now().time_since_epoch()).count();
    std::lock_guard lock(share->carried_mutex);
    while (!share->carried.empty() &&
           static_cast<long long>(share->carried.front().bucket_start + infra::device_core::kCarriedKeepSeconds) < now) {
      share->carried.pop_front();
    }
    for (const auto& entry : share->carried) status.carried.emplace_back(entry.bucket_start, entry.bytes);
  }
  return status;
}

}  // namespace zor::app
