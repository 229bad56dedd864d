#pragma once

// The desktop's file system, as far as tools observe it: opening a file or
// folder without access rights, reading its attributes and reparse tag and
// the path the system reports for it, closing the handle, the process's
// current folder, and reading a file's contents through a handle reopened
// for reading, and listing a folder's entries (names, attributes, reparse
// tags, sizes and last-write times), an entry's last-write time and the
// kind of object a handle opened; creating, writing, moving and
// deleting files, creating and removing folders, and `write_file_replacing`, which puts a whole new file in
// place atomically, and a file's size. Path text follows the rules of platform/path.h.
//
// Every operation may be called from any thread; each answers from one
// consistent state of the file system, which can change between two calls
// (a link read in one call may point elsewhere in the next).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// Attribute bits of FILE_ATTRIBUTE_TAG_INFO.
namespace file_attribute {
inline constexpr std::uint32_t directory = 0x10u;
inline constexpr std::uint32_t archive = 0x20u;
inline constexpr std::uint32_t reparse_point = 0x400u;
}  // namespace file_attribute

// Reparse tags.
namespace reparse_tag {
inline constexpr std::uint32_t mount_point = 0xA0000003u;  // a directory junction
inline constexpr std::uint32_t symlink = 0xA000000Cu;      // a file or directory symbolic link
inline constexpr std::uint32_t app_exec_link = 0x8000001Bu;
// Set in the tags of entries that stand for another name (links and
// junctions).
inline constexpr std::uint32_t name_surrogate_bit = 0x20000000u;
}  // namespace reparse_tag

constexpr bool is_name_surrogate(std::uint32_t tag) { return (tag & reparse_tag::name_surrogate_bit) != 0; }

// CreateFileW's access rights, sharing, dispositions and flags, as
// `create_file` takes them.
namespace file_access {
inline constexpr std::uint32_t read_data = 0x0001;        // FILE_READ_DATA
inline constexpr std::uint32_t write_data = 0x0002;       // FILE_WRITE_DATA
inline constexpr std::uint32_t delete_access = 0x10000;   // DELETE
inline constexpr std::uint32_t read_control = 0x20000;    // READ_CONTROL
inline constexpr std::uint32_t write_dac = 0x40000;       // WRITE_DAC
inline constexpr std::uint32_t generic_write = 0x40000000;
inline constexpr std::uint32_t generic_read = 0x80000000;
inline constexpr std::uint32_t share_read = 1;
inline constexpr std::uint32_t share_write = 2;
inline constexpr std::uint32_t share_delete = 4;
inline constexpr std::uint32_t create_new = 1;
inline constexpr std::uint32_t open_existing = 3;
inline constexpr std::uint32_t backup_semantics = 0x02000000;    // FILE_FLAG_BACKUP_SEMANTICS
inline constexpr std::uint32_t open_reparse_point = 0x00200000;  // FILE_FLAG_OPEN_REPARSE_POINT
}  // namespace file_access

// CreateFileW's arguments (no security attributes, no template).
struct FileOpen {
  std::uint32_t desired_access = 0;
  std::uint32_t share_mode = 0;
  std::uint32_t creation_disposition = file_access::open_existing;
  std::uint32_t flags_and_attributes = 0;
};

// BY_HANDLE_FILE_INFORMATION's identity of an object: its volume's serial
// number and its file index; hard links of one file share it.
struct FileIdentity {
  std::uint32_t volume_serial = 0;
  std::uint32_t index_high = 0;
  std::uint32_t index_low = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What `open` does with a link (or another reparse point) that the path's
// last name names. Links on the way to it are always followed.
enum class LinkHandling {
  follow,              // open what the link points to
  open_reparse_point,  // open the link itself (FILE_FLAG_OPEN_REPARSE_POINT)
};

// FILE_ATTRIBUTE_TAG_INFO.
struct AttributeTag {
  std::uint32_t attributes = 0;
  std::uint32_t reparse_tag = 0;  // 0 unless the reparse-point attribute is set

