#include "platform/host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/host/folder_entries.h"
#include "platform/text.h"

namespace zor::platform::host {
namespace {

std::uint32_t code_of_errno(int error) {
  switch (error) {
    case ENOENT:
      return os_error::file_not_found;
    case ENOTDIR:
      return os_error::path_not_found;
    case EACCES:
    case EPERM:
      return os_error::access_denied;
    case ELOOP:
      return os_error::cant_resolve_filename;
    case ENAMETOOLONG:
      return os_error::filename_exced_range;
    case EINVAL:
      return os_error::invalid_name;
    case EBADF:
      return os_error::invalid_handle;
    case EEXIST:
      return os_error::file_exists;
    case ENOSPC:
    case EDQUOT:
      return os_error::disk_full;
    case EISDIR:
      return os_error::access_denied;
    default:
      return os_error::gen_failure;
  }
}

std::unexpected<OsError> fail_errno(int error) { return std::unexpected(OsError{code_of_errno(error)}); }
std::unexpected<OsError> fail_code(std::uint32_t code) { return std::unexpected(OsError{code}); }

AttributeTag attributes_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) {
    return {file_attribute::archive | file_attribute::reparse_point, reparse_tag::symlink};
  }
  if (S_ISDIR(mode)) {
    return {file_attribute::directory, 0};
  }
  return {file_attribute::archive, 0};
}

SizedText sized_text(std::u16string text, std::size_t capacity) {
  if (text.size() + 1 > capacity) {
    return SizedText{{}, text.size() + 1};
  }
  return SizedText{std::move(text), 0};
}

std::string descriptor_link(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

struct HostFiles::Listing {
  DIR* dir = nullptr;
  ~Listing() {
    if (dir != nullptr) ::closedir(dir);
  }
};

HostFiles::HostFiles() = default;

HostFiles::~HostFiles() {
  for (const auto& [handle, fd] : descriptors_) {
    ::close(fd);
  }
}

FileHandle HostFiles::remember_descriptor(int fd) {
  std::lock_guard lock(mutex_);
  const FileHandle handle{next_};
  next_ += 4;
  descriptors_.emplace(handle.value, fd);
  return handle;
}

int HostFiles::descriptor(FileHandle handle) const {
  std::lock_guard lock(mutex_);
  auto it = descriptors_.find(handle.value);
  return it == descriptors_.end() ? -1 : it->second;
}

std::size_t HostFiles::open_handles() const {
  std::lock_guard lock(mutex_);
  return descriptors_.size() + listings_.size();
}

OsResult<FileHandle> HostFiles::open(std::u16string_view path, LinkHandling links) {
  if (path.empty()) return fail_code(os_error::path_not_found);
  if (path.find(u'\0') != std::u16string_view::npos) return fail_code(os_error::invalid_name);
  const std::string text = utf16_to_utf8(path);
  int flags = O_PATH | O_CLOEXEC;
  if (links == LinkHandling::open_reparse_point) flags |= O_NOFOLLOW;
  const int fd = ::open(text.c_str(), flags);
  if (fd < 0) return fail_errno(errno);
  return remember_descriptor(fd);
}

OsResult<AttributeTag> HostFiles::attribute_tag(FileHandle handle) {
  const int fd = descriptor(handle);
  if (fd < 0) return fail_code(os_error::invalid_handle);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail_errno(errno);
  return attributes_of_mode(status.st_mode);
}

OsResult<SizedText> HostFiles::final_path(FileHandle handle, std::size_t capacity) {
  const int fd = descriptor(handle);
  if (fd < 0) return fail_code(os_error::invalid_handle);
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink(descriptor_link(fd).c_str(), buffer.data(), buffer.size());
  if (n < 0) return fail_errno(errno);
  if (static_cast<std::size_t>(n) >= buffer.size()) return fail_code(os_error::filename_exced_range);
  const std::string_view target(buffer.data(), static_cast<std::size_t>(n));
  // A descriptor whose entry was removed reads " (deleted)" at the end.
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_nlink == 0 && !S_ISDIR(status.st_mode)) {
    return fail_code(os_error::file_not_found);
  }
  return sized_text(utf8_to_utf16(target), capacity);
}

