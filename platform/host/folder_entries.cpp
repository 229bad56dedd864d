#include "platform/host/folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zor::platform::host {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// The longest kernel path read back: far past any path the desktop's paths
// can hold (32,767 units).
constexpr std::size_t kLongestDescriptorPath = 1u << 17;

}  // namespace

std::expected<int, std::error_code> open_folder(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) {
    return std::unexpected(std::error_code(ENOENT, std::generic_category()));
  }
  const int folder = ::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // NOLINT(cppcoreguidelines-pro-type-vararg)
  if (folder < 0) return std::unexpected(last_error());
  return folder;
}

std::expected<std::string, std::error_code> descriptor_path(int descriptor) {
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  std::string target(4096, '\0');
  while (true) {
    const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(last_error());
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    if (target.size() >= kLongestDescriptorPath) return std::unexpected(std::error_code(ENAMETOOLONG, std::generic_category()));
    target.resize(target.size() * 2);
  }
}

std::expected<std::vector<FolderEntryStatus>, std::error_code> read_open_folder(int folder, bool follow_links) {
  DIR* listing = ::fdopendir(folder);
  if (listing == nullptr) {
    const std::error_code failure = last_error();
    ::close(folder);
    return std::unexpected(failure);
  }
  const int descriptor = ::dirfd(listing);
  std::vector<FolderEntryStatus> entries;
  std::error_code failure;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing);  // NOLINT(concurrency-mt-unsafe): one listing per call
    if (entry == nullptr) {
      if (errno != 0) failure = last_error();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntryStatus listed;
    if (::fstatat(descriptor, entry->d_name, &listed.own, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (follow_links && S_ISLNK(listed.own.st_mode)) {
      struct stat target {};
      if (::fstatat(descriptor, entry->d_name, &target, 0) == 0) listed.target = target;
    }
    listed.name = name;
    entries.push_back(std::move(listed));
  }
  ::closedir(listing);
  if (failure) return std::unexpected(failure);
  return entries;
}

std::optional<std::uint64_t> filetime_of(const struct timespec& time) {
  constexpr std::int64_t kTicksTo1970 = 116444736000000000;
  const std::int64_t seconds = time.tv_sec;
  if (seconds < -kTicksTo1970 / 10000000 || seconds > (INT64_MAX - kTicksTo1970) / 10000000 - 1) return std::nullopt;
  return static_cast<std::uint64_t>(kTicksTo1970 + seconds * 10000000 + time.tv_nsec / 100);
}

FindData find_data_of(std::u16string name, const struct stat& status) {
  FindData data;
  data.name = std::move(name);
  if (S_ISLNK(status.st_mode)) {
    data.attributes = file_attribute::archive | file_attribute::reparse_point;
    data.reparse_tag = reparse_tag::symlink;
  } else if (S_ISDIR(status.st_mode)) {
    data.attributes = file_attribute::directory;
  } else {
    data.attributes = file_attribute::archive;
    data.file_size = static_cast<std::uint64_t>(status.st_size);
  }
  data.last_write_time = filetime_of(status.st_mtim).value_or(0);
  return data;
}

}  // namespace zor::platform::host
