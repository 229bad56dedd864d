#include "driver/core/browser/prepare/profiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "common/uuid.h"
#include "platform/host/browser_profiles.h"
#include "platform/text.h"

namespace zor::driver::core::browser {
namespace {

// Folders nested deeper than this below a profile are left in place.
constexpr std::size_t kRemovalMaxDepth = 64;

BrowserRefusal consent_required(std::string_view message) {
  return new_browser_error(BrowserRefusalKind::consent_required, message);
}

BrowserRefusal route_unavailable(std::string message) {
  return new_browser_error(BrowserRefusalKind::route_unavailable, message);
}

std::string os_text(const ProfileHost& host, platform::OsError error) {
  if (host.errors != nullptr) {
    if (auto text = platform::system_message_text(*host.errors, error.code)) return *text;
  }
  return "error " + std::to_string(error.code);
}

char separator(home::PathStyle style) { return style == home::PathStyle::windows ? '\\' : '/'; }

bool is_separator(char c, home::PathStyle style) {
  return c == '/' || (style == home::PathStyle::windows && c == '\\');
}

std::u16string wide(std::string_view path) { return platform::utf8_to_utf16(path); }

// A path as its components, with whether it starts at a root separator;
// repeated and trailing separators do not count.
struct Components {
  bool rooted = false;
  std::vector<std::string_view> names;
  bool operator==(const Components&) const = default;
};

Components components(std::string_view path, home::PathStyle style) {
  Components out;
  out.rooted = !path.empty() && is_separator(path.front(), style);
  std::size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && is_separator(path[at], style)) ++at;
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end], style)) ++end;
    if (end > at) out.names.push_back(path.substr(at, end - at));
    at = end;
  }
  return out;
}

// The entry itself (a link as the link): its attributes, or the failure.
platform::OsResult<platform::AttributeTag> own_attributes(platform::Files& files, std::string_view path) {
  auto opened = files.open(wide(path), platform::LinkHandling::open_reparse_point);
  if (!opened) return std::unexpected(opened.error());
  platform::UniqueFileHandle handle(files, *opened);
  return files.attribute_tag(handle.get());
}

bool is_real_directory(const platform::AttributeTag& tag) {
  if ((tag.attributes & platform::file_attribute::directory) == 0) return false;
  if ((tag.attributes & platform::file_attribute::reparse_point) != 0) return false;
  return true;
}

// Creates `path` and every missing folder above it.
platform::OsResult<void> create_folders(platform::Files& files, std::string_view path, home::PathStyle style) {
  const Components parts = components(path, style);
  std::string built = parts.rooted ? std::string(1, separator(style)) : std::string();
  for (std::size_t i = 0; i < parts.names.size(); ++i) {
    if (i > 0) built += separator(style);
    built += parts.names[i];
    if (style == home::PathStyle::windows && i == 0 && !parts.rooted && built.size() == 2 && built[1] == ':') {
      continue;  // a drive
    }
    auto made = files.create_directory(wide(built));
    if (!made && made.error().code != platform::os_error::already_exists &&
        made.error().code != platform::os_error::access_denied) {
      return made;
    }
    if (!made && made.error().code == platform::os_error::access_denied) {
      // A folder that exists may refuse creation; one that does not, fails.
      if (!own_attributes(files, built)) return made;
    }
  }
  return {};
}

// The names in `folder` ("." and ".." left out) with their attributes;
// none when it cannot be listed.
std::optional<std::vector<platform::FindData>> list_folder(platform::Files& files, std::string_view folder) {
  auto first = files.find_first(wide(folder));
  if (!first) return std::nullopt;
  platform::UniqueFindHandle search(files, first->search);
  std::vector<platform::FindData> entries;
  auto keep = [&](platform::FindData data) {
    if (data.name != u"." && data.name != u"..") entries.push_back(std::move(data));
  };
  keep(std::move(first->first));
  for (;;) {
    auto next = files.find_next(search.get());
    if (!next) {
      if (next.error().code == platform::os_error::no_more_files) break;
      return std::nullopt;
    }
    keep(std::move(*next));
  }
  return entries;
}

