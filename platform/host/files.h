#pragma once

// The file facility over this host's own file system (POSIX, Linux), for
// what must meet real folders and links: the link walk's checks against the
// host's tools and its benchmark. Paths are the host's, absolute and
// separated by "/", passed as UTF-16 (converted to UTF-8 at the call; names
// that are not UTF-8 come back with U+FFFD and cannot be named again).
//
// How the host's answers map to the facility's:
//  - a symbolic link is a reparse point with the symlink tag (a name
//    surrogate), listed and opened as itself with the archive attribute;
//  - the final path is the kernel's path of the open descriptor (every link
//    resolved, as `realpath` answers);
//  - listings come in the host's order, "." and ".." included, each entry
//    looked at through the folder the listing holds open (its own size and
//    time; a link's size is 0);
//  - a file or folder (a link held as itself too) is a disk object, a FIFO
//    or a socket a pipe, a device a character device; only a file or a
//    folder is reopened for reading (anything else answers
//    invalid_function: an open or a read of it may wait for ever);
//  - errno values become system codes: ENOENT file_not_found, ENOTDIR
//    path_not_found, EACCES and EPERM access_denied, ELOOP
//    cant_resolve_filename, ENAMETOOLONG filename_exced_range, EINVAL
//    invalid_name, EBADF invalid_handle, EEXIST file_exists, ENOSPC and
//    EDQUOT disk_full, EISDIR access_denied; anything else gen_failure;
//  - a new file is created with mode 0644 and replaced with rename(2);
//  - a new folder is created with mode 0700 (mkdir(2), EEXIST answered as
//    already_exists); removing a folder is rmdir(2) (ENOTEMPTY and EEXIST
//    dir_not_empty), a symbolic link to a folder is unlinked as itself and
//    anything else that is not a folder answers directory;
//  - `create_file` opens with the access asked (read, write, both, or an
//    O_PATH descriptor for neither, and for every folder); this host has no
//    sharing modes, so the sharing asked is not kept here (a caller that
//    needs it keeps its own table, as the host-backed drives do);
//  - an object's identity is its device and inode numbers;
//  - `lock_file_exclusive` is flock(2) with LOCK_EX | LOCK_NB on the
//    handle's own open file description: another handle's lock, or this
//    handle's own second one, answers lock_violation; a handle without read
//    or write access answers access_denied;
//  - `move_without_replacing` is renameat2(2) with RENAME_NOREPLACE (a name
//    taken answers already_exists); on a file system without it, the name
//    is looked at first and then renamed.
// The thread's last error is not kept (the host has no such cell); every
// failure is answered as a value.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/files.h"

namespace zor::platform::host {

class HostFiles final : public Files {
 public:
  HostFiles();
  ~HostFiles() override;
  HostFiles(const HostFiles&) = delete;
  HostFiles& operator=(const HostFiles&) = delete;

  OsResult<FileHandle> open(std::u16string_view path, LinkHandling links) override;
  OsResult<AttributeTag> attribute_tag(FileHandle handle) override;
  OsResult<SizedText> final_path(FileHandle handle, std::size_t capacity) override;
  OsResult<void> close(FileHandle handle) override;
  OsResult<FileHandle> reopen_for_reading(FileHandle handle) override;
  OsResult<std::size_t> read(FileHandle handle, std::span<std::byte> buffer) override;
  OsResult<SizedText> current_directory(std::size_t capacity) override;
  OsResult<FindFirst> find_first(std::u16string_view folder) override;
  OsResult<FindData> find_next(FileHandle search) override;
  OsResult<void> find_close(FileHandle search) override;
  OsResult<std::uint64_t> last_write_time(FileHandle handle) override;
  OsResult<std::uint64_t> file_size(FileHandle handle) override;
  OsResult<FileType> file_type(FileHandle handle) override;
  OsResult<FileHandle> create_new_file(std::u16string_view path) override;
  OsResult<std::size_t> write(FileHandle handle, std::span<const std::byte> bytes) override;
  OsResult<void> flush(FileHandle handle) override;
  OsResult<void> move_replacing(std::u16string_view from, std::u16string_view to) override;
  OsResult<void> delete_file(std::u16string_view path) override;
  OsResult<void> create_directory(std::u16string_view path) override;
  OsResult<void> remove_directory(std::u16string_view path) override;
  OsResult<FileHandle> create_file(std::u16string_view path, const FileOpen& open) override;
  OsResult<FileIdentity> file_identity(FileHandle handle) override;
  OsResult<void> lock_file_exclusive(FileHandle handle) override;
  OsResult<void> move_without_replacing(std::u16string_view from, std::u16string_view to) override;

  // Descriptors and listings still open.
  std::size_t open_handles() const;

 private:
  struct Listing;

  FileHandle remember_descriptor(int fd);
  // -1 when the handle is no open descriptor.
  int descriptor(FileHandle handle) const;

  mutable std::mutex mutex_;
  std::uint64_t next_ = 0x100;
  std::unordered_map<std::uint64_t, int> descriptors_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Listing>> listings_;
  // Handles holding their exclusive lock.
  std::unordered_set<std::uint64_t> locked_;
};

}  // namespace zor::platform::host