  friend constexpr bool operator==(const AttributeTag&, const AttributeTag&) = default;
};

// The answer of a call that writes text into a buffer of a given capacity
// and, when the text and its terminator do not fit, answers the capacity it
// needs instead of failing.
struct SizedText {
  std::u16string text;       // the text, when it fit
  std::size_t required = 0;  // 0 when it fit; else the capacity needed, terminator included (no text)

  bool fits() const { return required == 0; }
  friend bool operator==(const SizedText&, const SizedText&) = default;
};

// The parts of WIN32_FIND_DATAW a listing reports for one entry: the
// entry's own (a link's, never its target's).
struct FindData {
  std::uint32_t attributes = 0;   // dwFileAttributes
  std::uint32_t reparse_tag = 0;  // dwReserved0: the tag when the reparse-point attribute is set, else 0
  std::u16string name;            // cFileName
  std::uint64_t last_write_time = 0;  // ftLastWriteTime: 100 ns ticks since 1601-01-01 UTC
  std::uint64_t file_size = 0;        // nFileSizeHigh and nFileSizeLow: 0 for a folder or a link

  friend bool operator==(const FindData&, const FindData&) = default;
};

// GetFileType's answer: what kind of object a handle opened.
enum class FileType : std::uint32_t {
  unknown = 0,    // FILE_TYPE_UNKNOWN
  disk = 1,       // FILE_TYPE_DISK: a file or a folder of a volume
  character = 2,  // FILE_TYPE_CHAR: a character device (a console, a printer port)
  pipe = 3,       // FILE_TYPE_PIPE: a pipe or a socket
};

// A listing that has begun: its search handle and the first entry.
struct FindFirst {
  FileHandle search;
  FindData first;
};

class Files {
 public:
  virtual ~Files() = default;

  // CreateFileW with no access rights, all sharing (read, write, delete),
  // OPEN_EXISTING and FILE_FLAG_BACKUP_SEMANTICS (so folders open too), and
  // FILE_FLAG_OPEN_REPARSE_POINT for LinkHandling::open_reparse_point. A
  // path that is not verbatim is first made full (`full_path_name` of
  // platform/path.h, against the current folder); a verbatim path is taken
  // as written. Every link on the way is followed (a relative target from
  // the link's folder), the last one too unless `links` says otherwise.
  // Fails with:
  //  - file_not_found: the last name does not exist;
  //  - path_not_found: a folder on the way does not exist, a name follows a
  //    regular file, the drive does not exist, or the path is empty;
  //  - not_ready: the drive holds no medium;
  //  - bad_netpath: no such server; bad_net_name: no such share on it;
  //  - invalid_name: a name holding a control unit or one of < > : " / | ? *,
  //    longer than 255 units, or empty, "." or ".." in a verbatim path; a
  //    path holding a NUL (the call would see the text cut there, so a
  //    backend refuses it without calling); a trailing separator after
  //    something that is not a folder;
  //  - filename_exced_range: longer than 32767 units, also once a link's
  //    target has replaced its name;
  //  - access_denied, sharing_violation: the entry refuses to be opened;
  //  - cant_access_file: a reparse point the system cannot follow (one
  //    without the name-surrogate bit, such as an app execution alias) has
  //    to be followed;
  //  - cant_resolve_filename: more than 63 links followed in one open (a
  //    loop ends so);
  //  - invalid_function: the path names a volume or device itself
  //    ("\\?\C:", "\\.\C:"), which tools never open.
  virtual OsResult<FileHandle> open(std::u16string_view path, LinkHandling links) = 0;

  // GetFileInformationByHandleEx with FileAttributeTagInfo: the attributes of
  // the entry the handle opened and its reparse tag. A handle that is not
  // open fails with invalid_handle.
  virtual OsResult<AttributeTag> attribute_tag(FileHandle handle) = 0;

