#pragma once

// The file system of the simulated desktop: a Windows volume held in the
// shared `World` (drives, shares, entries), never the host's. Paths are taken
// apart with platform/path.h.
//
// What it models: folders, files, file and directory symbolic links,
// junctions and reparse points the system cannot follow; names compared by
// simple upper-casing and kept in their stored case; link targets absolute or
// relative to the link's folder; entries that refuse to be opened; drives
// that are absent or hold no medium; shares on servers; the contents of
// files, read through handles reopened for reading, folder listings, and
// entries' last-write times and files' sizes; new files created and written without sharing
// (no other open, move or delete of them while their handle is open), moved
// over another file, and deleted. Nothing else: no free space (a
// full volume is a fault rule).

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>
#include <span>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

// Links one open may follow; the next one fails with
// os_error::cant_resolve_filename.
inline constexpr int kMaxLinksFollowed = 63;

class SimFiles final : public Files {
 public:
  explicit SimFiles(World& world) : world_(world) {}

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
  // Every entry of the volume is a disk object (no fault-plan call).
  OsResult<FileType> file_type(FileHandle handle) override;
  OsResult<FileHandle> create_new_file(std::u16string_view path) override;
  OsResult<std::size_t> write(FileHandle handle, std::span<const std::byte> bytes) override;
  OsResult<void> flush(FileHandle handle) override;
  OsResult<void> move_replacing(std::u16string_view from, std::u16string_view to) override;
  OsResult<void> delete_file(std::u16string_view path) override;
  // Fault-plan call "create_directory", the path as target.
  OsResult<void> create_directory(std::u16string_view path) override;
  // Fault-plan calls "open_file" (OPEN_EXISTING) and "create_file"
  // (CREATE_NEW), the path as target.
  OsResult<FileHandle> create_file(std::u16string_view path, const FileOpen& open) override;
  // Fault-plan call "file_identity", the handle's path as target. The
  // volume serial number is 0x5A000000 plus the drive letter (a share:
  // 0x5B000000).
  OsResult<FileIdentity> file_identity(FileHandle handle) override;
  // Fault-plan call "lock_file": a lock is held by one handle; any other
  // handle on the same object, from any driver, gets 33.
  OsResult<void> lock_file_exclusive(FileHandle handle) override;
  // The same fault-plan call as `move_replacing` ("move_file").
  OsResult<void> move_without_replacing(std::u16string_view from, std::u16string_view to) override;
  // Fault-plan call "remove_directory".
  OsResult<void> remove_directory(std::u16string_view path) override;

 private:
  // The fault target of a call on a handle: the path it was opened by.
  std::optional<FaultTarget> handle_target(FileHandle handle) const;
  std::optional<FaultTarget> search_target(FileHandle search) const;
  // The fault target of a call naming a path: its full form.
  FaultTarget path_target(std::u16string_view path) const;

  World& world_;
};

// The changes below are made by the fixture reader and the desktop side; the
// caller holds the world's lock for writing (or has not shared the world
// yet). Their errors are one line without the member's path, which the
// fixture reader puts before them.

// Adds drive `letter` (an ASCII letter), with its empty root folder.
std::expected<void, std::string> add_drive(World& world, char16_t letter, bool ready);

// Adds share `share` on `server`, with its empty root folder.
std::expected<void, std::string> add_share(World& world, std::u16string_view server, std::u16string_view share);

// What a new entry is.
struct NewEntry {
  EntryKind kind = EntryKind::directory;
  std::u16string target;  // links
  std::uint32_t tag = 0;  // reparse_point
  bool directory = false; // reparse_point
  std::uint32_t refusal = 0;
  std::string content;     // file
  // A file: the host program that runs when the file is started as a
  // program (empty: the file is no program this desktop can run).
  std::string host_program;
  // A file: a hard link of the file stored at this path (its identity,
  // contents and DACL shared).
  std::u16string hard_link_of;
  // Its DACL when the fixture gives one: entries, or none for an object
  // without a DACL; and the protected bit.
  std::optional<std::optional<std::vector<SecurityState::Entry>>> dacl;
  bool dacl_protected = false;
};

// Whether a handle open on the entry, or on an entry below it, does not
// share delete access (then deleting, moving or removing it fails with
// sharing_violation).
bool delete_denied(const World& world, std::uint64_t entry);

// Adds an entry at `path`: a drive or share path (verbatim forms too, for
// names that end in a period or a space), without "." and ".." and empty
// names, whose folder exists as a folder (not a link) and whose name is free.
std::expected<void, std::string> add_entry(World& world, std::u16string_view path, const NewEntry& entry);

// Checks a link's target: not empty, no NUL, at most kMaxPathUnits units; a
// junction's absolute, a symbolic link's absolute or relative to its folder
// (neither "\x" nor "C:x").
std::expected<void, std::string> check_link_target(EntryKind kind, std::u16string_view target);

// The entry stored at `path`, no link on the way followed (every folder on
// the way a real folder).
std::expected<std::uint64_t, std::string> find_entry(const World& world, std::u16string_view path);

// The host program of the file `path` names when started as a process:
// links followed as `open` follows them. Fails with the code CreateProcessW
// would (file_not_found, path_not_found, access_denied for a folder, 193
// ERROR_BAD_EXE_FORMAT for a file without a host program).
OsResult<std::string> host_program_of(World& world, std::u16string_view path);

// Where following the links of `path` (as `open` follows them, the last one
// as `links` says) leads onto a folder backed by a host folder (the root of
// a drive backed by one, or a folder of the in-memory volume backed by
// one): that folder's verbatim path on the volume in its stored case
// ("\\?\D:", "\\?\C:\Users\Ana"), its host folder, and the names left
// below it; none when the walk stays on the in-memory volume. The caller
// holds the world's lock for reading.
struct HostHandOver {
  std::u16string volume;
  std::string host_folder;  // as stored (a drive's as the fixture gave it)
  bool drive = false;       // the root of a drive
  std::vector<std::u16string> names;
  bool trailing = false;  // the path ended in a separator
};
std::optional<HostHandOver> host_hand_over(const World& world, std::u16string_view path, LinkHandling links);

// The verbatim path of an entry in its stored case, or none for an entry
// that is gone. The caller holds the world's lock.
std::optional<std::u16string> entry_volume_path(const World& world, std::uint64_t entry);

// Removes an entry with everything below it; a root stays.
void remove_entry(World& world, std::uint64_t entry);

// The contents of the file stored at `path` (as `find_entry` finds it);
// none when it names no file.
std::optional<std::string> file_content(const World& world, std::u16string_view path);

// Replaces the contents of the file stored at `path` (as `find_entry` finds
// it); false when it names no file.
bool set_file_content(World& world, std::u16string_view path, std::string content);

// A simulated application's whole read or write of a document of the
// in-memory volume (links followed as `open` follows them), the world's lock
// held (for writing, to write). Reading fails as `open` does, with
// access_denied for a folder and sharing_violation while the file is being
// written; writing replaces the contents of a file that exists, or makes the
// file when its folder exists and its name is free.
OsResult<std::string> read_volume_file(const World& world, std::u16string_view path);
OsResult<void> write_volume_file(World& world, std::u16string_view path, std::string bytes);

// Makes `path` (a drive or share path naming a folder, links followed) the
// current folder, kept as written once normalised.
std::expected<void, std::string> set_current_directory(World& world, std::u16string_view path);

}  // namespace zor::platform::sim
