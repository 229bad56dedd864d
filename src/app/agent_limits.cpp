#include "src/app/agent_limits.h"

#include <system_error>

#include "infra/device-agent/shared/pathx.h"

namespace zor::app {

namespace shared = infra::device_agent::shared;

namespace {

void strip_trailing_slashes(std::string& text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
}

// The path is the folder or lies below it; a folder of "/" holds all.
bool holds(std::string_view folder, std::string_view path) {
  return folder == "/" || shared::path_inside_folder(path, folder);
}

}  // namespace

std::vector<std::string> default_agent_folders(std::string_view home) { return default_settings(home).folders; }

shared::OwnerLimits agent_limits_from_settings(const AppSettings& settings) {
  shared::OwnerLimits limits;
  std::vector<shared::OwnerFolder> folders;
  folders.reserve(settings.folders.size());
  for (const std::string& path : settings.folders) folders.push_back(shared::OwnerFolder{.path = path, .flag = 0});
  limits.folders = std::move(folders);
  limits.terminal = settings.terminal;
  limits.apps = settings.apps;
  return limits;
}

std::expected<void, std::string> agent_folders_check(const shared::OwnerLimits& limits, const shared::PathHost& paths,
                                                     std::string_view data_folder, std::string_view agent_home) {
  if (!limits.folders) {
    return std::unexpected("the agent would have no folder limit, so it could reach " + std::string(data_folder) +
                           ", where its token lives");
  }
  std::string data = shared::pathx_canonical(paths, data_folder);
  std::string home = shared::pathx_canonical(paths, agent_home);
  strip_trailing_slashes(data);
  strip_trailing_slashes(home);
  for (const shared::OwnerFolder& folder : *limits.folders) {
    std::string allowed = shared::pathx_canonical(paths, folder.path);
    strip_trailing_slashes(allowed);
    const bool over_data = holds(allowed, data);
    const bool in_data_not_home = holds(data, allowed) && !holds(home, allowed);
    if (over_data || in_data_not_home) {
      return std::unexpected("the settings let the agent use the folder \"" + folder.path +
                             "\", which reaches the program's own data folder " + std::string(data_folder) +
                             " (the agent's token, the device key and the settings live there); name folders "
                             "outside it in \"folders\" of the settings file");
    }
  }
  return {};
}

std::expected<shared::OwnerLimits, std::string> agent_limits_at_start(const std::filesystem::path& settings_file,
                                                                      const shared::PathHost& paths,
                                                                      std::string_view data_folder,
                                                                      std::string_view agent_home) {
  return agent_limits_at_start(load_settings(settings_file, agent_home), paths, data_folder, agent_home);
}

std::expected<shared::OwnerLimits, std::string> agent_limits_at_start(const AppSettings& settings,
                                                                      const shared::PathHost& paths,
                                                                      std::string_view data_folder,
                                                                      std::string_view agent_home) {
  for (const std::string& folder : default_agent_folders(agent_home)) {
    std::error_code code;
    if (std::filesystem::create_directory(folder, code)) {
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, code);
    }
  }
  shared::OwnerLimits limits = agent_limits_from_settings(settings);
  if (auto checked = agent_folders_check(limits, paths, data_folder, agent_home); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return limits;
}

}  // namespace zor::app