  // GetFinalPathNameByHandleW with FILE_NAME_NORMALIZED | VOLUME_NAME_DOS and
  // a buffer of `capacity` UTF-16 units: the verbatim path of the entry, with
  // every link resolved and every name in its stored case
  // ("\\?\C:\Users\Ana", "\\?\UNC\server\share\dir", "\\?\C:\" for a root).
  // When the path and its terminator do not fit, the call answers the
  // capacity it needs and no text, as the system does. A handle that is not
  // open fails with invalid_handle; an entry removed since it was opened with
  // file_not_found; a drive that lost its medium with not_ready.
  virtual OsResult<SizedText> final_path(FileHandle handle, std::size_t capacity) = 0;

  // CloseHandle. A handle that is not open fails with invalid_handle.
  virtual OsResult<void> close(FileHandle handle) = 0;

  // ReOpenFile(handle, GENERIC_READ, all sharing, 0): a new handle to the
  // very entry `handle` opened (whatever its path names now), with read
  // access, reading from the start. Fails with invalid_handle for a handle
  // that is not open, file_not_found for an entry removed since, and the
  // entry's own code when it refuses to be opened.
  virtual OsResult<FileHandle> reopen_for_reading(FileHandle handle) = 0;

  // ReadFile into `buffer`: up to its size in bytes from the handle's
  // position, which moves on by what was read; 0 at the end of the file.
  // Fails with invalid_handle for a handle that is not open, access_denied
  // for one opened without read access, invalid_function for a folder, and
  // file_not_found for an entry removed since.
  virtual OsResult<std::size_t> read(FileHandle handle, std::span<std::byte> buffer) = 0;

  // GetCurrentDirectoryW with a buffer of `capacity` UTF-16 units: the
  // process's current folder as it was set (full, without a trailing
  // separator unless it is a root), or, when it and its terminator do not
  // fit, the capacity it needs and no text.
  virtual OsResult<SizedText> current_directory(std::size_t capacity) = 0;

  // FindFirstFileExW on `folder` followed by "\*" (FindExInfoBasic,
  // FindExSearchNameMatch): the search handle and the folder's first entry.
  // A folder other than a root lists "." and ".." first; the other entries
  // follow in the volume's order (upper-cased names ascending). Links are
  // listed as the links themselves (their own attributes, tag, size and
  // time), never followed; links on the way to the folder, and the folder
  // itself when it is a link, are followed. The entries are those present when the listing
  // began. Fails as `open` does for the folder, with path_not_found for a
  // path that names a file, and with the folder's own code when it refuses
  // to be opened (access_denied for a folder that may not be listed).
  virtual OsResult<FindFirst> find_first(std::u16string_view folder) = 0;

  // FindNextFileW: the listing's next entry; fails with no_more_files after
  // the last one, and with invalid_handle for a handle that is no open
  // listing. A listing may also fail part-way with another code.
  virtual OsResult<FindData> find_next(FileHandle search) = 0;

  // FindClose. A handle that is no open listing fails with invalid_handle.
  virtual OsResult<void> find_close(FileHandle search) = 0;

  // GetFileInformationByHandle, its ftLastWriteTime: when the entry the
  // handle opened was last written, in 100 ns ticks since 1601-01-01 UTC.
  // Fails with invalid_handle for a handle that is not open, file_not_found
  // for an entry removed since.
  virtual OsResult<std::uint64_t> last_write_time(FileHandle handle) = 0;

  // GetFileSizeEx: the size in bytes of the file the handle opened (0 for
  // a folder). Fails with invalid_handle for a handle that is not open,
  // file_not_found for an entry removed since.
  virtual OsResult<std::uint64_t> file_size(FileHandle handle) = 0;

  // GetFileType: the kind of object the handle opened, decided on the
  // object itself (a reader that must not wait on a pipe or a device asks
  // before it reads). Fails with invalid_handle for a handle that is not
  // open. This default answers call_not_implemented.
  virtual OsResult<FileType> file_type(FileHandle handle);

  // CreateFileW with GENERIC_WRITE, no sharing, CREATE_NEW and
  // FILE_ATTRIBUTE_NORMAL: a new, empty file, open for writing from its
  // start. The folder is found as `open` finds a path's folders (links
  // followed, the same failures). Fails with file_exists when the name is
  // taken (by anything, a link included), invalid_name for a name that is
  // not a valid file name or a trailing separator, and the folder's own
  // code when it refuses to be opened (access_denied for a folder that may
  // not be written into). While the handle is open, no other open, move or
  // delete of the file succeeds (sharing_violation).
  virtual OsResult<FileHandle> create_new_file(std::u16string_view path) = 0;

