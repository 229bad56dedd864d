#pragma once

// A host browser's own temporary folder. Chromium makes folders of its own
// in TMPDIR (the one holding its singleton socket, among others) and takes
// them away when it ends cleanly; a browser that is killed (SIGKILL, or the
// end of this program, whose children die with it) leaves them behind. So
// each browser this program starts gets a folder of its own under the
// temporary folder, made by this program and marked as such, as its
// TMPDIR (and its HOME and XDG folders): its owner removes the folder when
// the browser has ended, and the next launch sweeps the folders of browsers
// that are gone.
//
// The folder is "<temp>/zor-browser-XXXXXX" (mode 0700) holding the marker
// ".zor-browser-temp", one compact JSON object:
//   {"schema":"zor-browser-temp-v1","maker":{"pid":P,"start":S}}
// and, once the browser runs, "browser":{"pid":P,"start":S} after "maker"
// (S: the process's start time in clock ticks after boot, field 22 of
// /proc/P/stat). A process still runs when /proc/P/stat shows that start
// time and is no zombie.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zor::platform::host {

inline constexpr std::string_view kBrowserTempPrefix = "zor-browser-";
inline constexpr std::string_view kBrowserTempMarker = ".zor-browser-temp";
inline constexpr std::string_view kBrowserTempSchema = "zor-browser-temp-v1";
// A marker is a few dozen bytes; anything longer is no marker of ours.
inline constexpr std::size_t kBrowserTempMarkerLimit = 512;
// The most entries of the temporary folder one sweep looks at.
inline constexpr std::size_t kBrowserTempSweepLimit = 4096;

// The start time of process `pid` (field 22 of /proc/pid/stat), or nothing
// when no process has it or it is a zombie; `proc_root` for tests.
std::optional<std::uint64_t> running_process_start(pid_t pid,
                                                   const std::filesystem::path& proc_root = "/proc");

// Makes a marked folder under `temp` (the temporary folder when empty),
// this process its maker; the error is the system's text.
std::expected<std::filesystem::path, std::string> make_browser_temp_folder(
    const std::filesystem::path& temp = {});
// Records the browser that uses `folder` in its marker; false when the
// folder is not one of ours or the browser is not running.
bool record_browser_in_temp_folder(const std::filesystem::path& folder, pid_t browser);
// The environment a browser gets over this program's own: its folder as
// its TMPDIR, and, so that it reads and writes nothing of this host user's
// (a Chromium keeps its crash reports in $XDG_CONFIG_HOME/chromium, and
// reads $HOME), its HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME inside it:
// "home", "config" and "cache", made here (0700) when missing.
std::vector<std::pair<std::string, std::string>> browser_temp_environment(const std::filesystem::path& folder);
// Removes `folder` with everything in it when it is one of ours: a real
// folder (no link) of this user, directly under the temporary folder it
// was made in, named with the prefix, with a marker of our schema.
void remove_browser_temp_folder(const std::filesystem::path& folder);
// Removes every folder of ours under `temp` whose browser is gone, or,
// before a browser was recorded, whose maker is; answers how many.
std::size_t sweep_stale_browser_temp_folders(const std::filesystem::path& temp = {});

}  // namespace zor::platform::host
