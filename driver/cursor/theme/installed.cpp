#include "driver/cursor/theme/installed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "driver/cursor/theme/theme.h"

namespace zor::driver::cursor {
namespace {

std::unexpected<CursorThemeError> installed_error(std::string message, std::optional<std::string> cause = {}) {
  return std::unexpected(CursorThemeError{std::move(message), std::move(cause)});
}

std::string installed_system_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

bool installed_absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

struct InstalledCache {
  std::mutex mutex;
  std::map<std::string, SharedCursorTheme, std::less<>> themes;
};

InstalledCache& installed_cache() {
  static auto* cache = new InstalledCache();
  return *cache;
}

struct InstalledFd {
  int fd = -1;
  ~InstalledFd() {
    if (fd >= 0) ::close(fd);
  }
};

// The file's bytes. Opened without following a link in its place and
// without blocking, its kind and size taken from the open descriptor, so
// nothing swapped in between a check and the read gets through.
std::expected<std::string, CursorThemeError> installed_read(const std::string& path) {
  InstalledFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) {
    const int error = errno;
    if (error == ELOOP) return installed_error("installed cursor theme is not a regular file");
    return installed_error("locate installed cursor theme", installed_system_text(error));
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) {
    return installed_error("locate installed cursor theme", installed_system_text(errno));
  }
  if (!S_ISREG(info.st_mode)) return installed_error("installed cursor theme is not a regular file");
  if (static_cast<std::uint64_t>(info.st_size) > kCursorThemeMaxArtifactBytes) {
    return installed_error("installed cursor theme exceeds the size limit");
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() > kCursorThemeMaxArtifactBytes) {
        // The file grew past the limit while it was read.
        return installed_error("installed cursor theme exceeds the size limit");
      }
      bytes.resize(std::min(bytes.size() * 2, kCursorThemeMaxArtifactBytes + 1));
    }
    const ssize_t n = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return installed_error("read installed cursor theme", installed_system_text(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::expected<std::string, CursorThemeError> installed_cursor_theme_folder(const core::home::Environment& environment,
                                                                           const core::home::PathRules& rules) {
  if (auto folder = environment.get(kCursorThemeDirVariable)) {
    if (!installed_absolute(*folder)) return installed_error("ZOR_DRIVER_CURSOR_THEME_DIR must be absolute");
    return *folder;
  }
  std::string base;
  if (auto local = environment.get("LOCALAPPDATA"); local && installed_absolute(*local)) {
    base = *local;
  } else if (installed_absolute(rules.local_data_fallback)) {
    base = rules.local_data_fallback;
  } else {
    return installed_error("LOCALAPPDATA is unavailable");
  }
  using core::home::join_path;
  return join_path(join_path(base, "Zor Driver", core::home::PathStyle::posix), "cursor-themes",
                   core::home::PathStyle::posix);
}

std::expected<SharedCursorTheme, CursorThemeError> load_installed_cursor_theme(
    std::string_view id, const core::home::Environment& environment, const core::home::PathRules& rules) {
  if (id == kBuiltInCursorThemeId) return embedded_default_cursor_theme();
  InstalledCache& cache = installed_cache();
  {
    std::lock_guard lock(cache.mutex);
    if (auto found = cache.themes.find(id); found != cache.themes.end()) return found->second;
  }
  if (!is_valid_cursor_theme_id(id)) return installed_error("invalid cursor theme id");
  auto folder = installed_cursor_theme_folder(environment, rules);
  if (!folder) return std::unexpected(std::move(folder.error()));
  const std::string path =
      core::home::join_path(*folder, std::string(id) + std::string(kCursorThemeFileSuffix), core::home::PathStyle::posix);
  auto bytes = installed_read(path);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto theme = decode_cursor_theme_artifact(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!theme) return std::unexpected(std::move(theme.error()));
  if (theme->id != id) return installed_error("installed cursor theme id does not match its filename");
  auto shared = std::make_shared<const CursorTheme>(std::move(*theme));
  {
    std::lock_guard lock(cache.mutex);
    cache.themes.insert_or_assign(std::string(id), shared);
  }
  return shared;
}

std::expected<SharedCursorTheme, CursorThemeError> load_installed_cursor_theme(std::string_view id) {
  const core::home::Environment& environment = core::home::process_environment();
  return load_installed_cursor_theme(id, environment,
                                     core::home::host_path_rules(environment, core::home::current_host_account()));
}

}  // namespace zor::driver::cursor
