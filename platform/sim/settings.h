#pragma once

// The demo desktop's settings: choices the person and the machine's
// administrator have made on this computer, which the desktop's programs
// and the browser platform read (the fixture's `settings` section, and the
// program's own settings file over it, platform/platform.cpp).
//
//   browser_remote_debugging  the person has turned remote debugging on in
//                             their own browser: once started it listens on
//                             a loopback DevTools port and writes
//                             DevToolsActivePort in its profile (false
//                             unless given, as a browser comes)
//   browser_extension_policy  the text of a machine or user browser policy
//                             that installs extensions, or null (none)
//   password_prompt_open      a password prompt of the system is open
//                             (false unless given)

#include <expected>
#include <optional>
#include <string>

#include "common/json.h"

namespace zor::platform::sim {

struct DesktopSettings {
  bool browser_remote_debugging = false;
  std::optional<std::string> browser_extension_policy;
  bool password_prompt_open = false;

  friend bool operator==(const DesktopSettings&, const DesktopSettings&) = default;
};

// The most bytes a policy text may have.
inline constexpr std::size_t kExtensionPolicyLimit = 4096;

// Reads a `settings` section over `settings` (members not given keep their
// value); unknown members and wrong types are refused, the error naming the
// member ("settings.browser_remote_debugging: expected a boolean, ...").
std::expected<void, std::string> read_settings_section(const Json& section, DesktopSettings& settings);

// The most bytes a settings file may have.
inline constexpr std::size_t kSettingsFileLimit = 16 * 1024;

// Puts the members of the settings file at `path` (a JSON object of this
// host's file system, a `settings` section) over `fixture`'s `settings`
// section; the error says what is wrong with the file (unreadable, too
// long, not JSON, not an object, a member the section refuses), and then
// the fixture is unchanged.
std::expected<void, std::string> apply_settings_file(Json& fixture, const std::string& path);

}  // namespace zor::platform::sim
