#include "src/app/app.h"

#include "common/atomic_file.h"
#include "common/json.h"

namespace zor::app {

AppSettings read_app_settings(const std::filesystem::path& file) {
  AppSettings settings;
  // The settings file is small; a larger one is not ours.
  constexpr std::size_t kMaxSettingsBytes = 1u << 20;
  const auto text = read_file_bounded(file, kMaxSettingsBytes);
  if (!text) return settings;
  const auto parsed = parse_json(*text);
  if (!parsed || !parsed->is_object()) return settings;
  if (const auto it = parsed->find("computer_id"); it != parsed->end() && it->is_string()) {
    settings.computer_id = it->get<std::string>();
  }
  if (const auto it = parsed->find("shop"); it != parsed->end() && it->is_string()) settings.shop = it->get<std::string>();
  if (const auto it = parsed->find("share_internet"); it != parsed->end() && it->is_boolean()) {
    settings.share_internet = it->get<bool>();
  }
  const auto texts = [](const Json& value) -> std::optional<std::vector<std::string>> {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const Json& item : value) {
      if (!item.is_string()) return std::nullopt;
      out.push_back(item.get<std::string>());
    }
    return out;
  };
  if (const auto it = parsed->find("folders"); it != parsed->end()) {
    if (auto list = texts(*it)) settings.folders = std::move(*list);
  }
  if (const auto it = parsed->find("terminal"); it != parsed->end() && it->is_boolean()) settings.terminal = it->get<bool>();
  if (const auto it = parsed->find("apps"); it != parsed->end()) settings.apps = texts(*it);
  if (const auto it = parsed->find("paused"); it != parsed->end() && it->is_boolean()) settings.paused = it->get<bool>();
  return settings;
}

std::shared_ptr<App> make_app(std::string version, boost::asio::any_io_executor runtime) {
  auto app = std::make_shared<App>();
  app->link = std::make_shared<infra::device_core::DeviceLinkState>();
  app->link->version = std::move(version);
  app->link->share = std::make_shared<infra::device_core::InternetShare>();
  app->runtime = std::move(runtime);
  return app;
}

}  // namespace zor::app