OsResult<void> HostFiles::close(FileHandle handle) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    auto it = descriptors_.find(handle.value);
    if (it == descriptors_.end()) return fail_code(os_error::invalid_handle);
    fd = it->second;
    descriptors_.erase(it);
    locked_.erase(handle.value);
  }
  ::close(fd);
  return {};
}

OsResult<FileHandle> HostFiles::reopen_for_reading(FileHandle handle) {
  const int fd = descriptor(handle);
  if (fd < 0) return fail_code(os_error::invalid_handle);
  // Decided on the object the handle holds (the descriptor's own link
  // reopens that very object): a FIFO, a socket or a device is never opened
  // for reading, where an open or a read may wait for a writer for ever.
  struct stat held {};
  if (::fstat(fd, &held) != 0) return fail_errno(errno);
  if (!S_ISREG(held.st_mode) && !S_ISDIR(held.st_mode)) return fail_code(os_error::invalid_function);
  const int reading = ::open(descriptor_link(fd).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reading < 0) return fail_errno(errno);
  struct stat opened {};
  if (::fstat(reading, &opened) != 0 || opened.st_dev != held.st_dev || opened.st_ino != held.st_ino) {
    ::close(reading);
    return fail_code(os_error::file_not_found);
  }
  // A file's reads do not wait: its descriptor reads as any other.
  (void)::fcntl(reading, F_SETFL, ::fcntl(reading, F_GETFL) & ~O_NONBLOCK);
  return remember_descriptor(reading);
}

OsResult<std::size_t> HostFiles::read(FileHandle handle, std::span<std::byte> buffer) {
  const int fd = descriptor(handle);
  if (fd < 0) return fail_code(os_error::invalid_handle);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EISDIR) return fail_code(os_error::invalid_function);
    if (errno == EBADF) return fail_code(os_error::access_denied);  // opened without read access
    return fail_errno(errno);
  }
}

OsResult<SizedText> HostFiles::current_directory(std::size_t capacity) {
  std::vector<char> buffer(PATH_MAX + 1);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return fail_errno(errno);
  return sized_text(utf8_to_utf16(buffer.data()), capacity);
}

OsResult<FindFirst> HostFiles::find_first(std::u16string_view folder) {
  if (folder.empty()) return fail_code(os_error::path_not_found);
  if (folder.find(u'\0') != std::u16string_view::npos) return fail_code(os_error::invalid_name);
  auto listing = std::make_shared<Listing>();
  listing->dir = ::opendir(utf16_to_utf8(folder).c_str());
  if (listing->dir == nullptr) {
    return fail_errno(errno);
  }
  FileHandle search;
  {
    std::lock_guard lock(mutex_);
    search = FileHandle{next_};
    next_ += 4;
    listings_.emplace(search.value, listing);
  }
  auto first = find_next(search);
  if (!first) {
    std::lock_guard lock(mutex_);
    listings_.erase(search.value);
    // An empty listing cannot happen on this host ("." and ".." always
    // come); a failure is the listing's own.
    return std::unexpected(first.error().code == os_error::no_more_files ? OsError{os_error::file_not_found}
                                                                         : first.error());
  }
  return FindFirst{search, std::move(*first)};
}

OsResult<FindData> HostFiles::find_next(FileHandle search) {
  std::shared_ptr<Listing> listing;
  {
    std::lock_guard lock(mutex_);
    auto it = listings_.find(search.value);
    if (it == listings_.end()) return fail_code(os_error::invalid_handle);
    listing = it->second;
  }
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing->dir);
    if (entry == nullptr) {
      if (errno != 0) return fail_errno(errno);
      return fail_code(os_error::no_more_files);
    }
    // Looked at through the folder the listing holds open; an entry removed
    // since the folder was read is gone.
    struct stat status {};
    if (::fstatat(::dirfd(listing->dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return fail_errno(errno);
    }
    return find_data_of(utf8_to_utf16(entry->d_name), status);
  }
}

OsResult<void> HostFiles::find_close(FileHandle search) {
  std::shared_ptr<Listing> listing;
  {
    std::lock_guard lock(mutex_);
    auto it = listings_.find(search.value);
    if (it == listings_.end()) return fail_code(os_error::invalid_handle);
    listing = std::move(it->second);
    listings_.erase(it);
  }
  return {};
}

