#pragma once

// The person's settings for this computer, kept in "settings.json" in the
// application's configuration folder: read once at start, then the copy in
// memory is the truth; every change is made under the settings lock and
// the whole record is written back in the same hold.
//
// Reading is strict: the file is used whole or not at all. Anything but an
// object of the right members (or the same seven values as an array in
// the record's order) gives the whole default record, so a half-read file
// never grants what the person did not write; the start says so in one
// line naming the file and why, so its owner learns why the settings did
// not hold.
//
// Writing replaces the file atomically (a temporary file in the same
// folder renamed over it), owner read and write only: a crash mid-save
// leaves the old record or the new one, never a torn file that would lose
// the pairing and turn sharing back on at the next start.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zor::app {

// A settings file past this is not ours; it reads as the default record.
inline constexpr std::size_t kSettingsFileLimit = 1u << 20;

// In the order of the file's keys.
struct AppSettings {
  std::optional<std::string> shop;                // "shop"
  std::optional<std::string> computer_id;         // "computer_id"
  std::vector<std::string> folders;               // "folders" (required in a file)
  bool terminal = false;                          // "terminal"
  std::optional<std::vector<std::string>> apps;   // "apps": none is no list
  bool paused = false;                            // "paused"
  bool share_internet = true;                     // "share_internet"
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The record used without a usable file: `home` + "/Documents" and `home`
// + "/Downloads" (joined as text), sharing on, everything else off or none.
AppSettings default_settings(std::string_view home);

// The strict reading of a file's text, or why it is not usable, in words
// for its owner: empty or white space only, not JSON (invalid UTF-8
// included), a member given twice at any depth, a value of the wrong type,
// no "folders", text after the value, an array of other than seven
// elements. Unknown members are skipped with their values.
std::expected<AppSettings, std::string> read_settings(std::string_view text);
// The same, without the reason.
std::optional<AppSettings> parse_settings(std::string_view text);

// The file read (at most `kSettingsFileLimit` bytes) and parsed; any
// failure gives `default_settings(home)`. Never fails. A file there that is
// not used is said to `log` in one line: "vorn: the settings file PATH was
// not used (REASON); the default settings hold: the Documents and Downloads
// folders and no terminal". No file says nothing.
AppSettings load_settings(const std::filesystem::path& file, std::string_view home,
                          const std::function<void(std::string_view)>& log = {});

// The file's text: the seven keys in order, two-space indentation, list
// elements four spaces in, an empty list as "[]", absent values as null,
// no line end after the closing brace.
std::string settings_text(const AppSettings& settings);

// Creates the file's missing folders, then replaces the file atomically
// with `settings_text`, mode 0600. The error describes the failed step;
// callers say "couldn't save the settings: " and the error. Called with
// the settings lock held.
std::expected<void, std::string> settings_save(const AppSettings& settings, const std::filesystem::path& file);

}  // namespace zor::app
