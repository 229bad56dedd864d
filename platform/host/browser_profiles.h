#pragma once

// Where this host keeps what the desktop calls a browser's user-data
// folder. The desktop names it under the account's local application data
// folder, "<vendor>\<product>\User Data"; a person's Chromium-family browser
// on this host keeps its profile in a folder of its own under the
// configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else
// $HOME/.config (HOME absolute too). The four folders known:
//
//   Google\Chrome\User Data                -> google-chrome
//   Microsoft\Edge\User Data               -> microsoft-edge
//   BraveSoftware\Brave-Browser\User Data  -> BraveSoftware/Brave-Browser
//   Chromium\User Data                     -> chromium
//
// The desktop's folder is compared as the desktop compares names: "\" and
// "/" both separate, ASCII letters in either case, repeated separators and
// one at either end ignored.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zor::platform::host {

// One variable of the environment, or nothing when it is unset.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

// The host folder of the desktop's user-data folder `local_app_data_folder`
// (relative to the local application data folder), or nothing: a folder
// none of the four, or no configuration folder.
std::optional<std::filesystem::path> browser_user_data_folder(std::string_view local_app_data_folder,
                                                              const EnvironmentReader& environment);

// The same over the process's environment.
std::optional<std::filesystem::path> browser_user_data_folder(std::string_view local_app_data_folder);

}  // namespace zor::platform::host
