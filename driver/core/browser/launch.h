#pragma once

// Driver-owned browser profiles and the isolated browsers the driver
// launched on them. A profile folder is trusted as the driver's only while
// it carries the marker file the driver wrote, and it is deleted only after
// that marker proves it is the one the driver made. A launch record keeps
// what the driver needs to let go of a browser again: its process, its
// identity at launch, its profile and the sessions that own it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "driver/core/browser/platform_adapter.h"

namespace zor::driver::core::browser {

inline constexpr std::string_view kProfileMarkerFile = ".zor-driver-owned-profile.json";
inline constexpr std::string_view kProfileMarkerSchema = "zor-driver-browser-profile-v1";
// A marker file larger than this is not ours.
inline constexpr std::size_t kProfileMarkerMaxBytes = 64 * 1024;

enum class ProfileMode : std::uint8_t { isolated_new, isolated_named };

struct ProfileMarker {
  std::string schema{kProfileMarkerSchema};
  ProfileMode mode = ProfileMode::isolated_new;
  std::optional<std::string> name;  // for isolated_named
  bool operator==(const ProfileMarker&) const = default;
};

// The marker in `text`: one JSON value with white space around it and
// nothing else, either an object (keys in any order, unknown keys ignored, a
// key given twice refused, "schema" and "mode" required, "name" a string or
// null) or the array [schema, mode, name] of exactly three values. None for
// anything else, a mode other than "isolated_new" or "isolated_named"
// included. The schema text is not checked here.
std::optional<ProfileMarker> parse_profile_marker(std::string_view text);

// True only when `folder` is a real folder (no link, followed or not) whose
// marker file is a regular file (no link) holding exactly `expected` under
// the driver's schema. Never fails: every problem answers false.
bool read_profile_marker(const std::filesystem::path& folder, const ProfileMarker& expected);

// Removes `folder` and everything below it when `read_profile_marker`
// answers true; links inside it are removed, never followed. A failed
// removal is ignored; a false answer touches nothing.
void remove_profile_if_owned(const std::filesystem::path& folder, const ProfileMarker& expected);

// One isolated browser the driver started.
struct OwnedBrowserLaunch {
  // The browser's identity at launch, when it could be read.
  std::optional<ProcessIdentity> identity;
  std::filesystem::path profile_dir;
  ProfileMarker marker;
  std::vector<std::string> owners;  // session labels
  std::unique_ptr<OwnedBrowserProcess> process;
  // The browser's pid as recorded for the launch: the launched process's,
  // or the browser's own when a launcher started it.
  std::int64_t browser_pid = 0;
  bool remove_profile_on_release = false;
};

// Lets go of a launch: when the recorded browser pid is not the launched
// process, the recorded process's tree is ended first, but only while the
// process under that pid is still the one recorded at launch (a pid the
// system gave to another process is left alone); then the launched process
// is killed and waited for; then a throw-away profile is removed under its
// marker's guard. Every failure is ignored; it always completes.
void kill_isolated_browser_tree(OwnedBrowserLaunch launch, BrowserPlatformAdapter& platform);

// The driver's launch records, under a lock of their own that is never held
// while the platform is asked anything.
class LaunchRegistry {
 public:
  LaunchRegistry() = default;
  LaunchRegistry(const LaunchRegistry&) = delete;
  LaunchRegistry& operator=(const LaunchRegistry&) = delete;

  void add(OwnedBrowserLaunch launch);
  // Takes out every launch whose owners include `label`; the others keep
  // their order.
  std::vector<OwnedBrowserLaunch> take_owned_by(std::string_view label);
  // Takes out everything, for the release of the browser state.
  std::vector<OwnedBrowserLaunch> take_all();
  // The recorded identity of a launch of `pid` that `label` owns: none when
  // there is no such launch; a launch without an identity gives an empty
  // inner value.
  std::optional<std::optional<ProcessIdentity>> owned_identity(std::string_view label, std::int64_t pid) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<OwnedBrowserLaunch> launches_;
};

// Whether `registry` holds a launch of `pid` owned by `label` whose recorded
// identity equals the identity the platform reads for the pid now. No for a
// launch without an identity, for no such launch and for a failed read.
bool owned_browser_launch_alive(const LaunchRegistry& registry, BrowserPlatformAdapter& platform,
                                std::string_view label, std::int64_t pid, std::stop_token stop = {});

}  // namespace zor::driver::core::browser
