#include "src/app/status.h"

#include "src/update/update_slot.h"

namespace zor::app {

AppStatus app_status_snapshot(App& app) {
  AppStatus status;
  // 1. The removed-computer note, held while the settings change.
  {
    std::lock_guard note(app.link->unpaired_mutex);
    if (auto removed = std::exchange(app.link->unpaired, std::nullopt)) {
      std::lock_guard lock(app.settings_mutex);
      if (app.settings.computer_id == *removed) {
        app.settings.computer_id.reset();
        app.settings.shop.reset();
        (void)settings_save(app.settings, app.settings_path);
      }
    }
  }
  // 2 to 5.
  {
    std::lock_guard lock(app.settings_mutex);
    status.settings = app.settings;
  }
  {
    std::lock_guard lock(app.agent_mutex);
    status.running = app.device_agent != nullptr;
  }
  status.connected = app.link->tunnel_up->load();
  status.paused = app.paused.load();
  status.doing = app_doing(app);
  // 6, 7. The update, then the carried log, under `updates`.
  {
    std::lock_guard lock(app.updates_mutex);
    if (app.updates) status.update = update::pending_update_version(*app.updates);
    if (auto& share = app.link->share) {
      const long long seconds =
          std::chrono::duration_cast<std::chrono::seconds>(share->clock->wall_now().time_since_epoch()).count();
      const std::uint64_t now = seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
      std::lock_guard log(share->carried_mutex);
      while (!share->carried.empty() &&
             share->carried.front().bucket_start + infra::device_core::kCarriedKeepSeconds < now) {
        share->carried.pop_front();
      }
      for (const auto& entry : share->carried) status.carried.emplace_back(entry.bucket_start, entry.bytes);
    }
  }
  // 8.
  status.shop = status.settings.shop;
  return status;
}

Json app_status_json(const AppStatus& status) {
  const auto text_or_null = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  Json settings = Json::object();
  settings["shop"] = text_or_null(status.settings.shop);
  settings["computer_id"] = text_or_null(status.settings.computer_id);
  settings["folders"] = status.settings.folders;
  settings["terminal"] = status.settings.terminal;
  settings["apps"] = status.settings.apps ? Json(*status.settings.apps) : Json(nullptr);
  settings["paused"] = status.settings.paused;
  settings["share_internet"] = status.settings.share_internet;
  Json carried = Json::array();
  for (const auto& [start, bytes] : status.carried) carried.push_back(Json::array({start, bytes}));
  Json out = Json::object();
  out["noun"] = status.noun;
  out["asks"] = status.asks;
  out["shop"] = text_or_null(status.shop);
  out["permissions"] = Json{{"screen", status.screen}, {"input", status.input}};
  out["agent"] = Json{{"running", status.running}, {"connected", status.connected}};
  out["paused"] = status.paused;
  out["settings"] = std::move(settings);
  out["doing"] = text_or_null(status.doing);
  out["update"] = text_or_null(status.update);
  out["mic"] = status.mic ? Json(*status.mic) : Json(nullptr);
  out["internet"] = Json{{"carried", std::move(carried)}};
  return out;
}

}  // namespace zor::app
