#pragma once

// The file and folder routes: "/files/read", "/files/write", "/files/stat",
// "/files/info", "/files/list", "/files/entries" and "/files/walk", with the
// tree walk, the entry order and the time and base64 forms they answer in.
//
// Every handler opens what the path leads to (links followed, as the
// owner's folder check resolved it), through the agent's file access, and
// takes the owner's decision again on the real path of what it opened,
// every time, before it reads, describes, lists or writes anything: a link
// swapped between the check and the open can only make a call fail or act
// on what the owner allowed. What it reports (sizes, times, entries) is
// read from what it opened. Answers show the path as the request wrote it,
// or its "~" form.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "infra/device-agent/shared/error.h"
#include "infra/device-agent/shared/pathx.h"

namespace zor::infra::device_agent::shared {

// What the handlers work with: the file access, the home folder as found
// and as resolved, and the owner's folder check for a path as the file
// system opened it (absent: no folder limit). The check answers the
// refusal, or nothing when the path may be used.
struct FileAccess {
  const PathHost& paths;
  std::string_view home;
  std::string_view home_resolved;
  std::function<std::expected<void, AgentError>(std::string_view real_path)> recheck;
};

using FileAnswer = std::expected<Json, AgentError>;

// A handle of the file access, closed when the value goes.
class HeldHandle {
 public:
  HeldHandle() = default;
  HeldHandle(const PathHost& host, int handle) : host_(&host), handle_(handle) {}
  HeldHandle(HeldHandle&& other) noexcept : host_(other.host_), handle_(std::exchange(other.handle_, -1)) {}
  HeldHandle& operator=(HeldHandle&& other) noexcept {
    if (this != &other) {
      reset();
      host_ = other.host_;
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  HeldHandle(const HeldHandle&) = delete;
  HeldHandle& operator=(const HeldHandle&) = delete;
  ~HeldHandle() { reset(); }
  int get() const { return handle_; }
  // The handle, which this value no longer closes.
  int release() { return std::exchange(handle_, -1); }
  void reset() {
    if (host_ != nullptr && handle_ >= 0) host_->close_file(std::exchange(handle_, -1));
  }

 private:
  const PathHost* host_ = nullptr;
  int handle_ = -1;
};

// What a route opened and the real path the decision was taken on.
struct OpenedEntry {
  HeldHandle handle;
  std::string real_path;
};

// The decision on what the file system opened, taken on its real path
// every time: `home_refusal`, for a route kept to the home folder, when the
// path lies outside it; then the owner's folder check.
std::expected<void, AgentError> files_decide_opened(const FileAccess& access, std::string_view real_path,
                                                    const std::optional<AgentError>& home_refusal);

// The folder a new file named `name` goes into, opened: `folder` (an
// absolute, normalised path; links followed) with the folders missing on
// the way to it made as os.makedirs makes them, each inside a folder
// already opened and decided on, never by path. Before anything is made in
// a folder, `decide` gets the path the new file will have as seen from that
// folder (its real path, then the names still to make, then `name`); its
// refusal ends the work. The file system's failures are in Python's form,
// naming the folder that could not be made or opened; a file where the
// folder should be is FileExistsError, one on the way NotADirectoryError.
std::expected<OpenedEntry, AgentError> files_open_write_folder(
    const PathHost& host, std::string_view folder, std::string_view name,
    const std::function<std::expected<void, AgentError>(std::string_view)>& decide);

// The most a read hands over, and the most decoded base64 a write takes:
// 20 MB in powers of ten.
inline constexpr std::uint64_t kFileBytesLimit = 20'000'000;
// The most files a walk (and a folder's stat) collects.
inline constexpr std::int64_t kWalkFileLimit = 20000;
// The most names of one folder "/files/list" looks at.
inline constexpr std::size_t kListNameLimit = 500;

FileAnswer files_read(const FileAccess& access, const Json& body);
FileAnswer files_write(const FileAccess& access, const Json& body);
FileAnswer files_stat(const FileAccess& access, const Json& body);
FileAnswer files_info(const FileAccess& access, const Json& body);
FileAnswer files_list(const FileAccess& access, const Json& body);
FileAnswer files_entries(const FileAccess& access, const Json& body);
FileAnswer files_walk(const FileAccess& access, const Json& body);

// Lenient base64 decoding as Python's base64.b64decode without validation:
// characters outside the alphabet and "=" are skipped, a padding run that
// completes a quad ends the input, "=" before the second character of a
// quad is skipped, bits after the last whole byte are dropped. Any failure
// is Python's binascii "Error" "Incorrect padding"; past `max_bytes`
// decoded bytes decoding stops with BadRequest "too large".
std::expected<std::string, AgentError> py_b64decode(std::string_view text, std::size_t max_bytes = SIZE_MAX);

// The bytes stored as `name` in the open folder without harming what was
// there when it fails: a new file made in that folder, decided on (its real
// folder and `name`), flushed, given the old file's permission bits and
// renamed over it within the folder; any failure removes the new file and
// leaves the old one as it was. Errors name `shown` in Python's form.
std::expected<void, AgentError> files_write_bytes(const FileAccess& access, std::string_view shown,
                                                  const OpenedEntry& folder, std::string_view name,
                                                  std::string_view bytes);

// One file found by the walk: its path from the walk's root (no leading
// "/"), its size and its last write in seconds since 1970.
struct WalkFile {
  std::string path;
  std::uint64_t bytes = 0;
  double modified = 0;

  friend bool operator==(const WalkFile&, const WalkFile&) = default;
};

// Depth first in name-byte order below `folder`, leaving out names that
// begin with "." and every link, folders that cannot be listed contributing
// nothing; true when one more file than `max` was about to be added (then
// `files` holds max of them, none for a max below one). Each listing is
// closed before the walk descends, and the walk keeps its own stack.
bool files_walk_tree(const PathHost& host, std::string_view folder, std::size_t root_length, std::int64_t max,
                     std::vector<WalkFile>& files);

struct WalkResult {
  std::vector<WalkFile> files;
  bool stopped = false;
};
WalkResult files_walk_collect(const PathHost& host, std::string_view root, std::int64_t max);

// [{"path", "bytes", "modified"}, ...].
Json walk_files_json(const std::vector<WalkFile>& files);

// Windows file-time ticks as seconds since 1970 (0.0 before 1970).
double filetime_to_unix_secs(std::int64_t ticks);

// "YYYY-MM-DDTHH:MM:SS[.ffffff]Z" as Python's datetime writes the time in
// UTC: microseconds rounded half to even, shown only when not zero.
std::string iso_utc_time(double seconds);

// The names of a folder's listing, in the system's order.
std::vector<std::string> read_dir_names(const PathHost::FolderListing& listing);
// The listing's entries, in the system's order.
std::vector<PathHost::FolderEntry> read_dir_entries(const PathHost::FolderListing& listing);

// "limit" of "/files/entries": absent or falsy is 100, else int() of it,
// clamped to 1 ... 500.
std::expected<std::int64_t, AgentError> entries_limit_arg(const Json* value);

struct EntryRecord {
  std::string name;
  Json answer;
  bool is_folder = false;
};
// Folders first; then by the full Unicode lower case of the name, ties by
// the name, both as UTF-8 bytes.
void sort_entry_records(std::vector<EntryRecord>& records);
// The answers of at most `limit` records from `offset` on.
Json entries_page(const std::vector<EntryRecord>& records, std::int64_t offset, std::int64_t limit);

}  // namespace zor::infra::device_agent::shared
