#include "src/app/app.h"

namespace zor::app {

std::uint64_t ActivityClock::now_ms() const {
  std::call_once(base_once_, [this] { base_ = clock_->now(); });
  const auto elapsed = clock_->now() - base_;
  if (elapsed.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

bool agent_counts_as_acting(const ActivityClock& clock) {
  if (clock.acting.load()) return true;
  const std::uint64_t now = clock.now_ms();
  const std::uint64_t last = clock.last_ms.load();
  return (now > last ? now - last : 0) < kActingQuietMs;
}

std::shared_ptr<App> make_app(std::string version, boost::asio::any_io_executor runtime) {
  AppSettings settings;
  settings.share_internet = false;
  return make_app({}, std::move(settings), std::move(version), std::move(runtime));
}

std::shared_ptr<App> make_app(std::filesystem::path settings_path, AppSettings settings, std::string version,
                              boost::asio::any_io_executor runtime, const Clock& clock) {
  auto app = std::make_shared<App>();
  app->settings_path = std::move(settings_path);
  app->link = std::make_shared<infra::device_core::DeviceLinkState>();
  app->link->version = std::move(version);
  app->link->share = std::make_shared<infra::device_core::InternetShare>();
  app->link->share->sharing->store(settings.share_internet);
  app->paused.store(settings.paused);
  app->settings = std::move(settings);
  app->activity_clock = std::make_shared<ActivityClock>(clock);
  app->runtime = std::move(runtime);
  return app;
}

std::optional<std::string> app_computer_id(App& app) {
  std::lock_guard lock(app.settings_mutex);
  return app.settings.computer_id;
}

std::shared_ptr<infra::device_agent::shared::AgentState> app_agent(App& app) {
  std::lock_guard lock(app.agent_mutex);
  return app.device_agent;
}

std::shared_ptr<update::UpdateSlot> app_update_slot(App& app) {
  std::lock_guard lock(app.updates_mutex);
  return app.updates;
}

std::optional<std::string> app_doing(App& app) {
  std::lock_guard lock(app.activity_mutex);
  if (app.activity.target.kind == activity::AuraTarget::Kind::none) return std::nullopt;
  return app.activity.text;
}

void app_store_hold(App& app, HoldAnswer answer) {
  std::lock_guard lock(app.hold_mutex);
  app.hold = answer;
}

std::expected<void, std::string> app_store_computer_id(App& app, std::optional<std::string> computer_id) {
  std::lock_guard lock(app.settings_mutex);
  app.settings.computer_id = std::move(computer_id);
  return settings_save(app.settings, app.settings_path);
}

}  // namespace zor::app