OsResult<std::uint64_t> HostFiles::last_write_time(FileHandle handle) {
  const int fd = descriptor(handle);
  if (fd < 0) return fail_code(os_error::invalid_handle);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail_errno(errno);
  // 100 ns ticks from 1601; an instant the count cannot hold fails.
  const auto ticks = filetime_of(status.st_mtim);
  if (!ticks) return fail_code(os_error::invalid_parameter);
  return *ticks;
}

OsResult<std::uint64_t> HostFiles::file_size(FileHandle handle) {
  const int fd = descriptor(handle);
  if (fd < 0) return fail_code(os_error::invalid_handle);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail_errno(errno);
  if (S_ISDIR(status.st_mode)) return std::uint64_t{0};
  return static_cast<std::uint64_t>(status.st_size);
}

OsResult<FileType> HostFiles::file_type(FileHandle handle) {
  const int fd = descriptor(handle);
  if (fd < 0) return fail_code(os_error::invalid_handle);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail_errno(errno);
  if (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) return FileType::disk;
  if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) return FileType::pipe;
  return FileType::character;
}

OsResult<FileHandle> HostFiles::create_new_file(std::u16string_view path) {
  if (path.empty()) return fail_code(os_error::path_not_found);
  if (path.find(u'\0') != std::u16string_view::npos) return fail_code(os_error::invalid_name);
  const std::string text = utf16_to_utf8(path);
  const int fd = ::open(text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return fail_errno(errno);
  return remember_descriptor(fd);
}

OsResult<std::size_t> HostFiles::write(FileHandle handle, std::span<const std::byte> bytes) {
  const int fd = descriptor(handle);
  if (fd < 0) return fail_code(os_error::invalid_handle);
  for (;;) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EBADF) return fail_code(os_error::access_denied);  // opened without write access
    return fail_errno(errno);
  }
}

OsResult<void> HostFiles::flush(FileHandle handle) {
  const int fd = descriptor(handle);
  if (fd < 0) return fail_code(os_error::invalid_handle);
  if (::fsync(fd) != 0) {
    if (errno == EBADF) return fail_code(os_error::access_denied);
    return fail_errno(errno);
  }
  return {};
}

OsResult<void> HostFiles::move_replacing(std::u16string_view from, std::u16string_view to) {
  if (from.empty() || to.empty()) return fail_code(os_error::path_not_found);
  if (from.find(u'\0') != std::u16string_view::npos || to.find(u'\0') != std::u16string_view::npos) {
    return fail_code(os_error::invalid_name);
  }
  if (::rename(utf16_to_utf8(from).c_str(), utf16_to_utf8(to).c_str()) != 0) return fail_errno(errno);
  return {};
}

OsResult<void> HostFiles::delete_file(std::u16string_view path) {
  if (path.empty()) return fail_code(os_error::path_not_found);
  if (path.find(u'\0') != std::u16string_view::npos) return fail_code(os_error::invalid_name);
  if (::unlink(utf16_to_utf8(path).c_str()) != 0) return fail_errno(errno);
  return {};
}

OsResult<void> HostFiles::create_directory(std::u16string_view path) {
  if (path.empty()) return fail_code(os_error::path_not_found);
  if (path.find(u'\0') != std::u16string_view::npos) return fail_code(os_error::invalid_name);
  if (::mkdir(utf16_to_utf8(path).c_str(), 0700) != 0) {
    return errno == EEXIST ? fail_code(os_error::already_exists) : fail_errno(errno);
  }
  return {};
}

OsResult<void> HostFiles::remove_directory(std::u16string_view path) {
  if (path.empty()) return fail_code(os_error::path_not_found);
  if (path.find(u'\0') != std::u16string_view::npos) return fail_code(os_error::invalid_name);
  const std::string text = utf16_to_utf8(path);
  struct stat seen {};
  if (::lstat(text.c_str(), &seen) != 0) return fail_errno(errno);
  if (S_ISLNK(seen.st_mode)) {
    // A link to a folder goes as itself; one to anything else is no folder.
    struct stat target {};
    if (::stat(text.c_str(), &target) != 0 || !S_ISDIR(target.st_mode)) return fail_code(os_error::directory);
    if (::unlink(text.c_str()) != 0) return fail_errno(errno);
    return {};
  }
  if (!S_ISDIR(seen.st_mode)) return fail_code(os_error::directory);
  if (::rmdir(text.c_str()) != 0) {
    return errno == ENOTEMPTY || errno == EEXIST ? fail_code(os_error::dir_not_empty) : fail_errno(errno);
  }
  return {};
}

