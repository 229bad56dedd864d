#pragma once

// Folders of the simulated volume that are backed by a folder of this host:
// the root of a drive with `host_folder` in the fixture (or one attached at
// run time), and folders of the in-memory volume backed at run time
// (`back_folder`, how the program backs the desktop user's profile with the
// agent's home). Their entries are the host folder's, read and written
// through platform/host/files.h; every other path goes to the in-memory
// volume. Only the drives' files can be handed to a host program (the
// browser of the browser tools), through `host_path_of`.
//
// A link of the in-memory volume whose target lies in such a folder leads
// there (a junction C:\Shared to D:\Work opens D:\Work's entries).
//
// Rules of the volume kept there: names compare by simple upper-casing
// and keep their stored case (a name is looked up exactly first, then
// among the folder's entries); verbatim paths are taken as written ("." and
// ".." in one are invalid_name); names the volume refuses are invalid_name.
// Host symbolic links are links of the volume (reparse points with the
// symlink tag). Nothing opened, created, moved or removed may lie outside
// the host folder once every link is resolved: such a path answers
// access_denied, so a link inside the folder never hands out a host file
// beyond it. The final path of an entry is the backed folder's on the
// volume ("\\?\D:\", "\\?\C:\Users\Ana") and its names. Listings are taken
// whole when they begin, in the volume's order ("." and ".." first except
// at a drive's root, then by upper-cased name), without host names the
// volume could not hold. A move between two backed folders, or between one
// and the in-memory volume, answers not_same_device.
//
// Sharing, which this host does not have, is kept here for the handles this
// drive made: a handle of `create_file` keeps the sharing it asked for, a
// handle of `create_new_file` shares nothing; an open whose access or
// sharing conflicts with one of them, and a delete, move or removal of an
// entry one of them holds without sharing delete access, answer
// sharing_violation.
//
// A listing is read from the folder opened and checked inside its host
// folder, each entry looked at through that folder
// (platform/host/folder_entries.h): its size and time come with it. Notepad's
// whole reads and writes open only plain files: a FIFO, a socket or a
// device is never opened (access_denied).
//
// Handles of host entries carry a tag bit (kHostHandleBit) so that each
// call on a handle goes to the backend that made it. Failures leave their
// code as the thread's last error, as every call of the seam does.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/host/files.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

inline constexpr std::uint64_t kHostHandleBit = std::uint64_t{1} << 62;

// Where a path of the volume lies on this host.
struct HostRoute {
  std::string host;           // the host path the volume path names
  std::string root;           // the backed folder's host folder (resolved)
  std::u16string volume;      // the backed folder on the volume, verbatim ("\\?\D:", "\\?\C:\Users\Ana")
  bool drive = false;         // the backed folder is a drive's root
};

// Nothing when `path` is not in a host-backed folder, nor led into one by a
// link of the in-memory volume (the last name's link followed as `last`
// says); an error when it is but cannot name an entry there. The caller
// holds the world's lock (either way); `host` looks up the stored case of
// names.
std::optional<OsResult<HostRoute>> host_route(const World& world, host::HostFiles& host, std::u16string_view path,
                                              LinkHandling last);

// The volume path (not verbatim: "C:\Users\Ana\Documents\a.txt") of a host
// path that lies in a host-backed folder, or none. The caller holds the
// world's lock.
std::optional<std::u16string> volume_path_of_host(const World& world, std::string_view host_path);

// A simulated application's whole read or write of a document (Notepad
// opening and saving its file), the world's lock held (for writing, to
// write): on a host-backed folder through this host's file system, kept
// inside its host folder as every call here is (links followed, an entry
// that resolves outside answers access_denied, nothing outside is made or
// truncated); elsewhere on the in-memory volume
// (platform/sim/internal/files.h). A read answers at most `limit` + 1
// bytes, so a caller sees a file longer than it takes. A write replaces the
// file's contents in place, or makes the file when its folder exists.
OsResult<std::string> read_document(const World& world, std::u16string_view path, std::size_t limit);
OsResult<void> write_document(World& world, std::u16string_view path, std::string_view bytes);

class HostDriveFiles final : public Files {
 public:
  // `simulated` (the in-memory volume over `world`) outlives this.
  HostDriveFiles(World& world, Files& simulated);
  ~HostDriveFiles() override;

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
  // What the host says of the object (platform/host/files.h): a FIFO, a
  // socket or a device of a host-backed folder is no disk object.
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
  // A drive's files only: a folder of the in-memory volume backed by a host
  // folder hands nothing to host programs.
  std::optional<std::string> host_path_of(std::u16string_view path) override;
  OsResult<void> attach_host_folder(char16_t letter, std::string_view host_folder) override;
  // The free `volume_path_of_host` below, under the world's lock.
  std::optional<std::u16string> volume_path_of_host(std::string_view host_path) override;

  // Backs the folder `path` of the in-memory volume (a folder, not a link,
  // not a root, not in or above a folder backed already) by the host folder
  // `host_folder` (absolute, an existing folder; links in it resolved).
  // First (with `place_seed`) the entries the volume holds below `path` are put into the host
  // folder where it has nothing of that name (compared as the volume
  // compares names): folders, files with their contents, and links whose
  // target stays inside (as host symbolic links, relative); what exists is
  // never replaced, and what the host cannot hold (a reparse point that is
  // no link, a link that leads out) is left out. Then the in-memory entries
  // go and the folder's entries are the host folder's. Fails with
  // invalid_name for a relative host folder, path_not_found for a missing
  // one (or a missing volume folder), access_denied for an entry that is
  // not a folder, and already_exists for a folder backed already or one in
  // or above a backed folder.
  OsResult<void> back_folder(std::u16string_view path, std::string_view host_folder, bool place_seed = true);

  // Host handles still open (tests).
  std::size_t open_host_handles() const;

 private:
  std::optional<OsResult<HostRoute>> route(std::u16string_view path, LinkHandling last);
  struct Held {
    FileHandle inner;
    std::string root;
    std::u16string volume;
    // What it holds the entry with, for the sharing this drive keeps:
    // CreateFileW's access and sharing, and the entry's identity.
    std::uint32_t access = 0;
    std::uint32_t share = 7;
    std::optional<FileIdentity> identity;
  };
  FileHandle remember(Held held);
  std::optional<Held> held(FileHandle handle) const;
  // Whether the host entry the handle opened lies inside `root`.
  bool inside(FileHandle inner, const std::string& root);
  // The folder of `route` must lie inside its root.
  OsResult<void> check_parent(const HostRoute& route);
  // Both moves: replacing the destination or not.
  OsResult<void> move(std::u16string_view from, std::u16string_view to, bool replacing);
  // The identity of the entry a host path names, its last link not followed.
  std::optional<FileIdentity> identity_at(const std::string& host);
  // sharing_violation when a handle of this drive holds the entry at the
  // host path without sharing delete access.
  OsResult<void> check_deletable(const std::string& host);
  // Puts the in-memory entries below `folder` (an entry of the volume at
  // volume path `volume`) into the host folder it is now backed by.
  void place_seed_entries(std::u16string_view volume, const std::vector<std::pair<std::u16string, EntryState>>& seed);

  World& world_;
  Files& simulated_;
  host::HostFiles host_;
  // A listing of a host folder, taken whole when it began.
  struct Listing {
    std::vector<FindData> entries;
    std::size_t next = 0;
  };

  mutable std::mutex mutex_;
  std::uint64_t next_ = 4;
  std::map<std::uint64_t, Held> handles_;
  std::map<std::uint64_t, Listing> listings_;
};

}  // namespace zor::platform::sim
