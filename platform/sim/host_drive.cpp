#include "platform/sim/internal/host_drive.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <shared_mutex>
#include <vector>

#include "platform/path.h"
#include "platform/sim/internal/files.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

constexpr std::size_t kPathCapacity = 32768;

std::unexpected<OsError> fail(std::uint32_t code) { return std::unexpected(OsError{code}); }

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

}  // namespace

HostDriveFiles::HostDriveFiles(World& world, Files& simulated) : world_(world), simulated_(simulated) {}

HostDriveFiles::~HostDriveFiles() = default;

std::size_t HostDriveFiles::open_host_handles() const {
  const std::scoped_lock lock(mutex_);
  return handles_.size() + listings_.size();
}

std::optional<std::string> HostDriveFiles::host_folder(char16_t letter) const {
  std::shared_lock lock(world_.mutex);
  const auto it = world_.drives.find(upcase_unit(letter));
  if (it == world_.drives.end() || it->second.host_folder.empty()) return std::nullopt;
  const std::string folder = it->second.host_folder;
  lock.unlock();
  return resolved_folder(folder);
}

OsResult<void> HostDriveFiles::attach_host_folder(char16_t letter, std::string_view folder) {
  if (folder.empty() || folder.front() != '/') return fail(os_error::invalid_name);
  const std::string resolved = resolved_folder(folder);
  std::unique_lock lock(world_.mutex);
  if (!add_drive(world_, letter, true)) return fail(os_error::already_exists);
  world_.drives[upcase_unit(letter)].host_folder = resolved;
  return {};
}

std::optional<OsResult<HostDriveFiles::Route>> HostDriveFiles::route(std::u16string_view path, LinkHandling last) {
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) return std::nullopt;
  {
    // Most volumes have no such drive: nothing more to look at.
    std::shared_lock lock(world_.mutex);
    if (std::none_of(world_.drives.begin(), world_.drives.end(),
                     [](const auto& drive) { return !drive.second.host_folder.empty(); })) {
      return std::nullopt;
    }
  }
  std::u16string full;
  if (path_prefix(path).is_verbatim()) {
    full = path;
  } else {
    auto current = simulated_.current_directory(kPathCapacity);
    if (!current || !current->fits()) return std::nullopt;
    auto made = full_path_name(path, current->text);
    if (!made) return std::nullopt;
    full = std::move(*made);
  }
  const PathPrefix prefix = path_prefix(full);
  const bool on_drive = prefix.kind == PathPrefixKind::drive || prefix.kind == PathPrefixKind::verbatim_drive;
  auto root = on_drive ? host_folder(prefix.drive) : std::nullopt;
  if (!root) {
    // A link of the in-memory volume may lead onto a host-backed drive.
    std::optional<std::u16string> moved;
    {
      std::shared_lock lock(world_.mutex);
      moved = host_drive_hand_over(world_, path, last);
    }
    if (!moved) return std::nullopt;
    const PathPrefix there = path_prefix(*moved);
    if (there.kind != PathPrefixKind::verbatim_drive || !host_folder(there.drive)) return std::nullopt;
    return route(*moved, last);
  }
  Route out{*root, *root, upcase_unit(prefix.drive)};
  for (const PathComponent& component : path_components(full)) {
    if (component.kind == PathComponentKind::prefix || component.kind == PathComponentKind::root) continue;
    if (component.kind != PathComponentKind::normal || !is_valid_file_name(component.text)) {
      return OsResult<Route>(fail(os_error::invalid_name));
    }
    // The stored name: the exact one when it is there, else the first entry
    // that compares equal, else the name as written (a name to create).
    std::string name = utf16_to_utf8(component.text);
    const std::string exact = out.host + (out.host == "/" ? "" : "/") + name;
    if (auto opened = host_.open(utf8_to_utf16(exact), LinkHandling::open_reparse_point)) {
      (void)host_.close(*opened);
    } else if (auto listing = host_.find_first(utf8_to_utf16(out.host))) {
      UniqueFindHandle search(host_, listing->search);
      std::optional<FindData> entry = std::move(listing->first);
      while (entry) {
        if (entry->name != u"." && entry->name != u".." && names_equal(entry->name, component.text)) {
          name = utf16_to_utf8(entry->name);
          break;
        }
        auto next = host_.find_next(search.get());
        entry = next ? std::optional<FindData>(std::move(*next)) : std::nullopt;
      }
    }
    out.host += (out.host == "/" ? "" : "/") + name;
  }
  return OsResult<Route>(std::move(out));
}

