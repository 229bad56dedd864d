#include "platform/sim/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sim/fixture_reading.h"

namespace zor::platform::sim {

std::expected<void, std::string> read_settings_section(const Json& section, DesktopSettings& settings) {
  using namespace reading;
  if (auto ok = check_fields(section, "settings",
                             {"browser_remote_debugging", "browser_extension_policy", "password_prompt_open"});
      !ok) {
    return ok;
  }
  DesktopSettings read = settings;
  for (const auto& [name, field] : {std::pair{"browser_remote_debugging", &read.browser_remote_debugging},
                                    std::pair{"password_prompt_open", &read.password_prompt_open}}) {
    if (const Json* flag = find(section, name)) {
      auto b = read_bool(*flag, member("settings", name));
      if (!b) return std::unexpected(b.error());
      *field = *b;
    }
  }
  if (const Json* policy = find(section, "browser_extension_policy")) {
    const std::string at = member("settings", "browser_extension_policy");
    if (policy->is_null()) {
      read.browser_extension_policy.reset();
    } else if (!policy->is_string()) {
      return error(at, "expected a string or null, found " + type_name(*policy));
    } else if (policy->get_ref<const std::string&>().empty()) {
      return error(at, "expected a policy's text, found an empty string");
    } else if (policy->get_ref<const std::string&>().size() > kExtensionPolicyLimit) {
      return error(at, "longer than " + std::to_string(kExtensionPolicyLimit) + " bytes");
    } else {
      read.browser_extension_policy = policy->get<std::string>();
    }
  }
  settings = std::move(read);
  return {};
}

std::expected<void, std::string> apply_settings_file(Json& fixture, const std::string& path) {
  using reading::type_name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string("cannot be opened: ") + std::strerror(errno));
  std::string text;
  struct stat seen {};
  bool regular = ::fstat(fd, &seen) == 0 && S_ISREG(seen.st_mode);
  char buffer[4096];
  while (regular && text.size() <= kSettingsFileLimit) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!regular) return std::unexpected("is not a file");
  if (text.size() > kSettingsFileLimit) {
    return std::unexpected("is longer than " + std::to_string(kSettingsFileLimit) + " bytes");
  }
  auto document = parse_json(text, JsonLimits{kSettingsFileLimit, 8});
  if (!document) return std::unexpected(document.error());
  if (!document->is_object()) return std::unexpected("is not a JSON object, found " + type_name(*document));
  Json merged = fixture.is_object() && fixture.contains("settings") ? fixture["settings"] : Json::object();
  if (!merged.is_object()) return std::unexpected("the demo's own settings are no object");
  for (const auto& [name, value] : document->items()) merged[name] = value;
  DesktopSettings check;
  if (auto ok = read_settings_section(merged, check); !ok) return std::unexpected(ok.error());
  fixture["settings"] = std::move(merged);
  return {};
}

}  // namespace zor::platform::sim
