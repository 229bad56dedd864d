#include "platform/sim/internal/host_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <shared_mutex>
#include <vector>

#include "platform/host/folder_entries.h"
#include "platform/path.h"
#include "platform/sim/internal/files.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

constexpr std::size_t kPathCapacity = 32768;
constexpr std::uint32_t kHostReadRights = file_access::read_data | file_access::generic_read;
constexpr std::uint32_t kHostWriteRights = file_access::write_data | file_access::generic_write | 0x4u;  // FILE_APPEND_DATA

std::unexpected<OsError> fail(std::uint32_t code) { return fail_os(code); }

bool within(std::string_view path, std::string_view root) {
  if (path == root) return true;
  if (root == "/") return path.starts_with('/');
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

// The host folder as the kernel names it (links resolved), so that the
// final paths of host entries compare with it.
std::string resolved_folder(std::string_view folder) {
  std::vector<char> buffer(PATH_MAX + 1);
  const std::string text(folder);
  if (::realpath(text.c_str(), buffer.data()) == nullptr) return text;
  return std::string(buffer.data());
}

std::string joined(const std::string& folder, std::string_view name) {
  return folder + (folder == "/" ? "" : "/") + std::string(name);
}

// Whether a handle with `access` and `share` may join one holding the entry
// with `held_access` and `held_share` (CreateFileW's rule).
bool host_sharing_conflict(std::uint32_t access, std::uint32_t share, std::uint32_t held_access, std::uint32_t held_share) {
  if ((access & kHostReadRights) != 0 && (held_share & file_access::share_read) == 0) return true;
  if ((access & kHostWriteRights) != 0 && (held_share & file_access::share_write) == 0) return true;
  if ((access & file_access::delete_access) != 0 && (held_share & file_access::share_delete) == 0) return true;
  if ((held_access & kHostReadRights) != 0 && (share & file_access::share_read) == 0) return true;
  if ((held_access & kHostWriteRights) != 0 && (share & file_access::share_write) == 0) return true;
  if ((held_access & file_access::delete_access) != 0 && (share & file_access::share_delete) == 0) return true;
  return false;
}

// Whether `path` (a full volume path, any case) lies at or below `folder`
// (a verbatim volume path in its stored case), compared as the volume
// compares names.
bool host_volume_within(std::u16string_view path, std::u16string_view folder) {
  std::vector<std::u16string> a;
  std::vector<std::u16string> b;
  for (const PathComponent& c : path_components(path)) {
    if (c.kind == PathComponentKind::normal) a.push_back(upcase_name(c.text));
    if (c.kind == PathComponentKind::prefix) a.push_back(upcase_name(path_prefix(path).is_verbatim() ? c.text.substr(4) : c.text));
  }
  for (const PathComponent& c : path_components(folder)) {
    if (c.kind == PathComponentKind::normal) b.push_back(upcase_name(c.text));
    if (c.kind == PathComponentKind::prefix) b.push_back(upcase_name(path_prefix(folder).is_verbatim() ? c.text.substr(4) : c.text));
  }
  return a.size() >= b.size() && std::equal(b.begin(), b.end(), a.begin());
}

std::u16string host_without_verbatim_prefix(std::u16string_view path) {
  if (path.starts_with(u"\\\\?\\") && path.size() >= 6 && path[5] == u':') return std::u16string(path.substr(4));
  return std::u16string(path);
}

}  // namespace

