#pragma once

// The agent's path model: paths arrive as text in request bodies, written
// either way round ("C:\Users\me" or "/home/me"). Every path is brought to
// one normalised form ("/" separators, no leading "//?/"), joined onto the
// home folder, made absolute lexically, and, where it matters, freed of
// symbolic links one component at a time the way the file system would
// follow them. Comparisons of paths are exact, byte for byte.
//
// What the functions read of the computer (the environment's HOME and
// USERPROFILE, the current folder, link entries and their targets, whether
// a path exists) goes through a `PathHost`, so tests give their own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "common/json.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {

// Longer path texts are never looked up on the file system: Windows refuses
// paths past 32,767 UTF-16 units, and a bound in bytes keeps a hostile path
// of many short names from costing one lookup of the whole text per name.
inline constexpr std::size_t kMaxPathBytes = 32767;

// The computer as paths see it.
class PathHost {
 public:
  virtual ~PathHost() = default;

  // One entry, looked at without following it.
  struct LinkLookup {
    // A symbolic link or junction.
    bool is_link = false;
    // Its target as written in the link; none when it cannot be read.
    std::optional<std::string> target;
  };
  // Not a link (also when the entry cannot be looked at): is_link false.
  virtual LinkLookup lookup_link(std::string_view path) const = 0;
  // Whether the path names an entry, links followed.
  virtual bool exists(std::string_view path) const = 0;
  // The process's current folder; none when it cannot be read.
  virtual std::optional<std::string> current_folder() const = 0;
  // An environment variable's value; none when unset or not valid text.
  virtual std::optional<std::string> environment(std::string_view name) const = 0;

  // Files the agent hands to the programs it starts: descriptors of this
  // host, owned by the caller. Failures are this host's error codes.
  //
  // An anonymous file of the per-user temporary folder (TMPDIR, else
  // "/tmp"), open for reading and writing, unlinked as it is made: it
  // vanishes when the last descriptor closes.
  virtual std::expected<int, std::error_code> open_temporary_file() const;
  // A new file, open for writing, made only where nothing has the name (no
  // link at the name is followed): EEXIST when the name is taken.
  virtual std::expected<int, std::error_code> create_new_file(std::string_view path) const;
  // An open file read from its start to its end.
  virtual std::expected<std::string, std::error_code> read_from_start(int descriptor) const;
  // One entry's metadata. `follow_links` false looks at a link itself.
  struct Metadata {
    bool is_folder = false;
    bool is_link = false;
    std::uint64_t size = 0;
    // The last write, in Windows file-time ticks: 100 ns since 1601-01-01.
    std::int64_t last_write = 0;
    // The permission bits (this host's mode bits 07777).
    std::uint32_t permissions = 0;

    friend bool operator==(const Metadata&, const Metadata&) = default;
  };
  virtual std::expected<Metadata, std::error_code> metadata(std::string_view path, bool follow_links) const;

  // One entry of a folder listing: its name (invalid UTF-8 as U+FFFD),
  // whether it is a link, and whether it is a folder (a link to a folder
  // counts as one, as a directory link does on Windows), and its metadata as
  // the listing read it through the folder it opened, links followed (none
  // for a link that leads nowhere).
  struct FolderEntry {
    std::string name;
    bool is_link = false;
    bool is_folder = false;
    std::optional<Metadata> data;

    friend bool operator==(const FolderEntry&, const FolderEntry&) = default;
  };
  // The folder's entries in the system's order, without "." and ".."; an
  // entry that cannot be looked at is left out.
  virtual std::expected<std::vector<FolderEntry>, std::error_code> list_folder(std::string_view path) const;

  // At most `limit` bytes of a file from its start (links followed).
  virtual std::expected<std::string, std::error_code> read_file(std::string_view path, std::size_t limit) const;

