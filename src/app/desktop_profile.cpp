#include "src/app/desktop_profile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "driver/core/home/paths.h"
#include "platform/host/browser_profiles.h"
#include "platform/platform.h"
#include "platform/sim/desktop.h"
#include "platform/system.h"
#include "platform/text.h"

namespace zor::app {

namespace {

constexpr const char* kSeededMarker = "desktop-profile-seeded";

}  // namespace

std::optional<std::string> agent_data_root(const std::string& data, std::string& error) {
  const std::filesystem::path folder = std::filesystem::path(data) / "agent-home";
  std::error_code code;
  std::filesystem::create_directories(folder, code);
  if (!code) std::filesystem::permissions(folder, std::filesystem::perms::owner_all, code);
  if (code || !std::filesystem::is_directory(folder, code)) {
    error = folder.string() + ": " + (code ? code.message() : std::string("not a folder"));
    return std::nullopt;
  }
  return folder.string();
}

std::optional<std::string> back_desktop_profile(platform::sim::SimDesktop& desktop, const std::string& data,
                                                const std::string& agent_home) {
  const auto profile = desktop.system().environment_variable(u"USERPROFILE");
  if (!profile || profile->empty()) return std::string("the desktop names no user profile (USERPROFILE)");
  const std::filesystem::path marker = std::filesystem::path(data) / kSeededMarker;
  std::error_code code;
  const bool seeded = std::filesystem::exists(marker, code);
  if (auto backed = desktop.back_folder_with_host(*profile, agent_home, !seeded); !backed) {
    return "the profile " + platform::utf16_to_utf8(*profile) + " cannot be backed by " + agent_home + ": error " +
           std::to_string(backed.error().code);
  }
  if (!seeded) {
    std::ofstream made(marker, std::ios::binary);
    if (!made) return "the marker " + marker.string() + " cannot be written";
  }
  return std::nullopt;
}

void back_program_desktop_profile() {
  auto* desktop = dynamic_cast<platform::sim::SimDesktop*>(&platform::default_platform());
  if (desktop == nullptr) return;
  const std::string data =
      driver::core::home::resolve_driver_home_paths(driver::core::home::kDriverApplicationName).local_data_folder;
  if (data.empty() || data.front() != '/') {
    std::fprintf(stderr, "zor: the desktop's profile stays its own: the driver has no data folder\n");
    return;
  }
  // The desktop's browsers keep their user data in the data folder, never
  // in this host's own browser folders.
  platform::host::set_program_data_folder(std::filesystem::path(data));
  std::string error;
  const auto home = agent_data_root(data, error);
  if (!home) {
    std::fprintf(stderr, "zor: the desktop's profile stays its own: %s\n", error.c_str());
    return;
  }
  if (auto failed = back_desktop_profile(*desktop, data, *home)) {
    std::fprintf(stderr, "zor: the desktop's profile stays its own: %s\n", failed->c_str());
  }
}

}  // namespace zor::app