std::optional<OsResult<HostRoute>> host_route(const World& world, host::HostFiles& host, std::u16string_view path,
                                              LinkHandling last) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  // Most volumes back nothing with a host folder: nothing more to look at.
  if (world.host_backed_folders.empty() &&
      std::none_of(world.drives.begin(), world.drives.end(),
                   [](const auto& drive) { return !drive.second.host_folder.empty(); })) {
    return std::nullopt;
  }
  std::u16string full;
  if (path_prefix(path).is_verbatim()) {
    full = path;
  } else {
    auto made = full_path_name(path, world.current_directory);
    if (!made) return std::nullopt;
    full = std::move(*made);
  }
  const PathPrefix prefix = path_prefix(full);
  const bool on_drive = prefix.kind == PathPrefixKind::drive || prefix.kind == PathPrefixKind::verbatim_drive;
  HostHandOver hand;
  const auto drive = on_drive ? world.drives.find(upcase_unit(prefix.drive)) : world.drives.end();
  if (drive != world.drives.end() && !drive->second.host_folder.empty()) {
    hand.volume = std::u16string(u"\\\\?\\") + upcase_unit(prefix.drive) + u":";
    hand.host_folder = drive->second.host_folder;
    hand.drive = true;
    for (const PathComponent& component : path_components(full)) {
      if (component.kind == PathComponentKind::prefix || component.kind == PathComponentKind::root) continue;
      if (component.kind != PathComponentKind::normal || !is_valid_file_name(component.text)) {
        return OsResult<HostRoute>(fail(os_error::invalid_name));
      }
      hand.names.emplace_back(component.text);
    }
  } else {
    // A link of the in-memory volume, or one of its folders, may lead into
    // a host-backed folder.
    auto moved = host_hand_over(world, path, last);
    if (!moved) return std::nullopt;
    hand = std::move(*moved);
  }
  const std::string root = resolved_folder(hand.host_folder);
  HostRoute out{root, root, hand.volume, hand.drive};
  for (const std::u16string& component : hand.names) {
    if (!is_valid_file_name(component)) return OsResult<HostRoute>(fail(os_error::invalid_name));
    // The stored name: the exact one when it is there, else the first entry
    // that compares equal, else the name as written (a name to create).
    std::string name = utf16_to_utf8(component);
    const std::string exact = joined(out.host, name);
    if (auto opened = host.open(utf8_to_utf16(exact), LinkHandling::open_reparse_point)) {
      (void)host.close(*opened);
    } else if (auto listing = host.find_first(utf8_to_utf16(out.host))) {
      UniqueFindHandle search(host, listing->search);
      std::optional<FindData> entry = std::move(listing->first);
      while (entry) {
        if (entry->name != u"." && entry->name != u".." && names_equal(entry->name, component)) {
          name = utf16_to_utf8(entry->name);
          break;
        }
        auto next = host.find_next(search.get());
        entry = next ? std::optional<FindData>(std::move(*next)) : std::nullopt;
      }
    }
    out.host = joined(out.host, name);
  }
  return OsResult<HostRoute>(std::move(out));
}

