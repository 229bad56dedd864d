#include "platform/host/browser_profiles.h"

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

namespace zor::platform::host {
namespace {

struct ProfileFolder {
  std::string_view desktop;  // components joined by "\"
  std::string_view host;     // under the configuration folder
};

constexpr std::array<ProfileFolder, 4> kProfileFolders = {{
    {"Google\\Chrome\\User Data", "google-chrome"},
    {"Microsoft\\Edge\\User Data", "microsoft-edge"},
    {"BraveSoftware\\Brave-Browser\\User Data", "BraveSoftware/Brave-Browser"},
    {"Chromium\\User Data", "chromium"},
}};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The components joined by "\" and lower-cased (ASCII), empty ones dropped.
std::string folded(std::string_view folder) {
  std::string out;
  bool separated = true;
  for (const char c : folder) {
    if (c == '\\' || c == '/') {
      separated = true;
      continue;
    }
    if (separated && !out.empty()) out += '\\';
    separated = false;
    out += ascii_lower(c);
  }
  return out;
}

std::optional<std::filesystem::path> absolute_variable(const EnvironmentReader& environment, std::string_view name) {
  if (!environment) return std::nullopt;
  auto value = environment(name);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

std::optional<std::filesystem::path> browser_user_data_folder(std::string_view local_app_data_folder,
                                                              const EnvironmentReader& environment) {
  const std::string wanted = folded(local_app_data_folder);
  const ProfileFolder* row = nullptr;
  for (const ProfileFolder& known : kProfileFolders) {
    if (folded(known.desktop) == wanted) row = &known;
  }
  if (row == nullptr) return std::nullopt;
  std::optional<std::filesystem::path> config = absolute_variable(environment, "XDG_CONFIG_HOME");
  if (!config) {
    auto home = absolute_variable(environment, "HOME");
    if (!home) return std::nullopt;
    config = *home / ".config";
  }
  return *config / std::filesystem::path(std::string(row->host));
}

std::optional<std::filesystem::path> browser_user_data_folder(std::string_view local_app_data_folder) {
  return browser_user_data_folder(local_app_data_folder, [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace zor::platform::host