void remove_tree(platform::Files& files, const std::string& folder, home::PathStyle style, std::size_t depth) {
  // Looked at again right before it is listed: a folder swapped for a link
  // is removed as the link, never listed through it.
  const auto own = own_attributes(files, folder);
  if (!own) return;
  if (!is_real_directory(*own)) {
    if ((own->attributes & platform::file_attribute::reparse_point) != 0 && !files.delete_file(wide(folder))) {
      (void)files.remove_directory(wide(folder));
    }
    return;
  }
  const auto entries = list_folder(files, folder);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const std::string child = folder + separator(style) + platform::utf16_to_utf8(entry.name);
    if ((entry.attributes & platform::file_attribute::reparse_point) != 0) {
      if (!files.delete_file(wide(child))) (void)files.remove_directory(wide(child));
    } else if ((entry.attributes & platform::file_attribute::directory) != 0) {
      if (depth + 1 < kRemovalMaxDepth) remove_tree(files, child, style, depth + 1);
    } else {
      (void)files.delete_file(wide(child));
    }
  }
  (void)files.remove_directory(wide(folder));
}

bool marker_matches(std::string_view folder, const ProfileMarker& marker) {
  return read_profile_marker(std::filesystem::path(std::string(folder)), marker);
}

// "isolated-" and a UUID's 36-character lower-case hyphenated form.
bool throw_away_name(std::string_view name) {
  constexpr std::string_view kPrefix = "isolated-";
  if (!name.starts_with(kPrefix) || name.size() != kPrefix.size() + 36) return false;
  const std::string_view uuid = name.substr(kPrefix.size());
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Whether the browser of a marked throw-away folder is gone (see
// `sweep_stale_isolated_profiles`).
bool throw_away_browser_gone(const std::filesystem::path& folder, BrowserPlatformAdapter& platform,
                             std::stop_token stop) {
  const std::filesystem::path lock = folder / std::string(platform::host::kBrowserLockFile);
  struct stat seen {};
  if (::lstat(lock.c_str(), &seen) != 0) {
    if (errno != ENOENT) return false;
    // No lock: gone once its marker is older than a launch takes.
    const std::filesystem::path marker = folder / std::string(kProfileMarkerFile);
    struct stat written {};
    if (::lstat(marker.c_str(), &written) != 0) return false;
    timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    return now.tv_sec - written.st_mtim.tv_sec > kUnlockedProfileGrace.count();
  }
  const auto held = platform::host::read_browser_profile_lock(folder);
  if (!held || held->host != platform::host::browser_lock_host_name()) return false;
  const auto identity = platform.read_process_identity(held->pid, std::move(stop));
  if (!identity) return false;
  if (!*identity) return true;
  if (!(*identity)->executable) return false;
  const std::string name = std::filesystem::path(*(*identity)->executable).filename().string();
  return !name.starts_with("chrom");
}

}  // namespace

std::expected<void, BrowserRefusal> validate_profile_name(const ProfileRequest& profile) {
  if (profile.mode == ProfileMode::isolated_new) {
    if (profile.name) return std::unexpected(consent_required("profile.name is not valid with mode=isolated_new"));
    return {};
  }
  if (!profile.name) return std::unexpected(consent_required("profile.name is required with mode=isolated_named"));
  const std::string& name = *profile.name;
  bool valid = !name.empty() && name.size() <= 64;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '_';
    valid = valid && allowed;
  }
  if (!valid) {
    return std::unexpected(consent_required("profile.name must be 1-64 ASCII letters, digits, '-' or '_'"));
  }
  return {};
}

std::expected<std::string, BrowserRefusal> resolve_profile_root(const ProfileHost& host) {
  if (auto set = host.environment.get(kProfileRootVariable)) return *set;
  if (host.local_data_folder.empty()) {
    return std::unexpected(route_unavailable("could not resolve the current user's driver-owned profile directory"));
  }
  return home::join_path(host.local_data_folder, kProfileRootFolder, host.style);
}

