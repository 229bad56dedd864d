#pragma once

// Where the driver keeps its files: one resolver composes every path from a
// handful of environment variables. Nothing is created or examined on disk.
//
// The rules are written for the desktop's path form and kept pure: the
// separator, the fallback for an unset LOCALAPPDATA ("C:/Temp" there) and
// the temporary folder are inputs (`PathRules`). On this host the fallbacks
// are per-user folders (`host_path_rules`): a predictable path in a folder
// every user can write to is not a safe place for a pid file, a lock or a
// socket.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/core/home/environment.h"

namespace zor::driver::core::home {

inline constexpr std::string_view kDriverApplicationName = "zor-driver";
inline constexpr std::string_view kPipeNamePrefix = "\\\\.\\pipe\\";
inline constexpr std::string_view kPipeLocksFolder = "zor-driver-pipe-locks";

enum class PathStyle : std::uint8_t { windows, posix };

struct PathRules {
  PathStyle style = PathStyle::posix;
  // The local data folder's base while LOCALAPPDATA is unset.
  std::string local_data_fallback;
  // The pipe locks' base while LOCALAPPDATA is unset.
  std::string temp_folder;
  // Whether LOCALAPPDATA is read at all. The desktop's variable is no
  // setting on this host: there the per-user data folder alone places the
  // data folder, which README.md names.
  bool reads_local_app_data = true;
};

// The desktop's rules: backslash components, "C:/Temp", and the system's
// temporary folder as given.
PathRules windows_path_rules(std::string temp_folder);

// The account this process runs as.
struct HostAccount {
  std::uint32_t uid = 0;
  std::optional<std::string> home;  // from the user database
};
HostAccount current_host_account();

// This host's rules: '/' components; the per-user data folder
// ($XDG_DATA_HOME, else $HOME/.local/share, else the account's home's
// .local/share, else /run/user/<uid>) for the local data folder's base
// (LOCALAPPDATA is not read), and the per-user runtime folder
// ($XDG_RUNTIME_DIR, else that data folder) for the temporary folder. Only
// absolute values of the variables count.
PathRules host_path_rules(const Environment& environment, const HostAccount& account);

struct DriverPaths {
  std::optional<std::string> config_file;     // <config folder>/config.json
  std::optional<std::string> config_folder;   // <home>/.<app>
  std::optional<std::string> home_folder;     // HOME, else USERPROFILE
  std::optional<std::string> driver_home;     // ZOR_DRIVER_RS_HOME (non-empty), else USERPROFILE/.<app>
  std::optional<std::string> telemetry_home;  // ZOR_DRIVER_TELEMETRY_HOME (even empty), else the config folder
  std::optional<std::string> skills_folder;
  std::string local_data_folder;              // LOCALAPPDATA (or the fallback) / <app>
  std::string computer_history_folder;
  std::string local_data_text;                // always '/'-joined
  std::string pid_file;
  std::string daemon_pipe_name;               // \\.\pipe\<app>
  std::string pipe_lock_file;

  bool operator==(const DriverPaths&) const = default;
};

// Appends one plain component: nothing is inserted after an empty base or a
// base that already ends in a separator.
std::string join_path(std::string_view base, std::string_view component, PathStyle style);

// 64 lower-case hexadecimal digits of the SHA-256 of the pipe name's UTF-8
// bytes after full Unicode upper-casing, then ".lock".
std::string pipe_lock_name(std::string_view pipe_name);

// Reads HOME, USERPROFILE, LOCALAPPDATA, ZOR_DRIVER_RS_HOME and
// ZOR_DRIVER_TELEMETRY_HOME from `environment` at the call. Never fails.
DriverPaths resolve_driver_home_paths(std::string_view application_name, const Environment& environment,
                                      const PathRules& rules);

// This host: the process environment and `host_path_rules`.
DriverPaths resolve_driver_home_paths(std::string_view application_name);

// The driver's configuration file ("zor-driver"), absent when neither HOME
// nor USERPROFILE is set.
std::optional<std::string> driver_config_location(const Environment& environment, const PathRules& rules);
std::optional<std::string> driver_config_location();

}  // namespace zor::driver::core::home
