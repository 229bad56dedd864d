#pragma once

// A folder of this host read from the folder a descriptor holds open: each
// entry is looked at through that descriptor (fstatat), never by a path
// named again, so what the listing reports lies in the very folder that was
// opened (and checked) whatever its path names meanwhile. The device
// agent's listings and the simulated desktop's host-backed folders both
// read folders so.

#include <sys/stat.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace zor::platform::host {

// One entry of a folder.
struct FolderEntryStatus {
  std::string name;                   // as this host names it (any bytes but "/" and NUL)
  struct stat own {};                 // the entry itself (a link not followed)
  std::optional<struct stat> target;  // a link's target, when asked for and the link leads somewhere
};

// Opens the folder `path` names for `read_open_folder` (O_RDONLY |
// O_DIRECTORY | O_CLOEXEC; links on the way, and a last one, followed).
// Fails with this host's error (ENOTDIR for what is no folder).
std::expected<int, std::error_code> open_folder(std::string_view path);

// The kernel's path of an open descriptor (every link resolved), as
// /proc/self/fd names it.
std::expected<std::string, std::error_code> descriptor_path(int descriptor);

// The entries of the folder open at `folder` (a descriptor of
// `open_folder`, taken over: closed in every case), "." and ".." left out,
// in this host's order. An entry that cannot be looked at (removed since the
// folder was read) is left out. With `follow_links` each link's target is
// looked at too (none when it leads nowhere). Fails with this host's error
// of reading the folder.
std::expected<std::vector<FolderEntryStatus>, std::error_code> read_open_folder(int folder, bool follow_links);

// Ticks of 100 ns since 1601-01-01 UTC of a host time, as a FILETIME counts
// them; none for an instant the count cannot hold.
std::optional<std::uint64_t> filetime_of(const struct timespec& time);

// What a listing of the desktop's file facility reports for an entry this
// host describes by `status` (the entry itself, not followed): a symbolic
// link is a reparse point with the symlink tag and no size, a folder has the
// directory attribute, anything else is a file (archive) of its size; the
// last-write time is the entry's own (0 when the count cannot hold it).
FindData find_data_of(std::u16string name, const struct stat& status);

}  // namespace zor::platform::host