std::optional<std::u16string> volume_path_of_host(const World& world, std::string_view host_path) {
  if (host_path.empty() || host_path.front() != '/' || host_path.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // The path as the kernel names it: links resolved as far as it exists.
  std::string path(host_path);
  if (std::string whole = resolved_folder(path); whole != path || ::access(path.c_str(), F_OK) == 0) {
    path = whole;
  } else if (const auto slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    path = joined(resolved_folder(path.substr(0, slash)), path.substr(slash + 1));
  }
  struct Candidate {
    std::string root;
    std::u16string volume;  // not verbatim
    bool drive = false;
  };
  std::vector<Candidate> candidates;
  for (const auto& [letter, drive] : world.drives) {
    if (!drive.host_folder.empty()) {
      candidates.push_back({resolved_folder(drive.host_folder), std::u16string(1, letter) + u":", true});
    }
  }
  for (const std::uint64_t id : world.host_backed_folders) {
    const auto found = world.entries.find(id);
    if (found == world.entries.end()) continue;
    if (auto volume = entry_volume_path(world, id)) {
      candidates.push_back({found->second.host_folder, host_without_verbatim_prefix(*volume), false});
    }
  }
  for (const Candidate& candidate : candidates) {
    if (!within(path, candidate.root)) continue;
    std::u16string out = candidate.volume;
    const std::string rest =
        path.size() > candidate.root.size() ? path.substr(candidate.root == "/" ? 1 : candidate.root.size() + 1) : "";
    if (rest.empty() && candidate.drive) out += u'\\';
    std::size_t at = 0;
    while (at < rest.size()) {
      const std::size_t end = std::min(rest.find('/', at), rest.size());
      const std::u16string name = utf8_to_utf16(rest.substr(at, end - at));
      if (!name.empty()) {
        if (!is_valid_file_name(name)) return std::nullopt;
        if (out.back() != u'\\') out += u'\\';
        out += name;
      }
      at = end + 1;
    }
    return out;
  }
  return std::nullopt;
}

namespace {

std::unexpected<OsError> host_fail_errno(int error) {
  switch (error) {
    case ENOENT: return fail(os_error::file_not_found);
    case ENOTDIR: return fail(os_error::path_not_found);
    case EISDIR:
    case EACCES:
    case EPERM: return fail(os_error::access_denied);
    case EEXIST: return fail(os_error::file_exists);
    case ENOSPC:
    case EDQUOT: return fail(os_error::disk_full);
    case ELOOP: return fail(os_error::cant_resolve_filename);
    default: return fail(os_error::gen_failure);
  }
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The plain file `host` names (links followed) opened with `access`, once
// it is known to lie inside `root` and to be a file: the kind is decided on
// the object opened without access (O_PATH), which the descriptor's own
// link then reopens, so a FIFO or a device is never opened (its open or
// read could wait for ever). Anything but a file answers access_denied.
OsResult<int> open_plain_file(const std::string& host, const std::string& root, int access) {
  Descriptor object{::open(host.c_str(), O_PATH | O_CLOEXEC)};
  if (object.fd < 0) return host_fail_errno(errno);
  const auto real = host::descriptor_path(object.fd);
  if (!real || !within(*real, root)) return fail(os_error::access_denied);
  struct stat status {};
  if (::fstat(object.fd, &status) != 0) return host_fail_errno(errno);
  if (!S_ISREG(status.st_mode)) return fail(os_error::access_denied);
  const std::string link = "/proc/self/fd/" + std::to_string(object.fd);
  const int file = ::open(link.c_str(), access | O_CLOEXEC);
  if (file < 0) return host_fail_errno(errno);
  return file;
}

}  // namespace

OsResult<std::string> read_document(const World& world, std::u16string_view path, std::size_t limit) {
  host::HostFiles host;
  auto routed = host_route(world, host, path, LinkHandling::follow);
  if (!routed) {
    auto content = read_volume_file(world, path);
    if (!content) return fail(content.error().code);
    if (content->size() > limit + 1) content->resize(limit + 1);
    return content;
  }
  if (!*routed) return fail(routed->error().code);
  auto opened = open_plain_file((*routed)->host, (*routed)->root, O_RDONLY);
  if (!opened) return fail(opened.error().code);
  Descriptor file{*opened};
  std::string bytes;
  char chunk[65536];
  while (bytes.size() <= limit) {
    const ssize_t n = ::read(file.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return host_fail_errno(errno);
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  if (bytes.size() > limit + 1) bytes.resize(limit + 1);
  return bytes;
}

OsResult<void> write_document(World& world, std::u16string_view path, std::string_view bytes) {
  host::HostFiles host;
  auto routed = host_route(world, host, path, LinkHandling::follow);
  if (!routed) {
    if (auto written = write_volume_file(world, path, std::string(bytes)); !written) return fail(written.error().code);
    return {};
  }
  if (!*routed) return fail(routed->error().code);
  const HostRoute& r = **routed;
  // An existing file opens without truncating, links followed; only once it
  // is known to lie inside is it cut and written. A new one is made beside
  // a folder inside, never through a link.
  auto opened = open_plain_file(r.host, r.root, O_WRONLY);
  if (!opened && opened.error().code != os_error::file_not_found) return fail(opened.error().code);
  Descriptor file{opened.value_or(-1)};
  if (file.fd < 0) {
    // Made in the folder as it is opened now (its kernel path inside), so
    // a folder swapped for a link meanwhile leads nowhere else.
    const auto slash = r.host.rfind('/');
    const std::string parent = slash == 0 ? "/" : r.host.substr(0, slash);
    Descriptor folder{::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0) return fail(os_error::path_not_found);
    const auto real_folder = host::descriptor_path(folder.fd);
    if (!real_folder || !within(*real_folder, r.root)) return fail(os_error::access_denied);
    file.fd = ::openat(folder.fd, r.host.substr(slash + 1).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0644);
  }
  if (file.fd < 0) return host_fail_errno(errno);
  const auto real = host::descriptor_path(file.fd);
  if (!real || !within(*real, r.root)) return fail(os_error::access_denied);
  if (::ftruncate(file.fd, 0) != 0) return host_fail_errno(errno);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(file.fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return host_fail_errno(errno);
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

HostDriveFiles::HostDriveFiles(World& world, Files& simulated) : world_(world), simulated_(simulated) {}

HostDriveFiles::~HostDriveFiles() = default;

std::size_t HostDriveFiles::open_host_handles() const {
  const std::scoped_lock lock(mutex_);
  return handles_.size() + listings_.size();
}

OsResult<void> HostDriveFiles::attach_host_folder(char16_t letter, std::string_view folder) {
  if (folder.empty() || folder.front() != '/') return fail(os_error::invalid_name);
  const std::string resolved = resolved_folder(folder);
  std::unique_lock lock(world_.mutex);
  if (!add_drive(world_, letter, true)) return fail(os_error::already_exists);
  world_.drives[upcase_unit(letter)].host_folder = resolved;
  return {};
}

std::optional<OsResult<HostRoute>> HostDriveFiles::route(std::u16string_view path, LinkHandling last) {
  std::shared_lock lock(world_.mutex);
  return host_route(world_, host_, path, last);
}

FileHandle HostDriveFiles::remember(Held held) {
  const std::scoped_lock lock(mutex_);
  const FileHandle handle{kHostHandleBit | next_};
  next_ += 4;
  handles_.emplace(handle.value, std::move(held));
  return handle;
}

std::optional<HostDriveFiles::Held> HostDriveFiles::held(FileHandle handle) const {
  const std::scoped_lock lock(mutex_);
  const auto it = handles_.find(handle.value);
  if (it == handles_.end()) return std::nullopt;
  return it->second;
}

bool HostDriveFiles::inside(FileHandle inner, const std::string& root) {
  auto path = host_.final_path(inner, kPathCapacity);
  return path && path->fits() && within(utf16_to_utf8(path->text), root);
}

OsResult<void> HostDriveFiles::check_parent(const HostRoute& route) {
  const auto slash = route.host.rfind('/');
  const std::string parent = slash == 0 ? "/" : route.host.substr(0, slash);
  auto opened = host_.open(utf8_to_utf16(parent), LinkHandling::follow);
  if (!opened) return fail(opened.error().code);
  const bool ok = inside(*opened, route.root);
  (void)host_.close(*opened);
  if (!ok) return fail(os_error::access_denied);
  return {};
}

std::optional<FileIdentity> HostDriveFiles::identity_at(const std::string& host) {
  auto opened = host_.open(utf8_to_utf16(host), LinkHandling::open_reparse_point);
  if (!opened) return std::nullopt;
  auto identity = host_.file_identity(*opened);
  (void)host_.close(*opened);
  if (!identity) return std::nullopt;
  return *identity;
}

OsResult<void> HostDriveFiles::check_deletable(const std::string& host) {
  const auto identity = identity_at(host);
  if (!identity) return {};
  const std::scoped_lock lock(mutex_);
  for (const auto& [value, other] : handles_) {
    if (other.identity == identity && (other.share & file_access::share_delete) == 0) {
      return fail(os_error::sharing_violation);
    }
  }
  return {};
}

OsResult<FileHandle> HostDriveFiles::open(std::u16string_view path, LinkHandling links) {
  auto routed = route(path, links);
  if (!routed) return simulated_.open(path, links);
  if (!*routed) return fail(routed->error().code);
  const HostRoute& r = **routed;
  auto opened = host_.open(utf8_to_utf16(r.host), links);
  if (!opened) return fail(opened.error().code);
  if (!inside(*opened, r.root)) {
    (void)host_.close(*opened);
    return fail(os_error::access_denied);
  }
  return remember(Held{*opened, r.root, r.volume});
}

OsResult<AttributeTag> HostDriveFiles::attribute_tag(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.attribute_tag(handle);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  auto tag = host_.attribute_tag(h->inner);
  if (!tag) return fail(tag.error().code);
  return *tag;
}

OsResult<SizedText> HostDriveFiles::final_path(FileHandle handle, std::size_t capacity) {
  if (!(handle.value & kHostHandleBit)) return simulated_.final_path(handle, capacity);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  auto path = host_.final_path(h->inner, kPathCapacity);
  if (!path) return fail(path.error().code);
  if (!path->fits()) return fail(os_error::filename_exced_range);
  const std::string host = utf16_to_utf8(path->text);
  if (!within(host, h->root)) return fail(os_error::file_not_found);  // moved out since
  std::u16string out = h->volume;
  const std::string rest = host.substr(h->root == "/" ? 1 : std::min(host.size(), h->root.size() + 1));
  const std::u16string names = utf8_to_utf16(rest);
  for (const PathComponent& name : path_components(names)) {
    // A host name the volume could not hold cannot be named on it.
    if (name.kind != PathComponentKind::normal || !is_valid_file_name(name.text)) {
      return fail(os_error::invalid_name);
    }
    out += u'\\';
    out += name.text;
  }
  // A drive's root is "\\?\D:\".
  if (out.size() == 6 && out[5] == u':') out += u'\\';
  SizedText sized;
  if (out.size() + 1 > capacity) {
    sized.required = out.size() + 1;
  } else {
    sized.text = std::move(out);
  }
  return sized;
}

OsResult<void> HostDriveFiles::close(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.close(handle);
  Held h;
  {
    const std::scoped_lock lock(mutex_);
    const auto it = handles_.find(handle.value);
    if (it == handles_.end()) return fail(os_error::invalid_handle);
    h = std::move(it->second);
    handles_.erase(it);
  }
  if (auto closed = host_.close(h.inner); !closed) return fail(closed.error().code);
  return {};
}

OsResult<FileHandle> HostDriveFiles::reopen_for_reading(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.reopen_for_reading(handle);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  auto opened = host_.reopen_for_reading(h->inner);
  if (!opened) return fail(opened.error().code);
  return remember(Held{*opened, h->root, h->volume});
}

OsResult<std::size_t> HostDriveFiles::read(FileHandle handle, std::span<std::byte> buffer) {
  if (!(handle.value & kHostHandleBit)) return simulated_.read(handle, buffer);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  auto n = host_.read(h->inner, buffer);
  if (!n) return fail(n.error().code);
  return *n;
}

OsResult<SizedText> HostDriveFiles::current_directory(std::size_t capacity) {
  return simulated_.current_directory(capacity);
}

OsResult<FindFirst> HostDriveFiles::find_first(std::u16string_view folder) {
  auto routed = route(folder, LinkHandling::follow);
  if (!routed) return simulated_.find_first(folder);
  if (!*routed) return fail(routed->error().code);
  const HostRoute& r = **routed;
  // The listing is read from the folder opened and decided on here
  // (platform/host/folder_entries.h), never from its path named again.
  auto opened = host::open_folder(r.host);
  if (!opened) {
    if (opened.error().value() != ENOTDIR) return host_fail_errno(opened.error().value());
    // No folder: a file outside the root is refused as any entry there is.
    auto entry = host_.open(utf8_to_utf16(r.host), LinkHandling::follow);
    if (!entry) return fail(entry.error().code);
    const bool ok = inside(*entry, r.root);
    (void)host_.close(*entry);
    return fail(ok ? os_error::path_not_found : os_error::access_denied);
  }
  Descriptor held{*opened};
  const auto real = host::descriptor_path(held.fd);
  if (!real || !within(*real, r.root)) return fail(os_error::access_denied);
  struct stat own {};
  if (::fstat(held.fd, &own) != 0) return host_fail_errno(errno);
  auto read = host::read_open_folder(std::exchange(held.fd, -1), false);
  if (!read) return host_fail_errno(read.error().value());
  // The whole listing at once, in the volume's order: "." and ".." first
  // (not for a drive's root; both with the folder's own time), then by
  // upper-cased name; a host name the volume could not hold is left out.
  const bool root = r.drive && r.host == r.root;
  std::vector<FindData> entries;
  entries.reserve(read->size() + 2);
  if (!root) {
    entries.push_back(host::find_data_of(u".", own));
    entries.push_back(host::find_data_of(u"..", own));
  }
  std::vector<std::pair<std::u16string, FindData>> named;
  named.reserve(read->size());
  for (const host::FolderEntryStatus& entry : *read) {
    std::u16string name = utf8_to_utf16(entry.name);
    if (!is_valid_file_name(name)) continue;
    std::u16string key = upcase_name(name);
    named.emplace_back(std::move(key), host::find_data_of(std::move(name), entry.own));
  }
  std::sort(named.begin(), named.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, data] : named) entries.push_back(std::move(data));
  if (entries.empty()) return fail(os_error::file_not_found);
  FindData first = std::move(entries.front());
  const std::scoped_lock lock(mutex_);
  const FileHandle handle{kHostHandleBit | next_};
  next_ += 4;
  listings_.emplace(handle.value, Listing{std::move(entries), 1});
  return FindFirst{handle, std::move(first)};
}

OsResult<FindData> HostDriveFiles::find_next(FileHandle search) {
  if (!(search.value & kHostHandleBit)) return simulated_.find_next(search);
  const std::scoped_lock lock(mutex_);
  const auto it = listings_.find(search.value);
  if (it == listings_.end()) return fail(os_error::invalid_handle);
  if (it->second.next >= it->second.entries.size()) return fail(os_error::no_more_files);
  return it->second.entries[it->second.next++];
}

OsResult<void> HostDriveFiles::find_close(FileHandle search) {
  if (!(search.value & kHostHandleBit)) return simulated_.find_close(search);
  const std::scoped_lock lock(mutex_);
  if (listings_.erase(search.value) == 0) return fail(os_error::invalid_handle);
  return {};
}

OsResult<std::uint64_t> HostDriveFiles::last_write_time(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.last_write_time(handle);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  auto time = host_.last_write_time(h->inner);
  if (!time) return fail(time.error().code);
  return *time;
}

OsResult<std::uint64_t> HostDriveFiles::file_size(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.file_size(handle);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  auto size = host_.file_size(h->inner);
  if (!size) return fail(size.error().code);
  return *size;
}

OsResult<FileType> HostDriveFiles::file_type(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.file_type(handle);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  auto type = host_.file_type(h->inner);
  if (!type) return fail(type.error().code);
  return *type;
}

std::optional<std::u16string> HostDriveFiles::volume_path_of_host(std::string_view host_path) {
  std::shared_lock lock(world_.mutex);
  return sim::volume_path_of_host(world_, host_path);
}

OsResult<FileHandle> HostDriveFiles::create_new_file(std::u16string_view path) {
  auto routed = route(path, LinkHandling::open_reparse_point);
  if (!routed) return simulated_.create_new_file(path);
  if (!*routed) return fail(routed->error().code);
  if (auto ok = check_parent(**routed); !ok) return fail(ok.error().code);
  auto made = host_.create_new_file(utf8_to_utf16((*routed)->host));
  if (!made) return fail(made.error().code);
  std::optional<FileIdentity> identity;
  if (auto known = host_.file_identity(*made)) identity = *known;
  // Written without sharing, as the volume's own new files are.
  return remember(Held{*made, (*routed)->root, (*routed)->volume, file_access::generic_write, 0, identity});
}

OsResult<std::size_t> HostDriveFiles::write(FileHandle handle, std::span<const std::byte> bytes) {
  if (!(handle.value & kHostHandleBit)) return simulated_.write(handle, bytes);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  auto n = host_.write(h->inner, bytes);
  if (!n) return fail(n.error().code);
  return *n;
}

OsResult<void> HostDriveFiles::flush(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.flush(handle);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  if (auto flushed = host_.flush(h->inner); !flushed) return fail(flushed.error().code);
  return {};
}

OsResult<void> HostDriveFiles::move_replacing(std::u16string_view from, std::u16string_view to) {
  return move(from, to, true);
}

OsResult<void> HostDriveFiles::move_without_replacing(std::u16string_view from, std::u16string_view to) {
  return move(from, to, false);
}

// MoveFileExW within one backed root: the folder of each side must lie
// inside it and the source must be deletable, and the destination too
// when it is replaced; across roots, or between a root and the in-memory
// volume, 17 as between volumes.
OsResult<void> HostDriveFiles::move(std::u16string_view from, std::u16string_view to, bool replacing) {
  auto source = route(from, LinkHandling::open_reparse_point);
  auto destination = route(to, LinkHandling::open_reparse_point);
  if (!source && !destination) {
    return replacing ? simulated_.move_replacing(from, to) : simulated_.move_without_replacing(from, to);
  }
  if (!source || !destination || (*source && *destination && (*source)->root != (*destination)->root)) {
    return fail(os_error::not_same_device);
  }
  if (!*source) return fail(source->error().code);
  if (!*destination) return fail(destination->error().code);
  if (auto ok = check_parent(**source); !ok) return fail(ok.error().code);
  if (auto ok = check_parent(**destination); !ok) return fail(ok.error().code);
  if (auto ok = check_deletable((*source)->host); !ok) return fail(ok.error().code);
  if (replacing) {
    if (auto ok = check_deletable((*destination)->host); !ok) return fail(ok.error().code);
  }
  const std::u16string host_from = utf8_to_utf16((*source)->host);
  const std::u16string host_to = utf8_to_utf16((*destination)->host);
  auto moved = replacing ? host_.move_replacing(host_from, host_to) : host_.move_without_replacing(host_from, host_to);
  if (!moved) return fail(moved.error().code);
  return {};
}

OsResult<void> HostDriveFiles::delete_file(std::u16string_view path) {
  auto routed = route(path, LinkHandling::open_reparse_point);
  if (!routed) return simulated_.delete_file(path);
  if (!*routed) return fail(routed->error().code);
  if (auto ok = check_parent(**routed); !ok) return fail(ok.error().code);
  if (auto ok = check_deletable((*routed)->host); !ok) return fail(ok.error().code);
  if (auto removed = host_.delete_file(utf8_to_utf16((*routed)->host)); !removed) return fail(removed.error().code);
  return {};
}

OsResult<void> HostDriveFiles::create_directory(std::u16string_view path) {
  auto routed = route(path, LinkHandling::open_reparse_point);
  if (!routed) return simulated_.create_directory(path);
  if (!*routed) return fail(routed->error().code);
  if (auto ok = check_parent(**routed); !ok) return fail(ok.error().code);
  if (auto made = host_.create_directory(utf8_to_utf16((*routed)->host)); !made) return fail(made.error().code);
  return {};
}

OsResult<void> HostDriveFiles::remove_directory(std::u16string_view path) {
  auto routed = route(path, LinkHandling::open_reparse_point);
  if (!routed) return simulated_.remove_directory(path);
  if (!*routed) return fail(routed->error().code);
  if (auto ok = check_parent(**routed); !ok) return fail(ok.error().code);
  if (auto ok = check_deletable((*routed)->host); !ok) return fail(ok.error().code);
  if (auto removed = host_.remove_directory(utf8_to_utf16((*routed)->host)); !removed) return fail(removed.error().code);
  return {};
}

OsResult<FileHandle> HostDriveFiles::create_file(std::u16string_view path, const FileOpen& open) {
  const bool own_link = (open.flags_and_attributes & file_access::open_reparse_point) != 0;
  const bool create = open.creation_disposition == file_access::create_new;
  auto routed = route(path, create || own_link ? LinkHandling::open_reparse_point : LinkHandling::follow);
  if (!routed) return simulated_.create_file(path, open);
  if (!*routed) return fail(routed->error().code);
  const HostRoute& r = **routed;
  if (create) {
    if (auto ok = check_parent(r); !ok) return fail(ok.error().code);
  }
  auto opened = host_.create_file(utf8_to_utf16(r.host), open);
  if (!opened) return fail(opened.error().code);
  if (!inside(*opened, r.root)) {
    (void)host_.close(*opened);
    return fail(os_error::access_denied);
  }
  std::optional<FileIdentity> identity;
  if (auto known = host_.file_identity(*opened)) identity = *known;
  {
    const std::scoped_lock lock(mutex_);
    for (const auto& [value, other] : handles_) {
      if (identity && other.identity == identity &&
          host_sharing_conflict(open.desired_access, open.share_mode, other.access, other.share)) {
        (void)host_.close(*opened);
        return fail(os_error::sharing_violation);
      }
    }
  }
  return remember(Held{*opened, r.root, r.volume, open.desired_access, open.share_mode, identity});
}

OsResult<FileIdentity> HostDriveFiles::file_identity(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.file_identity(handle);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  auto identity = host_.file_identity(h->inner);
  if (!identity) return fail(identity.error().code);
  return *identity;
}

OsResult<void> HostDriveFiles::lock_file_exclusive(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.lock_file_exclusive(handle);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  if (auto locked = host_.lock_file_exclusive(h->inner); !locked) return fail(locked.error().code);
  return {};
}

std::optional<std::string> HostDriveFiles::host_path_of(std::u16string_view path) {
  auto routed = route(path, LinkHandling::follow);
  if (!routed || !*routed || !(*routed)->drive) return std::nullopt;
  return (*routed)->host;
}

OsResult<void> HostDriveFiles::back_folder(std::u16string_view path, std::string_view host_folder, bool place_seed) {
  if (host_folder.empty() || host_folder.front() != '/' || host_folder.find('\0') != std::string_view::npos) {
    return fail(os_error::invalid_name);
  }
  struct stat status {};
  const std::string folder(host_folder);
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return fail(os_error::path_not_found);
  const std::string resolved = resolved_folder(folder);
  std::u16string volume;
  std::vector<std::pair<std::u16string, EntryState>> seed;  // by their path below the folder, parents first
  {
    std::unique_lock lock(world_.mutex);
    auto found = find_entry(world_, path);
    if (!found) return fail(os_error::path_not_found);
    EntryState& entry = world_.entries.at(*found);
    if (entry.kind != EntryKind::directory || entry.parent == 0) return fail(os_error::access_denied);
    if (const auto drive = world_.drives.find(upcase_unit(path_prefix(path).drive));
        drive != world_.drives.end() && !drive->second.host_folder.empty()) {
      return fail(os_error::already_exists);
    }
    for (const std::uint64_t other : world_.host_backed_folders) {
      const auto there = entry_volume_path(world_, other);
      const auto here = entry_volume_path(world_, *found);
      if (there && here && (host_volume_within(*there, *here) || host_volume_within(*here, *there))) {
        return fail(os_error::already_exists);
      }
    }
    volume = *entry_volume_path(world_, *found);
    // What the volume holds below the folder, parents before children.
    std::vector<std::pair<std::u16string, std::uint64_t>> pending{{u"", *found}};
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const auto [below, id] = pending[i];
      const EntryState& at = world_.entries.at(id);
      for (const auto& [key, child] : at.children) {
        const EntryState& state = world_.entries.at(child);
        const std::u16string name = below.empty() ? state.name : below + u"\\" + state.name;
        seed.emplace_back(name, state);
        if (state.kind == EntryKind::directory) pending.emplace_back(name, child);
      }
    }
    std::vector<std::uint64_t> children;
    for (const auto& [key, child] : entry.children) children.push_back(child);
    for (const std::uint64_t child : children) remove_entry(world_, child);
    world_.entries.at(*found).host_folder = resolved;
    world_.host_backed_folders.push_back(*found);
  }
  if (place_seed) place_seed_entries(volume, seed);
  return {};
}

void HostDriveFiles::place_seed_entries(std::u16string_view volume,
                                        const std::vector<std::pair<std::u16string, EntryState>>& seed) {
  for (const auto& [below, entry] : seed) {
    const std::u16string at = std::u16string(volume) + u"\\" + below;
    auto routed = route(at, LinkHandling::open_reparse_point);
    if (!routed || !*routed) continue;
    const HostRoute& r = **routed;
    struct stat status {};
    if (::lstat(r.host.c_str(), &status) == 0) continue;  // the host folder has its own
    switch (entry.kind) {
      case EntryKind::directory:
        (void)create_directory(at);
        break;
      case EntryKind::file: {
        auto made = create_new_file(at);
        if (!made) break;
        {
          UniqueFileHandle writer(*this, *made);
          if (entry.content && !entry.content->empty()) {
            (void)write(writer.get(), std::as_bytes(std::span(entry.content->data(), entry.content->size())));
          }
        }
        // Its last-write time when the fixture gives one.
        if (entry.last_write != 0) {
          constexpr std::int64_t kTicksTo1970 = 116444736000000000;
          const std::int64_t ticks = static_cast<std::int64_t>(entry.last_write) - kTicksTo1970;
          if (ticks >= 0) {
            const struct timespec when{static_cast<time_t>(ticks / 10000000), static_cast<long>(ticks % 10000000) * 100};
            const struct timespec times[2] = {when, when};
            (void)::utimensat(AT_FDCWD, r.host.c_str(), times, AT_SYMLINK_NOFOLLOW);
          }
        }
        break;
      }
      case EntryKind::file_symlink:
      case EntryKind::directory_symlink:
      case EntryKind::junction: {
        // A link whose target stays inside, as a host link relative to the
        // link's own folder; any other is left out.
        const auto folder = parent_path(at);
        if (!folder) break;
        // Onto the verbatim folder a relative target's names are evaluated
        // one by one; an absolute one replaces it.
        std::u16string target = join_paths(*folder, entry.target);
        if (!path_prefix(target).is_verbatim()) {
          auto normal = full_path_name(target, u"C:\\");
          if (!normal) break;
          target = std::move(*normal);
        }
        if (!host_volume_within(target, volume)) break;
        auto aimed = route(target, LinkHandling::open_reparse_point);
        if (!aimed || !*aimed) break;
        const std::string link_folder = r.host.substr(0, r.host.rfind('/'));
        std::string relative;
        std::string_view from = link_folder;
        std::string_view to = (*aimed)->host;
        // Up from the link's folder to what both share, then down.
        std::size_t common = 0;
        for (std::size_t i = 0; i <= std::min(from.size(), to.size()); ++i) {
          const bool from_end = i == from.size() || from[i] == '/';
          const bool to_end = i == to.size() || to[i] == '/';
          if (from_end && to_end) common = i;
          if (i == from.size() || i == to.size() || from[i] != to[i]) break;
        }
        for (std::size_t i = common; i < from.size(); ++i) {
          if (from[i] == '/') relative += relative.empty() ? ".." : "/..";
        }
        const std::string_view down = to.size() > common ? to.substr(common + 1) : std::string_view();
        if (!down.empty()) relative += (relative.empty() ? "" : "/") + std::string(down);
        if (relative.empty()) relative = ".";
        (void)::symlink(relative.c_str(), r.host.c_str());
        break;
      }
      case EntryKind::reparse_point:
        break;
    }
  }
}

}  // namespace zor::platform::sim
