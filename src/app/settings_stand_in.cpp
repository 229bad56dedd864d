#include "src/app/settings_stand_in.h"

#include "common/atomic_file.h"
#include "common/json.h"

namespace zor::app {

std::string settings_text(const AppSettings& settings) {
  const auto optional_text = [](const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); };
  Json out = Json::object();
  out["shop"] = optional_text(settings.shop);
  out["computer_id"] = optional_text(settings.computer_id);
  out["folders"] = Json(settings.folders);
  out["terminal"] = settings.terminal;
  out["apps"] = settings.apps ? Json(*settings.apps) : Json(nullptr);
  out["paused"] = settings.paused;
  out["share_internet"] = settings.share_internet;
  return out.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::expected<void, std::string> settings_save(const AppSettings& settings, const std::filesystem::path& file) {
  return write_file_atomically(file, settings_text(settings));
}

}  // namespace zor::app