FileHandle HostDriveFiles::remember(FileHandle inner, std::string root, char16_t letter) {
  const std::scoped_lock lock(mutex_);
  const FileHandle handle{kHostHandleBit | next_};
  next_ += 4;
  handles_.emplace(handle.value, Held{inner, std::move(root), letter});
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

OsResult<void> HostDriveFiles::check_parent(const Route& route) {
  const auto slash = route.host.rfind('/');
  const std::string parent = slash == 0 ? "/" : route.host.substr(0, slash);
  auto opened = host_.open(utf8_to_utf16(parent), LinkHandling::follow);
  if (!opened) return fail(opened.error().code);
  const bool ok = inside(*opened, route.root);
  (void)host_.close(*opened);
  if (!ok) return fail(os_error::access_denied);
  return {};
}

OsResult<FileHandle> HostDriveFiles::open(std::u16string_view path, LinkHandling links) {
  auto routed = route(path, links);
  if (!routed) return simulated_.open(path, links);
  if (!*routed) return fail(routed->error().code);
  const Route& r = **routed;
  auto opened = host_.open(utf8_to_utf16(r.host), links);
  if (!opened) return fail(opened.error().code);
  if (!inside(*opened, r.root)) {
    (void)host_.close(*opened);
    return fail(os_error::access_denied);
  }
  return remember(*opened, r.root, r.letter);
}

OsResult<AttributeTag> HostDriveFiles::attribute_tag(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.attribute_tag(handle);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  return host_.attribute_tag(h->inner);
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
  std::u16string out = u"\\\\?\\";
  out += h->letter;
  out += u":\\";
  const std::string rest = host.substr(h->root == "/" ? 1 : std::min(host.size(), h->root.size() + 1));
  const std::u16string names = utf8_to_utf16(rest);
  for (const PathComponent& name : path_components(names)) {
    // A host name the volume could not hold cannot be named on it.
    if (name.kind != PathComponentKind::normal || !is_valid_file_name(name.text)) {
      return fail(os_error::invalid_name);
    }
    if (out.back() != u'\\') out += u'\\';
    out += name.text;
  }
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
  return host_.close(h.inner);
}

OsResult<FileHandle> HostDriveFiles::reopen_for_reading(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.reopen_for_reading(handle);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  auto opened = host_.reopen_for_reading(h->inner);
  if (!opened) return fail(opened.error().code);
  return remember(*opened, h->root, h->letter);
}

OsResult<std::size_t> HostDriveFiles::read(FileHandle handle, std::span<std::byte> buffer) {
  if (!(handle.value & kHostHandleBit)) return simulated_.read(handle, buffer);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  return host_.read(h->inner, buffer);
}

OsResult<SizedText> HostDriveFiles::current_directory(std::size_t capacity) {
  return simulated_.current_directory(capacity);
}

OsResult<FindFirst> HostDriveFiles::find_first(std::u16string_view folder) {
  auto routed = route(folder, LinkHandling::follow);
  if (!routed) return simulated_.find_first(folder);
  if (!*routed) return fail(routed->error().code);
  const Route& r = **routed;
  auto opened = host_.open(utf8_to_utf16(r.host), LinkHandling::follow);
  if (!opened) return fail(opened.error().code);
  const bool ok = inside(*opened, r.root);
  auto tag = host_.attribute_tag(*opened);
  (void)host_.close(*opened);
  if (!ok) return fail(os_error::access_denied);
  if (!tag || (tag->attributes & file_attribute::directory) == 0) return fail(os_error::path_not_found);
  // The whole listing at once, in the volume's order: "." and ".." first
  // (not for a root), then by upper-cased name; a host name the volume
  // could not hold is left out.
  auto listing = host_.find_first(utf8_to_utf16(r.host));
  if (!listing) return fail(listing.error().code);
  UniqueFindHandle search(host_, listing->search);
  const bool root = r.host == r.root;
  std::vector<FindData> dots;
  std::vector<FindData> entries;
  for (std::optional<FindData> entry = std::move(listing->first); entry;) {
    if (entry->name == u"." || entry->name == u"..") {
      if (!root) dots.push_back(std::move(*entry));
    } else if (is_valid_file_name(entry->name)) {
      entries.push_back(std::move(*entry));
    }
    auto next = host_.find_next(search.get());
    if (!next && next.error().code != os_error::no_more_files) return fail(next.error().code);
    entry = next ? std::optional<FindData>(std::move(*next)) : std::nullopt;
  }
  std::sort(dots.begin(), dots.end(),
            [](const FindData& a, const FindData& b) { return a.name.size() < b.name.size(); });
  std::sort(entries.begin(), entries.end(),
            [](const FindData& a, const FindData& b) { return upcase_name(a.name) < upcase_name(b.name); });
  dots.insert(dots.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  if (dots.empty()) return fail(os_error::file_not_found);
  FindData first = std::move(dots.front());
  const std::scoped_lock lock(mutex_);
  const FileHandle handle{kHostHandleBit | next_};
  next_ += 4;
  listings_.emplace(handle.value, Listing{std::move(dots), 1});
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
  return host_.last_write_time(h->inner);
}

OsResult<std::uint64_t> HostDriveFiles::file_size(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.file_size(handle);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  return host_.file_size(h->inner);
}

OsResult<FileHandle> HostDriveFiles::create_new_file(std::u16string_view path) {
  auto routed = route(path, LinkHandling::open_reparse_point);
  if (!routed) return simulated_.create_new_file(path);
  if (!*routed) return fail(routed->error().code);
  if (auto ok = check_parent(**routed); !ok) return fail(ok.error().code);
  auto made = host_.create_new_file(utf8_to_utf16((*routed)->host));
  if (!made) return fail(made.error().code);
  return remember(*made, (*routed)->root, (*routed)->letter);
}

OsResult<std::size_t> HostDriveFiles::write(FileHandle handle, std::span<const std::byte> bytes) {
  if (!(handle.value & kHostHandleBit)) return simulated_.write(handle, bytes);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  return host_.write(h->inner, bytes);
}

OsResult<void> HostDriveFiles::flush(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.flush(handle);
  auto h = held(handle);
  if (!h) return fail(os_error::invalid_handle);
  return host_.flush(h->inner);
}

OsResult<void> HostDriveFiles::move_replacing(std::u16string_view from, std::u16string_view to) {
  auto source = route(from, LinkHandling::open_reparse_point);
  auto destination = route(to, LinkHandling::open_reparse_point);
  if (!source && !destination) return simulated_.move_replacing(from, to);
  if (!source || !destination || (*source && *destination && (*source)->letter != (*destination)->letter)) {
    return fail(os_error::not_same_device);
  }
  if (!*source) return fail(source->error().code);
  if (!*destination) return fail(destination->error().code);
  if (auto ok = check_parent(**source); !ok) return fail(ok.error().code);
  if (auto ok = check_parent(**destination); !ok) return fail(ok.error().code);
  return host_.move_replacing(utf8_to_utf16((*source)->host), utf8_to_utf16((*destination)->host));
}

OsResult<void> HostDriveFiles::delete_file(std::u16string_view path) {
  auto routed = route(path, LinkHandling::open_reparse_point);
  if (!routed) return simulated_.delete_file(path);
  if (!*routed) return fail(routed->error().code);
  if (auto ok = check_parent(**routed); !ok) return fail(ok.error().code);
  return host_.delete_file(utf8_to_utf16((*routed)->host));
}

OsResult<void> HostDriveFiles::create_directory(std::u16string_view path) {
  auto routed = route(path, LinkHandling::open_reparse_point);
  if (!routed) return simulated_.create_directory(path);
  if (!*routed) return fail(routed->error().code);
  if (auto ok = check_parent(**routed); !ok) return fail(ok.error().code);
  return host_.create_directory(utf8_to_utf16((*routed)->host));
}

OsResult<void> HostDriveFiles::remove_directory(std::u16string_view path) {
  auto routed = route(path, LinkHandling::open_reparse_point);
  if (!routed) return simulated_.remove_directory(path);
  if (!*routed) return fail(routed->error().code);
  if (auto ok = check_parent(**routed); !ok) return fail(ok.error().code);
  return host_.remove_directory(utf8_to_utf16((*routed)->host));
}

OsResult<FileHandle> HostDriveFiles::create_file(std::u16string_view path, const FileOpen& open) {
  auto routed = route(path, LinkHandling::open_reparse_point);
  if (!routed) return simulated_.create_file(path, open);
  return fail(os_error::call_not_implemented);
}

OsResult<FileIdentity> HostDriveFiles::file_identity(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.file_identity(handle);
  return fail(os_error::call_not_implemented);
}

OsResult<void> HostDriveFiles::lock_file_exclusive(FileHandle handle) {
  if (!(handle.value & kHostHandleBit)) return simulated_.lock_file_exclusive(handle);
  return fail(os_error::call_not_implemented);
}

OsResult<void> HostDriveFiles::move_without_replacing(std::u16string_view from, std::u16string_view to) {
  if (!route(from, LinkHandling::open_reparse_point) && !route(to, LinkHandling::open_reparse_point)) {
    return simulated_.move_without_replacing(from, to);
  }
  return fail(os_error::call_not_implemented);
}

std::optional<std::string> HostDriveFiles::host_path_of(std::u16string_view path) {
  auto routed = route(path, LinkHandling::follow);
  if (!routed || !*routed) return std::nullopt;
  return (*routed)->host;
}

}  // namespace zor::platform::sim