  // WriteFile: `bytes` at the handle's position, which moves on; answers
  // how many were written. Fails with invalid_handle for a handle that is
  // not open, access_denied for one opened without write access, and the
  // volume's code (disk_full) when it cannot take them.
  virtual OsResult<std::size_t> write(FileHandle handle, std::span<const std::byte> bytes) = 0;

  // FlushFileBuffers: what was written reaches the volume. Fails with
  // invalid_handle and access_denied as `write` does.
  virtual OsResult<void> flush(FileHandle handle) = 0;

  // MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH:
  // renames the entry `from` names (a link as itself) to `to` on the same
  // volume, replacing a file or link already there. Fails with
  // file_not_found or path_not_found for a source or destination folder
  // that does not exist, access_denied when `to` names a folder, an entry's
  // own code when the destination (or its folder) refuses to be opened, and
  // sharing_violation when the source is open without sharing.
  virtual OsResult<void> move_replacing(std::u16string_view from, std::u16string_view to) = 0;

  // DeleteFileW: removes the file (or link, as itself) `path` names. Fails
  // with file_not_found and path_not_found as `open` does, access_denied
  // for a folder, the entry's own code when it refuses to be opened, and
  // sharing_violation while it is open without sharing.
  virtual OsResult<void> delete_file(std::u16string_view path) = 0;

  // CreateDirectoryW with no security attributes: one new, empty folder
  // (its parent must exist; links on the way are followed). Fails with
  // already_exists when the name is taken (by anything, a link included),
  // path_not_found for a missing folder on the way, invalid_name as `open`
  // does, and the parent's own code when it refuses to be written into.
  // This default is a volume that makes no folders (call_not_implemented).
  virtual OsResult<void> create_directory(std::u16string_view path);

  // RemoveDirectoryW: removes the empty folder `path` names, or a folder
  // link or junction as itself (never what it points to). Fails with
  // dir_not_empty for a folder that holds entries, directory for a file
  // (or a link to one), file_not_found and path_not_found as `open` does,
  // sharing_violation while a handle that does not share delete access is
  // open on it or inside it, and the entry's own code when it refuses to be
  // removed. This default answers call_not_implemented.
  virtual OsResult<void> remove_directory(std::u16string_view path);

  // CreateFileW with the given access, sharing, disposition (OPEN_EXISTING
  // or CREATE_NEW) and flags (FILE_FLAG_BACKUP_SEMANTICS opens folders,
  // FILE_FLAG_OPEN_REPARSE_POINT the last name's link itself). A handle
  // that does not share delete access makes DeleteFileW, MoveFileExW and
  // the removal of the entry fail with sharing_violation until it closes;
  // an open whose access or sharing conflicts with a handle open on the
  // entry fails with sharing_violation. Otherwise fails as `open` (and, for
  // CREATE_NEW, `create_new_file`) does; a folder without backup semantics
  // fails with access_denied. This default is a volume without it
  // (call_not_implemented).
  virtual OsResult<FileHandle> create_file(std::u16string_view path, const FileOpen& open);

  // GetFileInformationByHandle: the object's identity. Fails with
  // invalid_handle for a handle that is not open, file_not_found for an
  // entry removed since. This default answers call_not_implemented.
  virtual OsResult<FileIdentity> file_identity(FileHandle handle);

  // LockFileEx(LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY) over the
  // whole file: never waits; a lock another handle holds fails with
  // lock_violation (33). The lock goes when the handle closes. This default
  // answers call_not_implemented.
  virtual OsResult<void> lock_file_exclusive(FileHandle handle);

  // MoveFileExW with MOVEFILE_WRITE_THROUGH only: as `move_replacing`, but
  // a destination that exists fails with already_exists (183). This
  // default answers call_not_implemented.
  virtual OsResult<void> move_without_replacing(std::u16string_view from, std::u16string_view to);

