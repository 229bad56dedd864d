#pragma once

// The owner's limits as the program hands them to the device agent at
// start: the settings file read once (the default record when the file does
// not name its folders), the limits built from it, and the check that no
// allowed folder reaches the driver's own data (the agent's token, the
// device key, the settings themselves).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "infra/device-agent/shared/limits.h"
#include "src/app/app.h"

namespace zor::infra::device_agent::shared {
class PathHost;
}

namespace zor::app {

// The default record's folders: `home` + "/Documents" and `home` +
// "/Downloads", in that order, joined as text with a forward slash.
std::vector<std::string> default_agent_folders(std::string_view home);

// The limits the agent enforces: one folder per settings folder in order
// (the text as stored, flag 0), the terminal switch, a copy of the
// application list.
infra::device_agent::shared::OwnerLimits agent_limits_from_settings(const AppSettings& settings);

// Nothing when no allowed folder holds the driver's data folder, and every
// allowed folder inside it lies in the agent's home; otherwise the text the
// program refuses to start with. Folders and paths are compared in their
// canonical form on `paths` (links followed, "~" is the agent's home).
std::expected<void, std::string> agent_folders_check(const infra::device_agent::shared::OwnerLimits& limits,
                                                     const infra::device_agent::shared::PathHost& paths,
                                                     std::string_view data_folder, std::string_view agent_home);

// The limits for the program's agent: from `settings` (as loaded with the
// agent's home as the default record's home), `agent_home`'s "Documents"
// and "Downloads" made when missing (the owner's alone), and the folder
// check above. The error is the text the program refuses to start with.
std::expected<infra::device_agent::shared::OwnerLimits, std::string> agent_limits_at_start(
    const AppSettings& settings, const infra::device_agent::shared::PathHost& paths, std::string_view data_folder,
    std::string_view agent_home);
// The same with the settings file loaded (`load_settings`).
std::expected<infra::device_agent::shared::OwnerLimits, std::string> agent_limits_at_start(
    const std::filesystem::path& settings_file, const infra::device_agent::shared::PathHost& paths,
    std::string_view data_folder, std::string_view agent_home);

}  // namespace zor::app
