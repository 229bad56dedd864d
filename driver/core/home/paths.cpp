#include "driver/core/home/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "common/sha256.h"
#include "lib/unicode/unicode.h"

namespace zor::driver::core::home {
namespace {

constexpr std::string_view kWindowsTempFallback = "C:/Temp";

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

// Set, and Unicode text: where text is required, a value that is not valid
// UTF-8 counts as unset.
bool unicode_set(const std::optional<std::string>& value) { return value && unicode::is_valid_utf8(*value); }

// A variable that names an absolute folder; other values do not count.
std::optional<std::string> absolute_value(const Environment& environment, std::string_view name) {
  auto value = environment.get(name);
  if (!value || value->empty() || value->front() != '/') {
    return std::nullopt;
  }
  return value;
}

}  // namespace

PathRules windows_path_rules(std::string temp_folder) {
  return {PathStyle::windows, std::string(kWindowsTempFallback), std::move(temp_folder)};
}

HostAccount current_host_account() {
  HostAccount account;
  account.uid = static_cast<std::uint32_t>(::getuid());
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    account.home = found->pw_dir;
  }
  return account;
}

PathRules host_path_rules(const Environment& environment, const HostAccount& account) {
  std::string data;
  if (auto xdg = absolute_value(environment, "XDG_DATA_HOME")) {
    data = *xdg;
  } else if (auto home = absolute_value(environment, "HOME")) {
    data = join_path(join_path(*home, ".local", PathStyle::posix), "share", PathStyle::posix);
  } else if (account.home) {
    data = join_path(join_path(*account.home, ".local", PathStyle::posix), "share", PathStyle::posix);
  } else {
    data = "/run/user/" + std::to_string(account.uid);
  }
  std::string runtime = absolute_value(environment, "XDG_RUNTIME_DIR").value_or(data);
  return {PathStyle::posix, std::move(data), std::move(runtime), false};
}

std::string join_path(std::string_view base, std::string_view component, PathStyle style) {
  std::string out(base);
  if (!out.empty() && !is_separator(out.back(), style)) {
    out.push_back(style == PathStyle::windows ? '\\' : '/');
  }
  out.append(component);
  return out;
}

std::string pipe_lock_name(std::string_view pipe_name) {
  return sha256_hex(unicode::unicode_upper(pipe_name)) + ".lock";
}

DriverPaths resolve_driver_home_paths(std::string_view application_name, const Environment& environment,
                                      const PathRules& rules) {
  const PathStyle style = rules.style;
  const std::string dot_name = "." + std::string(application_name);
  // Each variable is read once, so that one resolution sees one environment.
  const std::optional<std::string> home = environment.get("HOME");
  const std::optional<std::string> profile = environment.get("USERPROFILE");
  const std::optional<std::string> local_app_data =
      rules.reads_local_app_data ? environment.get("LOCALAPPDATA") : std::nullopt;
  const std::optional<std::string> driver_home = environment.get("ZOR_DRIVER_RS_HOME");
  const std::optional<std::string> telemetry_home = environment.get("ZOR_DRIVER_TELEMETRY_HOME");
  const bool driver_home_set = driver_home && !driver_home->empty();
  DriverPaths paths;

  // 1. Home folder and configuration folder.
  paths.home_folder = home ? home : profile;
  if (paths.home_folder) {
    paths.config_folder = join_path(*paths.home_folder, dot_name, style);
  }

  // 2. Local data text (Unicode only), pipe name and pid file.
  const std::string& local_text_base = unicode_set(local_app_data) ? *local_app_data : rules.local_data_fallback;
  paths.local_data_text = local_text_base + "/" + std::string(application_name);
  paths.daemon_pipe_name = std::string(kPipeNamePrefix) + std::string(application_name);
  paths.pid_file = paths.local_data_text + "/" + std::string(application_name) + ".pid";

  // 3. Local data folder (as stored).
  paths.local_data_folder = join_path(local_app_data.value_or(rules.local_data_fallback), application_name, style);

  // 4. Computer history.
  paths.computer_history_folder =
      join_path(driver_home_set ? *driver_home : paths.local_data_folder, "computer-history", style);

  // 5. Skills: ZOR_DRIVER_RS_HOME as Unicode (even empty), else USERPROFILE.
  if (unicode_set(driver_home)) {
    paths.skills_folder = join_path(*driver_home, "skills", style);
  } else if (unicode_set(profile)) {
    paths.skills_folder = join_path(join_path(*profile, dot_name, style), "skills", style);
  }

  // 6. Driver home: HOME plays no part.
  if (driver_home_set) {
    paths.driver_home = *driver_home;
  } else if (profile) {
    paths.driver_home = join_path(*profile, dot_name, style);
  }

  // 7. Configuration file.
  if (paths.config_folder) {
    paths.config_file = join_path(*paths.config_folder, "config.json", style);
  }

  // 8. Telemetry home: an empty value is a value.
  paths.telemetry_home = telemetry_home ? telemetry_home : paths.config_folder;

  // 9. Pipe lock file.
  paths.pipe_lock_file =
      join_path(join_path(local_app_data.value_or(rules.temp_folder), kPipeLocksFolder, style),
                pipe_lock_name(paths.daemon_pipe_name), style);
  return paths;
}

DriverPaths resolve_driver_home_paths(std::string_view application_name) {
  const Environment& environment = process_environment();
  return resolve_driver_home_paths(application_name, environment,
                                   host_path_rules(environment, current_host_account()));
}

std::optional<std::string> driver_config_location(const Environment& environment, const PathRules& rules) {
  return resolve_driver_home_paths(kDriverApplicationName, environment, rules).config_file;
}

std::optional<std::string> driver_config_location() {
  return resolve_driver_home_paths(kDriverApplicationName).config_file;
}

}  // namespace zor::driver::core::home