  // The file routes' access. Open files are handles of this host (owned by
  // the caller until `close_file`); the real path of an open handle is what
  // the file system says it opened, so a decision taken on a path can be
  // taken again on what was opened.
  //
  // A folder's listing (as `list_folder`) with the real path of the folder
  // the listing opened.
  struct FolderListing {
    std::vector<FolderEntry> entries;
    std::string real_path;
  };
  virtual std::expected<FolderListing, std::error_code> open_folder_listing(std::string_view path) const;
  // An existing file opened for reading, links followed.
  virtual std::expected<int, std::error_code> open_for_reading(std::string_view path) const;
  // At most `limit` bytes from the handle's position; interrupted reads are
  // repeated. The handle stays open.
  virtual std::expected<std::string, std::error_code> read_up_to(int handle, std::size_t limit) const;
  // One read of at most `size` bytes into `buffer` from the handle's
  // position (0 at the end); interrupted reads are repeated.
  virtual std::expected<std::size_t, std::error_code> read_into(int handle, char* buffer, std::size_t size) const;
  // The handle's position set to `offset` bytes from the start.
  virtual std::expected<void, std::error_code> seek_to(int handle, std::uint64_t offset) const;
  // The real path of what the handle opened.
  virtual std::expected<std::string, std::error_code> real_path_of(int handle) const;
  virtual void close_file(int handle) const;
  // A new file in `folder` under a name nobody else holds, ending in
  // `suffix` (no link at the name is followed), open for writing; its full
  // path is returned beside the handle.
  struct CreatedFile {
    int handle = -1;
    std::string path;
  };
  virtual std::expected<CreatedFile, std::error_code> create_unique_file(std::string_view folder,
                                                                        std::string_view suffix) const;
  // Every byte written (interrupted writes repeated); a short write is an
  // error.
  virtual std::expected<void, std::error_code> write_all(int handle, std::string_view bytes) const;
  // The permission bits set (none: kept as made), the data flushed to the
  // disk and the handle closed (also when a step fails).
  virtual std::expected<void, std::error_code> finish_file(int handle, std::optional<std::uint32_t> permissions) const;
  // `from` renamed onto `to`, replacing a file there in one step.
  virtual std::expected<void, std::error_code> replace_file(std::string_view from, std::string_view to) const;
  // A file (not a folder) removed.
  virtual std::expected<void, std::error_code> remove_file(std::string_view path) const;
  // One folder made; EEXIST when the name is taken.
  virtual std::expected<void, std::error_code> make_folder(std::string_view path) const;

  // What a path leads to (links followed), opened only to be looked at and
  // worked in: nothing is read or written through the handle and opening it
  // waits for nothing (a pipe, a device) and changes nothing. Its real path
  // (`real_path_of`) and its metadata (`metadata_of`) are those of the
  // very entry opened, whatever its path names later; a folder's handle
  // keeps its names for the calls below. Closed with `close_file`.
  virtual std::expected<int, std::error_code> open_entry(std::string_view path) const;
  // The metadata of what the handle opened.
  virtual std::expected<Metadata, std::error_code> metadata_of(int handle) const;
  // The calls below act on one name of the folder a handle opened: a name
  // holds no "/" and is neither empty, "." nor ".." (EINVAL).
  //
  // The named entry's metadata (`follow_links` false: a link itself).
  virtual std::expected<Metadata, std::error_code> metadata_in(int folder, std::string_view name,
                                                               bool follow_links) const;
  // The named entry opened as `open_entry` opens a path (a link followed).
  virtual std::expected<int, std::error_code> open_entry_in(int folder, std::string_view name) const;
  // One folder made under the name; EEXIST when the name is taken.
  virtual std::expected<void, std::error_code> make_folder_in(int folder, std::string_view name) const;
  // As `create_unique_file`, in the folder: the path returned is the new
  // file's name alone.
  virtual std::expected<CreatedFile, std::error_code> create_unique_file_in(int folder,
                                                                           std::string_view suffix) const;
  // `from` renamed onto `to` within the folder, replacing a file (or a
  // link, as itself) there in one step.
  virtual std::expected<void, std::error_code> replace_file_in(int folder, std::string_view from,
                                                               std::string_view to) const;
  // The named file (or link, as itself) removed; a folder is EISDIR.
  virtual std::expected<void, std::error_code> remove_file_in(int folder, std::string_view name) const;
};

// At most `limit` bytes read from `descriptor`'s position, which is closed
// afterwards on every path.
std::expected<std::string, std::error_code> read_descriptor_up_to(int descriptor, std::size_t limit);

// This process's own file system and environment.
const PathHost& host_paths();