OsResult<FileHandle> HostFiles::create_file(std::u16string_view path, const FileOpen& open) {
  if (path.empty()) return fail_code(os_error::path_not_found);
  if (path.find(u'\0') != std::u16string_view::npos) return fail_code(os_error::invalid_name);
  const bool create = open.creation_disposition == file_access::create_new;
  if (!create && open.creation_disposition != file_access::open_existing) return fail_code(os_error::invalid_parameter);
  constexpr std::uint32_t kReads = file_access::read_data | file_access::generic_read;
  constexpr std::uint32_t kWrites = file_access::write_data | file_access::generic_write | 0x4u;  // FILE_APPEND_DATA
  const bool reads = (open.desired_access & kReads) != 0;
  const bool writes = (open.desired_access & kWrites) != 0;
  const int data = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  const std::string text = utf16_to_utf8(path);
  if (create) {
    // A new file: never through a link, whatever the last name is.
    const int fd = ::open(text.c_str(), data | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return fail_errno(errno);
    return remember_descriptor(fd);
  }
  const bool own_link = (open.flags_and_attributes & file_access::open_reparse_point) != 0;
  struct stat status {};
  const int looked = own_link ? ::lstat(text.c_str(), &status) : ::stat(text.c_str(), &status);
  if (looked != 0) return fail_errno(errno);
  if (S_ISDIR(status.st_mode) && (open.flags_and_attributes & file_access::backup_semantics) == 0) {
    return fail_code(os_error::access_denied);
  }
  // Folders, links opened as themselves and opens without data access get
  // a descriptor that reaches the object only.
  const bool path_only = S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode) || (!reads && !writes);
  int flags = O_CLOEXEC | (own_link ? O_NOFOLLOW : 0);
  flags |= path_only ? O_PATH : data;
  const int fd = ::open(text.c_str(), flags);
  if (fd < 0) return fail_errno(errno);
  return remember_descriptor(fd);
}

OsResult<FileIdentity> HostFiles::file_identity(FileHandle handle) {
  const int fd = descriptor(handle);
  if (fd < 0) return fail_code(os_error::invalid_handle);
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail_errno(errno);
  if (status.st_nlink == 0 && !S_ISDIR(status.st_mode)) return fail_code(os_error::file_not_found);
  const auto inode = static_cast<std::uint64_t>(status.st_ino);
  return FileIdentity{static_cast<std::uint32_t>(status.st_dev ^ (static_cast<std::uint64_t>(status.st_dev) >> 32)),
                      static_cast<std::uint32_t>(inode >> 32), static_cast<std::uint32_t>(inode)};
}

OsResult<void> HostFiles::lock_file_exclusive(FileHandle handle) {
  int fd = -1;
  {
    std::lock_guard lock(mutex_);
    auto it = descriptors_.find(handle.value);
    if (it == descriptors_.end()) return fail_code(os_error::invalid_handle);
    if (locked_.contains(handle.value)) return fail_code(os_error::lock_violation);
    fd = it->second;
  }
  const int access = ::fcntl(fd, F_GETFL);
  if (access < 0) return fail_errno(errno);
  if ((access & O_PATH) != 0) return fail_code(os_error::access_denied);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return fail_code(os_error::lock_violation);
    return fail_errno(errno);
  }
  std::lock_guard lock(mutex_);
  locked_.insert(handle.value);
  return {};
}

OsResult<void> HostFiles::move_without_replacing(std::u16string_view from, std::u16string_view to) {
  if (from.empty() || to.empty()) return fail_code(os_error::path_not_found);
  if (from.find(u'\0') != std::u16string_view::npos || to.find(u'\0') != std::u16string_view::npos) {
    return fail_code(os_error::invalid_name);
  }
  const std::string source = utf16_to_utf8(from);
  const std::string destination = utf16_to_utf8(to);
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return fail_code(os_error::already_exists);
  if (errno != EINVAL) return fail_errno(errno);
  // A file system that cannot refuse a taken name by itself.
  struct stat status {};
  if (::lstat(destination.c_str(), &status) == 0) return fail_code(os_error::already_exists);
  if (::rename(source.c_str(), destination.c_str()) != 0) return fail_errno(errno);
  return {};
}

}  // namespace zor::platform::host
