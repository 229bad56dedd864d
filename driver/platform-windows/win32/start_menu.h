#pragma once

// The installed-application catalogue `list_apps` reports and matches
// running processes against: the Start-menu shortcuts of all users and of
// the current user whose targets are executables, joined with the packaged
// applications of `run_package_scan` (installed_apps.h), de-duplicated and
// sorted most recently used first. Built afresh for every call; only the
// package-scan gate outlives a call.
//
// Catalogue entries are `InstalledAppEntry`s: `display_name` is the entry's
// name, `identity` its bundle id (a shortcut's target path as the link
// reports it; a package's family name), `kind` "desktop" or "uwp".

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "lib/single_flight/single_flight.h"
#include "driver/platform-windows/uia/worker.h"
#include "driver/platform-windows/win32/installed_apps.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::win32 {

// Below the Start-menu folder itself, how many folder levels the walk
// enters; deeper folders (a deep tree, or a folder link leading back into
// the walked tree) are not listed.
inline constexpr std::size_t start_menu_max_depth = 64;
// The buffers the shell link answers into, in UTF-16 units.
inline constexpr std::size_t shell_link_path_units = 261;
inline constexpr std::size_t shell_link_arguments_units = 1025;

// "\Microsoft\Windows\Start Menu\Programs" after the values of
// "ProgramData" (all users) and "APPDATA" (the current user), in that
// order; a variable that is not set, or whose value is not valid Unicode,
// leaves its folder out.
std::vector<std::u16string> start_menu_folders(platform::Platform& platform);

// Appends one "desktop" entry per qualifying shortcut of `folder` and,
// depth first, of its subfolders (entries in the order the volume lists
// them): a ".lnk" file (ASCII case ignored; a name that is only ".lnk" has
// no extension) whose shell link loads and resolves to a target ending in
// ".exe". Subfolders are entered unless they are name-surrogate reparse
// points (the entry's metadata read with links followed), at most
// `start_menu_max_depth` levels down; a subfolder that cannot be listed
// adds nothing. Fails only when `folder` itself cannot be listed. The
// calling thread must be in a COM apartment for links to be read.
platform::OsResult<void> scan_start_menu_folder(platform::Platform& platform, std::u16string_view folder,
                                                std::vector<InstalledAppEntry>& out);

// One shortcut's entry from what its link answered: nothing when the target
// does not end in ".exe" (ASCII case ignored) or the name is not valid
// Unicode. `launch_path` is the target, or, when the arguments are not
// blank, the target (quoted when it holds a space) with the arguments
// trimmed of Unicode white space.
std::optional<InstalledAppEntry> shortcut_entry(std::u16string_view name, std::u16string_view target,
                                                std::u16string_view arguments, std::optional<std::string> last_used);

// The join: the Start-menu entries, then the packaged ones; the first entry
// of each (`kind`, `identity`) pair kept (bytes compared); then a stable
// sort: entries with `last_used` first, the greater text first, then by the
// name lower-cased with full Unicode case mapping.
std::vector<InstalledAppEntry> join_installed_apps(std::vector<InstalledAppEntry> start_menu,
                                                   std::vector<InstalledAppEntry> packaged);

// Where the catalogue comes from: the desktop, the clock of the package
// scan's 4 s wait, the scan thread's starter (empty: a detached thread),
// and the gate (null: the process-wide one `list_apps` uses).
struct InstalledAppsEnv {
  platform::Platform& platform;
  Clock& clock;
  uia::UiaThreadStart start_thread;
  std::shared_ptr<single_flight::SingleFlight> gate;
};

// The whole catalogue: the Start-menu folders scanned in order inside a
// single-threaded COM apartment (uninitialised only after a successful
// initialisation, S_FALSE included), then the packaged scan (none when its
// gate is closed, its thread cannot start or it misses the wait), joined.
// Blocks; runs on a blocking worker.
std::vector<InstalledAppEntry> collect_installed_apps(const InstalledAppsEnv& env);

// The process-wide package-scan gate of `list_apps`.
const std::shared_ptr<single_flight::SingleFlight>& list_apps_package_scan_gate();

}  // namespace zor::driver::platform_windows::win32