// This process's own file system, with an environment whose given values
// come first (the others are the process's): the program hands the agent
// one whose HOME is the agent's data root, so every path the agent reads
// and the folder check tests resolves under that root.
class HostPathsWithEnvironment final : public PathHost {
 public:
  explicit HostPathsWithEnvironment(std::map<std::string, std::string, std::less<>> values)
      : values_(std::move(values)) {}
  LinkLookup lookup_link(std::string_view path) const override { return host_paths().lookup_link(path); }
  bool exists(std::string_view path) const override { return host_paths().exists(path); }
  std::optional<std::string> current_folder() const override { return host_paths().current_folder(); }
  std::optional<std::string> environment(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// Every backslash turned into "/", then a leading "//?/" removed.
std::string pathx_normalize_separators(std::string_view text);

// A normalised path's prefix (a drive "X:" or "X:/", a share
// "//server/share/", the root "/", or empty) and the rest after it.
std::pair<std::string, std::string> pathx_split_prefix(std::string_view normalised);

// Lexically normalised: separators, "." and empty components dropped, ".."
// applied; never empty (".").
std::string pathx_normalize(std::string_view text);

// The path itself when it has a prefix, else base + "/" + path (no "/" after
// an empty base, a base ending in "/" or a bare drive "C:").
std::string pathx_join(std::string_view base, std::string_view path);

// The path is the folder or lies below it: compared byte for byte on paths
// already resolved, so "/home/a" does not hold "/home/ab".
bool path_inside_folder(std::string_view path, std::string_view folder);

// Absolute and normalised, relative paths taken from the current folder
// ("C:/" when it cannot be read).
std::string pathx_absolute(const PathHost& host, std::string_view text);

// The folder (trailing "/" removed, the prefix kept) and the last name.
std::pair<std::string, std::string> pathx_split_name(std::string_view text);

// Which links are resolved or being resolved, within one resolution.
using LinkMemo = std::map<std::string, std::optional<std::string>, std::less<>>;

// Resolves the links of a normalised path from `base`, component by
// component; false when a cycle (or a chain of more than 63 nested links)
// ended the work, with the rest joined on unresolved.
std::pair<std::string, bool> pathx_resolve_links(const PathHost& host, std::string_view base,
                                                  std::string_view path, LinkMemo& memo);

// Absolute, normalised, every link followed. A text over kMaxPathBytes is
// only made absolute.
std::string pathx_resolve(const PathHost& host, std::string_view text);

// A leading "~" or "~/" expanded to HOME (else USERPROFILE), normalised; a
// text without a leading "~" comes back unchanged.
std::string pathx_expand(const PathHost& host, std::string_view text);

// The form under which the owner's folders and the paths tested against
// them are compared: expanded, then resolved.
std::string pathx_canonical(const PathHost& host, std::string_view text);

// A text member as a path: a string is its text, anything else TypeError
// "expected str, bytes or os.PathLike object, not <type>".
std::expected<std::string, AgentError> pathx_value_to_path(const Json& value);

// A required path: absent or falsy is BadRequest "path is required";
// otherwise expanded, joined onto `home` and made absolute (links are not
// followed).
std::expected<std::string, AgentError> require_path_arg(const PathHost& host, std::string_view home,
                                                        const Json* value);

// "path" of the body: none when absent or null, else as pathx_value_to_path.
std::expected<std::optional<std::string>, AgentError> optional_path_arg(const Json& body);

// A path confined to the home folder: the argument (absent or empty is "~")
// expanded, joined onto `home_resolved` and resolved; Forbidden "ARG is
// outside the home folder" unless it is `home_resolved` or below it,
// NotFound "ARG is not on the computer" when it does not exist ("None" for
// ARG when there was none).
std::expected<std::string, AgentError> pathx_resolve_in_home(const PathHost& host, std::string_view home_resolved,
                                                             const std::optional<std::string>& path);

// The home folder as found at start: HOME, else USERPROFILE, read through
// `host` and normalised; empty when neither is set. `resolved` is it with
// its links followed.
struct AgentHomeFolder {
  std::string home;
  std::string resolved;
};
AgentHomeFolder find_agent_home(const PathHost& host);

// "~" and the part of a resolved path after the resolved home folder (whose
// length is given): "~" for the home folder, "~/Documents/a.txt" below it.
std::string files_tilde_path(std::size_t home_resolved_length, std::string_view resolved);

// "Home" for the home folder itself, else the path's last name.
std::string home_display_name(std::string_view home_resolved, std::string_view resolved);

}  // namespace zor::infra::device_agent::shared
