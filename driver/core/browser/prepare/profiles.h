#pragma once

// Driver-owned profile folders: where they live, how they are named, the
// marker file written into each, the checks before a folder is used, the
// command line that points the isolated browser at it, and the removal of a
// throw-away folder. A folder is used only when it sits directly under the
// driver's profile root and carries a matching marker; the person's own
// profiles are never touched.
//
// Profiles are host folders (the browser reads them), reached through the
// file facility given in `ProfileHost`; every look at a profile path reads
// the entry itself, never what a link points to.

#include <chrono>
#include <cstddef>
#include <expected>
#include <stop_token>
#include <string>
#include <string_view>

#include "driver/core/browser/launch.h"
#include "driver/core/browser/prepare/records.h"
#include "driver/core/browser/refusal.h"
#include "driver/core/home/environment.h"
#include "driver/core/home/paths.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace zor::driver::core::browser {

inline constexpr std::string_view kProfileRootVariable = "ZOR_DRIVER_BROWSER_PROFILE_ROOT";
inline constexpr std::string_view kBrowserStderrVariable = "ZOR_E2E_BROWSER_STDERR";
inline constexpr std::string_view kProfileRootFolder = "BrowserProfiles";

// What the profile code works with.
struct ProfileHost {
  platform::Files& files;
  const home::Environment& environment;
  // The driver's local data folder (`home::DriverPaths::local_data_folder`).
  std::string local_data_folder;
  home::PathStyle style = home::PathStyle::posix;
  // For the texts of system errors; "error <code>" without it.
  const platform::Errors* errors = nullptr;
};

struct IsolatedProfileDir {
  std::string path;  // the root joined with the folder's name
  ProfileMarker marker;
  bool created = false;         // false when a named folder was reused
  bool remove_on_exit = false;  // isolated_new
  bool operator==(const IsolatedProfileDir&) const = default;
};

// The name rules of a profile request; refusals are browser_consent_required.
std::expected<void, BrowserRefusal> validate_profile_name(const ProfileRequest& profile);

// `ZOR_DRIVER_BROWSER_PROFILE_ROOT` unchanged when set, else "BrowserProfiles"
// under the local data folder.
std::expected<std::string, BrowserRefusal> resolve_profile_root(const ProfileHost& host);

// The marker's file text: compact JSON, keys "schema", "mode", "name" (only
// with a name), no trailing newline.
std::string profile_marker_text(const ProfileMarker& marker);

// Validates the request, makes sure of the root (a real folder, no link)
// and creates or reuses the profile folder under it.
std::expected<IsolatedProfileDir, BrowserRefusal> prepare_isolated_profile_dir(const ProfileHost& host,
                                                                               const ProfileRequest& profile);

// Creates the marker file in `folder` (only when it does not exist yet),
// writes the marker text and flushes it.
std::expected<void, BrowserRefusal> write_profile_marker(const ProfileHost& host, std::string_view folder,
                                                         const ProfileMarker& marker);

// The command of an isolated launch on `profile`, refused unless `root` is
// still a real folder (no link), the folder's parent is `root` (compared
// component by component) and its marker matches.
std::expected<IsolatedLaunchCommand, BrowserRefusal> build_isolated_launch_command(const ProfileHost& host,
                                                                                   std::string_view executable,
                                                                                   std::string_view root,
                                                                                   const IsolatedProfileDir& profile,
                                                                                   bool managed_extension_policy);

// Removes a throw-away profile folder and everything below it when its
// marker still matches; links inside are removed as themselves, never
// followed. Nothing happens for a folder kept on exit or without a matching
// marker. Failures are ignored.
void remove_owned_profile_dir(const ProfileHost& host, const IsolatedProfileDir& profile);

// The removal step alone (marker check included), for a launch record.
void remove_owned_profile_tree(const ProfileHost& host, std::string_view folder, const ProfileMarker& marker);

// A marked throw-away folder without a browser's lock is another launch on
// its way (made, its browser not yet holding it) for this long after its
// marker was written; a launch waits about 25 s at most.
inline constexpr std::chrono::seconds kUnlockedProfileGrace{60};
// The most entries of the root one sweep looks at.
inline constexpr std::size_t kProfileSweepLimit = 4096;

// The throw-away folders a program that was killed left under `root`: each
// "isolated-" + UUID folder (a real folder) whose marker is exactly the
// isolated_new one and whose browser is gone is removed under that marker.
// Gone: its Chromium lock ("SingletonLock", "<host>-<pid>") is this host's
// and names a pid the platform reads no identity for, or one whose
// executable is no Chromium's; or it has no lock and its marker is older
// than kUnlockedProfileGrace (the browser ended, or never started). Kept:
// a lock of another host or one that names no holder, a pid whose identity
// cannot be read or names no executable, a Chromium's pid. Answers how many
// went. Nothing else under the root is looked into, so a person's profile
// (no marker) is never touched.
std::size_t sweep_stale_isolated_profiles(const ProfileHost& host, std::string_view root,
                                          BrowserPlatformAdapter& platform, std::stop_token stop = {});

}  // namespace zor::driver::core::browser