std::string profile_marker_text(const ProfileMarker& marker) {
  Json text = Json::object();
  text["schema"] = marker.schema;
  text["mode"] = marker.mode == ProfileMode::isolated_new ? "isolated_new" : "isolated_named";
  if (marker.name) text["name"] = *marker.name;
  return text.dump();
}

std::expected<IsolatedProfileDir, BrowserRefusal> prepare_isolated_profile_dir(const ProfileHost& host,
                                                                               const ProfileRequest& profile) {
  if (auto valid = validate_profile_name(profile); !valid) return std::unexpected(valid.error());
  auto root = resolve_profile_root(host);
  if (!root) return std::unexpected(root.error());
  platform::Files& files = host.files;

  if (auto made = create_folders(files, *root, host.style); !made) {
    return std::unexpected(
        route_unavailable("could not create the driver-owned profile root: " + os_text(host, made.error())));
  }
  const auto own = own_attributes(files, *root);
  if (!own) {
    return std::unexpected(
        route_unavailable("could not inspect the driver-owned profile root: " + os_text(host, own.error())));
  }
  if (!is_real_directory(*own)) {
    return std::unexpected(route_unavailable("the driver-owned profile root is not a real directory"));
  }

  const std::string name =
      profile.mode == ProfileMode::isolated_named ? *profile.name : "isolated-" + random_uuid_v4_text();
  IsolatedProfileDir dir;
  dir.path = home::join_path(*root, name, host.style);
  dir.marker.mode = profile.mode;
  dir.marker.name = profile.name;
  dir.remove_on_exit = profile.mode == ProfileMode::isolated_new;

  auto existing = files.open(wide(dir.path), platform::LinkHandling::follow);
  if (!existing) {
    if (auto made = files.create_directory(wide(dir.path)); !made) {
      return std::unexpected(
          route_unavailable("could not create an isolated browser profile: " + os_text(host, made.error())));
    }
    auto first = files.find_first(wide(dir.path));
    if (!first) {
      return std::unexpected(
          route_unavailable("could not verify the isolated browser profile: " + os_text(host, first.error())));
    }
    platform::UniqueFindHandle search(files, first->search);
    bool empty = true;
    auto count = [&](const platform::FindData& data) {
      if (data.name != u"." && data.name != u"..") empty = false;
    };
    count(first->first);
    for (;;) {
      auto next = files.find_next(search.get());
      if (!next) {
        if (next.error().code == platform::os_error::no_more_files) break;
        return std::unexpected(
            route_unavailable("could not verify the isolated browser profile: " + os_text(host, next.error())));
      }
      count(*next);
    }
    search.reset();
    if (!empty) return std::unexpected(route_unavailable("new isolated browser profile was not empty"));
    if (auto written = write_profile_marker(host, dir.path, dir.marker); !written) {
      (void)files.remove_directory(wide(dir.path));
      return std::unexpected(written.error());
    }
    dir.created = true;
    return dir;
  }
  (void)files.close(*existing);
  if (profile.mode == ProfileMode::isolated_named && marker_matches(dir.path, dir.marker)) {
    dir.created = false;
    return dir;
  }
  return std::unexpected(route_unavailable("the requested profile directory exists but is not proven driver-owned"));
}

std::expected<void, BrowserRefusal> write_profile_marker(const ProfileHost& host, std::string_view folder,
                                                         const ProfileMarker& marker) {
  platform::Files& files = host.files;
  const std::string path = home::join_path(folder, kProfileMarkerFile, host.style);
  auto created = files.create_new_file(wide(path));
  if (!created) {
    return std::unexpected(route_unavailable("could not create the isolated profile ownership marker: " +
                                             os_text(host, created.error())));
  }
  platform::UniqueFileHandle file(files, *created);
  const std::string text = profile_marker_text(marker);
  const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
  std::size_t written = 0;
  while (written < text.size()) {
    auto wrote = files.write(file.get(), std::span<const std::byte>(bytes + written, text.size() - written));
    if (!wrote) {
      return std::unexpected(route_unavailable("could not persist the isolated profile ownership marker: " +
                                               os_text(host, wrote.error())));
    }
    if (*wrote == 0) {
      return std::unexpected(route_unavailable(
          "could not persist the isolated profile ownership marker: " + os_text(host, {platform::os_error::disk_full})));
    }
    written += *wrote;
  }
  if (auto flushed = files.flush(file.get()); !flushed) {
    return std::unexpected(route_unavailable("could not persist the isolated profile ownership marker: " +
                                             os_text(host, flushed.error())));
  }
  return {};
}

