#include "platform/host/browser_profiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/host/browser_temp.h"

namespace zor::platform::host {
namespace {

namespace fs = std::filesystem;

// The desktop's four folders, their components joined by "\".
constexpr std::array<std::string_view, 4> kProfileFolders = {
    "Google\\Chrome\\User Data",
    "Microsoft\\Edge\\User Data",
    "BraveSoftware\\Brave-Browser\\User Data",
    "Chromium\\User Data",
};

// The lock and the two links that come with it.
constexpr std::array<std::string_view, 3> kLockLinks = {"SingletonLock", "SingletonSocket", "SingletonCookie"};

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

// A known folder as its components.
std::vector<std::string> components(std::string_view desktop) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= desktop.size()) {
    const auto end = desktop.find('\\', at);
    out.emplace_back(desktop.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

// The known folder `local_app_data_folder` names, or nothing.
std::optional<std::string_view> find_row(std::string_view local_app_data_folder) {
  const std::string wanted = folded(local_app_data_folder);
  for (const std::string_view known : kProfileFolders) {
    if (folded(known) == wanted) return known;
  }
  return std::nullopt;
}

std::mutex& data_folder_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<fs::path>& data_folder_value() {
  static std::optional<fs::path> value;
  return value;
}

std::string errno_text(const fs::path& path, int error) { return path.string() + ": " + std::strerror(error); }

// Whether `pid` runs and may be a browser: its executable cannot be read
// (another user's, say), or is a Chromium's.
bool may_be_running_browser(pid_t pid) {
  if (!running_process_start(pid)) return false;
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return true;
  const std::string name = exe.filename().string();
  return name.starts_with("chrom");
}

}  // namespace

std::optional<fs::path> browser_user_data_folder(std::string_view local_app_data_folder, const fs::path& data_folder) {
  const auto row = find_row(local_app_data_folder);
  if (!row || data_folder.empty() || !data_folder.is_absolute()) return std::nullopt;
  fs::path out = data_folder / std::string(kDesktopBrowserDataFolder);
  for (const std::string& name : components(*row)) out /= name;
  return out;
}

void set_program_data_folder(std::optional<fs::path> data_folder) {
  std::lock_guard lock(data_folder_mutex());
  data_folder_value() = std::move(data_folder);
}

std::optional<fs::path> program_data_folder() {
  std::lock_guard lock(data_folder_mutex());
  return data_folder_value();
}

std::optional<fs::path> browser_user_data_folder(std::string_view local_app_data_folder) {
  const auto data = program_data_folder();
  if (!data) return std::nullopt;
  return browser_user_data_folder(local_app_data_folder, *data);
}

std::expected<fs::path, std::string> make_browser_user_data_folder(std::string_view local_app_data_folder,
                                                                   const fs::path& data_folder) {
  const auto row = find_row(local_app_data_folder);
  if (!row) return std::unexpected("no browser keeps its data in " + std::string(local_app_data_folder));
  if (data_folder.empty() || !data_folder.is_absolute()) {
    return std::unexpected("the program's data folder is no absolute path: " + data_folder.string());
  }
  std::error_code made;
  fs::create_directories(data_folder, made);
  if (made) return std::unexpected(data_folder.string() + ": " + made.message());
  fs::path at = data_folder;
  std::vector<std::string> levels{std::string(kDesktopBrowserDataFolder)};
  for (std::string& name : components(*row)) levels.push_back(std::move(name));
  for (const std::string& name : levels) {
    at /= name;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(at, errno));
    struct stat seen {};
    if (::lstat(at.c_str(), &seen) != 0) return std::unexpected(errno_text(at, errno));
    if (!S_ISDIR(seen.st_mode)) return std::unexpected(at.string() + ": not a real folder");
    if (seen.st_uid != ::geteuid()) return std::unexpected(at.string() + ": not this user's folder");
    if ((seen.st_mode & 07777) != 0700 && ::chmod(at.c_str(), 0700) != 0) {
      return std::unexpected(errno_text(at, errno));
    }
  }
  return at;
}

std::optional<BrowserProfileLock> read_browser_profile_lock(const fs::path& profile) {
  const fs::path lock = profile / std::string(kBrowserLockFile);
  struct stat seen {};
  if (::lstat(lock.c_str(), &seen) != 0 || !S_ISLNK(seen.st_mode)) return std::nullopt;
  char target[PATH_MAX];
  const ssize_t length = ::readlink(lock.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return std::nullopt;
  const std::string_view text(target, static_cast<std::size_t>(length));
  const auto dash = text.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 >= text.size()) return std::nullopt;
  const std::string_view digits = text.substr(dash + 1);
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Linux's pids end at 2^22.
  if (error != std::errc{} || end != digits.data() + digits.size() || pid == 0 || pid > 4194304) return std::nullopt;
  return BrowserProfileLock{std::string(text.substr(0, dash)), static_cast<pid_t>(pid)};
}

std::string browser_lock_host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

void tidy_ended_browser_profile(const fs::path& profile, pid_t ended) {
  struct stat folder {};
  if (::lstat(profile.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return;
  const fs::path lock = profile / std::string(kBrowserLockFile);
  struct stat seen {};
  if (::lstat(lock.c_str(), &seen) == 0) {
    if (!S_ISLNK(seen.st_mode)) return;
    const auto held = read_browser_profile_lock(profile);
    if (!held || held->host != browser_lock_host_name()) return;
    if (held->pid != ended && may_be_running_browser(held->pid)) return;
  } else if (errno != ENOENT) {
    return;
  }
  for (const std::string_view name : kLockLinks) {
    const fs::path link = profile / std::string(name);
    struct stat entry {};
    if (::lstat(link.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) (void)::unlink(link.c_str());
  }
  const fs::path port = profile / std::string(kBrowserPortFile);
  struct stat entry {};
  if (::lstat(port.c_str(), &entry) == 0 && (S_ISREG(entry.st_mode) || S_ISLNK(entry.st_mode))) {
    (void)::unlink(port.c_str());
  }
}

}  // namespace zor::platform::host