  // The path of this host that `path` (absolute, on the volume) names, for
  // a program of this host to open: only paths on a drive backed by a host
  // folder have one. This default is a volume without such drives (none).
  virtual std::optional<std::string> host_path_of(std::u16string_view path);

  // The volume's path (drive form, "C:\Users\Ana\Documents") of a folder
  // or file of this host that a host-backed folder of the volume holds, so
  // that what the desktop says of it names it as the desktop does; none for
  // any other host path. This default is a volume without host-backed
  // folders (none).
  virtual std::optional<std::u16string> volume_path_of_host(std::string_view host_path);

  // Makes drive `letter` a drive backed by the host folder `host_folder`
  // (absolute, an existing folder). Fails with already_exists when the
  // letter is taken. This default answers call_not_implemented.
  virtual OsResult<void> attach_host_folder(char16_t letter, std::string_view host_folder);
};

// Replaces the file at `path` with `bytes` as a whole, the way persisted
// files are written: a new file with a free sibling name (".zor-", sixteen
// hexadecimal digits, ".tmp", in the same folder), written, flushed and
// closed, then moved over `path`. A reader sees the old file or the new
// one. On failure the sibling is deleted and the first failing call's code
// is answered: invalid_name when `path` ends in a separator or has no file
// name, file_exists when 16 sibling names in a row were taken, else the
// code of create_new_file, write, flush, close or move_replacing.
OsResult<void> write_file_replacing(Files& files, std::u16string_view path, std::span<const std::byte> bytes);

// Owns an open file handle and closes it when it goes (a failed close is
// dropped, as there is nothing left to do about it).
class UniqueFileHandle {
 public:
  UniqueFileHandle() = default;
  UniqueFileHandle(Files& files, FileHandle handle) : files_(&files), handle_(handle) {}
  UniqueFileHandle(UniqueFileHandle&& other) noexcept
      : files_(other.files_), handle_(std::exchange(other.handle_, FileHandle{})) {}
  UniqueFileHandle& operator=(UniqueFileHandle&& other) noexcept {
    if (this != &other) {
      reset();
      files_ = other.files_;
      handle_ = std::exchange(other.handle_, FileHandle{});
    }
    return *this;
  }
  UniqueFileHandle(const UniqueFileHandle&) = delete;
  UniqueFileHandle& operator=(const UniqueFileHandle&) = delete;
  ~UniqueFileHandle() { reset(); }

  FileHandle get() const { return handle_; }
  explicit operator bool() const { return static_cast<bool>(handle_); }
  void reset() {
    if (files_ != nullptr && handle_) {
      (void)files_->close(std::exchange(handle_, FileHandle{}));
    }
  }

 private:
  Files* files_ = nullptr;
  FileHandle handle_;
};

// Owns an open listing and closes it when it goes (a failed close is
// dropped).
class UniqueFindHandle {
 public:
  UniqueFindHandle() = default;
  UniqueFindHandle(Files& files, FileHandle search) : files_(&files), search_(search) {}
  UniqueFindHandle(UniqueFindHandle&& other) noexcept
      : files_(other.files_), search_(std::exchange(other.search_, FileHandle{})) {}
  UniqueFindHandle& operator=(UniqueFindHandle&& other) noexcept {
    if (this != &other) {
      reset();
      files_ = other.files_;
      search_ = std::exchange(other.search_, FileHandle{});
    }
    return *this;
  }
  UniqueFindHandle(const UniqueFindHandle&) = delete;
  UniqueFindHandle& operator=(const UniqueFindHandle&) = delete;
  ~UniqueFindHandle() { reset(); }

  FileHandle get() const { return search_; }
  explicit operator bool() const { return static_cast<bool>(search_); }
  void reset() {
    if (files_ != nullptr && search_) {
      (void)files_->find_close(std::exchange(search_, FileHandle{}));
    }
  }

 private:
  Files* files_ = nullptr;
  FileHandle search_;
};

}  // namespace zor::platform
