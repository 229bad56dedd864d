#pragma once

// Drives of the simulated volume that are backed by a folder of this host
// (a drive with `host_folder` in the fixture, or one attached at run time).
// Their entries are the host folder's, read and written through
// platform/host/files.h; every other path goes to the in-memory volume.
// They are the only drives whose files a host program (the browser of the
// browser tools) can reach, through `host_path_of`.
//
// A link of the in-memory volume whose target lies on such a drive leads
// there (a junction C:\Shared to D:\Work opens D:\Work's entries).
//
// Rules of the volume kept on them: names compare by simple upper-casing
// and keep their stored case (a name is looked up exactly first, then
// among the folder's entries); verbatim paths are taken as written ("." and
// ".." in one are invalid_name); names the volume refuses are invalid_name.
// Host symbolic links are links of the volume (reparse points with the
// symlink tag). Nothing opened, created, moved or removed may lie outside
// the host folder once every link is resolved: such a path answers
// access_denied, so a link inside the folder never hands out a host file
// beyond it. The final path of an entry is "\\?\D:\" and its names.
// Listings are taken whole when they begin, in the volume's order ("." and
// ".." first except at the root, then by upper-cased name), without host
// names the volume could not hold.
//
// Handles of host entries carry a tag bit (kHostHandleBit) so that each
// call on a handle goes to the backend that made it.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host/files.h"
#include "platform/sim/world.h"

namespace zor::platform::sim {

inline constexpr std::uint64_t kHostHandleBit = std::uint64_t{1} << 62;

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
  std::optional<std::string> host_path_of(std::u16string_view path) override;
  OsResult<void> attach_host_folder(char16_t letter, std::string_view host_folder) override;

  // Host handles still open (tests).
  std::size_t open_host_handles() const;

 private:
  struct Route {
    std::string host;  // the host path the volume path names
    std::string root;  // the drive's host folder
    char16_t letter = 0;
  };
  // Nothing when the path is not on a host-backed drive, nor led onto one
  // by a link of the in-memory volume (the last name's link followed as
  // `last` says); an error when it is but cannot name an entry there.
  std::optional<OsResult<Route>> route(std::u16string_view path, LinkHandling last);
  std::optional<std::string> host_folder(char16_t letter) const;
  FileHandle remember(FileHandle inner, std::string root, char16_t letter);
  struct Held {
    FileHandle inner;
    std::string root;
    char16_t letter = 0;
  };
  std::optional<Held> held(FileHandle handle) const;
  // Whether the host entry the handle opened lies inside `root`.
  bool inside(FileHandle inner, const std::string& root);
  // The folder of `route` must lie inside its root.
  OsResult<void> check_parent(const Route& route);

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