std::expected<IsolatedLaunchCommand, BrowserRefusal> build_isolated_launch_command(const ProfileHost& host,
                                                                                   std::string_view executable,
                                                                                   std::string_view root,
                                                                                   const IsolatedProfileDir& profile,
                                                                                   bool managed_extension_policy) {
  // The root is looked at again as itself: a root swapped for a link since
  // the folder was prepared points the browser somewhere else.
  const auto own = own_attributes(host.files, root);
  if (!own || !is_real_directory(*own)) {
    return std::unexpected(route_unavailable("the driver-owned profile root is not a real directory"));
  }
  Components folder = components(profile.path, host.style);
  bool under_root = !folder.names.empty();
  if (under_root) {
    folder.names.pop_back();
    under_root = folder == components(root, host.style);
  }
  if (!under_root || !marker_matches(profile.path, profile.marker)) {
    return std::unexpected(route_unavailable(
        "refusing to launch a browser on a profile that is not proven driver-owned; attach to the user's own "
        "browser with strategy=existing_profile instead"));
  }
  IsolatedLaunchCommand command;
  command.executable = std::string(executable);
  command.arguments = {"--remote-debugging-port=0", "--user-data-dir=" + profile.path, "--no-first-run",
                       "--no-default-browser-check", "--disable-default-apps"};
  if (!managed_extension_policy) {
    command.arguments.insert(command.arguments.end(), {"--disable-background-networking",
                                                       "--disable-component-update", "--disable-extensions"});
  }
  command.arguments.insert(command.arguments.end(),
                           {"--window-position=40,40", "--window-size=900,640", "about:blank"});
  command.inherit_standard_error = host.environment.get(kBrowserStderrVariable).has_value();
  return command;
}

void remove_owned_profile_dir(const ProfileHost& host, const IsolatedProfileDir& profile) {
  if (!profile.remove_on_exit) return;
  remove_owned_profile_tree(host, profile.path, profile.marker);
}

void remove_owned_profile_tree(const ProfileHost& host, std::string_view folder, const ProfileMarker& marker) {
  if (!marker_matches(folder, marker)) return;
  remove_tree(host.files, std::string(folder), host.style, 0);
}

std::size_t sweep_stale_isolated_profiles(const ProfileHost& host, std::string_view root,
                                          BrowserPlatformAdapter& platform, std::stop_token stop) {
  const auto entries = list_folder(host.files, root);
  if (!entries) return 0;
  const ProfileMarker throw_away{std::string(kProfileMarkerSchema), ProfileMode::isolated_new, std::nullopt};
  std::size_t looked = 0;
  std::size_t removed = 0;
  for (const auto& entry : *entries) {
    if (++looked > kProfileSweepLimit || stop.stop_requested()) break;
    if ((entry.attributes & platform::file_attribute::directory) == 0 ||
        (entry.attributes & platform::file_attribute::reparse_point) != 0) {
      continue;
    }
    const std::string name = platform::utf16_to_utf8(entry.name);
    if (!throw_away_name(name)) continue;
    const std::string folder = home::join_path(root, name, host.style);
    if (!marker_matches(folder, throw_away)) continue;
    if (!throw_away_browser_gone(std::filesystem::path(folder), platform, stop)) continue;
    remove_owned_profile_tree(host, folder, throw_away);
    if (!own_attributes(host.files, folder)) ++removed;
  }
  return removed;
}

}  // namespace zor::driver::core::browser
