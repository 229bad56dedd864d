#include "platform/sim/internal/files.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"

namespace zor::platform::sim {
namespace {

using Kind = FaultOutcome::Kind;
using Code = std::uint32_t;

constexpr bool is_ascii_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool is_link(EntryKind kind) {
  return kind == EntryKind::file_symlink || kind == EntryKind::directory_symlink || kind == EntryKind::junction ||
         kind == EntryKind::reparse_point;
}

AttributeTag attributes_of(const EntryState& e) {
  using namespace file_attribute;
  switch (e.kind) {
    case EntryKind::directory:
      return {directory, 0};
    case EntryKind::file:
      return {archive, 0};
    case EntryKind::file_symlink:
      return {archive | reparse_point, reparse_tag::symlink};
    case EntryKind::directory_symlink:
      return {directory | reparse_point, reparse_tag::symlink};
    case EntryKind::junction:
      return {directory | reparse_point, reparse_tag::mount_point};
    case EntryKind::reparse_point:
      return {(e.directory ? directory : archive) | reparse_point, e.tag};
  }
  return {};
}

const EntryState* find_state(const World& world, std::uint64_t id) {
  auto it = world.entries.find(id);
  return it == world.entries.end() ? nullptr : &it->second;
}

std::string quoted_path(std::u16string_view path) { return "`" + utf16_to_utf8(path) + "`"; }

// A path taken apart for a walk: the root folder it starts from and the
// names below it.
struct Walk {
  std::uint64_t root = 0;
  std::vector<std::u16string> names;
  bool trailing = false;  // a separator follows the last name: it must name a folder
};

// Appends the names of `text` (what follows a root separator), split on "\"
// only. Empty names are kept (no name is empty, so they fail as invalid),
// except a last one, which marks a trailing separator.
void split_names(std::u16string_view text, Walk& walk) {
  if (text.empty()) {
    return;
  }
  std::size_t pos = 0;
  while (true) {
    const auto end = text.find(u'\\', pos);
    if (end == std::u16string_view::npos) {
      walk.names.emplace_back(text.substr(pos));
      break;
    }
    walk.names.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  if (walk.names.back().empty()) {
    walk.trailing = true;
    walk.names.pop_back();
  }
}

std::expected<std::uint64_t, Code> drive_root(const World& world, char16_t letter, bool need_ready) {
  auto it = world.drives.find(upcase_unit(letter));
  if (it == world.drives.end()) {
    return std::unexpected(os_error::path_not_found);
  }
  if (need_ready && !it->second.ready) {
    return std::unexpected(os_error::not_ready);
  }
  return it->second.root;
}

std::expected<std::uint64_t, Code> share_root(const World& world, std::u16string_view server,
                                              std::u16string_view share) {
  std::pair<std::u16string, std::u16string> key{upcase_name(server), upcase_name(share)};
  auto it = world.shares.find(key);
  if (it != world.shares.end()) {
    return it->second.root;
  }
  key.second.clear();
  auto first = world.shares.lower_bound(key);
  if (first == world.shares.end() || first->first.first != key.first) {
    return std::unexpected(os_error::bad_netpath);
  }
  return std::unexpected(os_error::bad_net_name);
}

// Takes apart a full path (a verbatim path as written, any other one
// normalised) into its root folder and names. Fails as opening would when the
// root does not exist (or is not ready, with `need_ready`), and for a volume
// or device named itself.
std::expected<Walk, Code> take_apart(const World& world, std::u16string_view full, bool need_ready) {
  const PathPrefix prefix = path_prefix(full);
  const std::u16string_view rest = full.substr(prefix.length);
  if (!rest.empty() && rest.front() != u'\\') {
    return std::unexpected(os_error::invalid_name);
  }
  const std::u16string_view below = rest.empty() ? rest : rest.substr(1);
  Walk walk;
  switch (prefix.kind) {
    case PathPrefixKind::drive:
    case PathPrefixKind::verbatim_drive: {
      if (rest.empty()) {
        return std::unexpected(os_error::invalid_function);  // the volume itself
      }
      auto root = drive_root(world, prefix.drive, need_ready);
      if (!root) return std::unexpected(root.error());
      walk.root = *root;
      split_names(below, walk);
      return walk;
    }
    case PathPrefixKind::unc:
    case PathPrefixKind::verbatim_unc: {
      auto root = share_root(world, prefix.server, prefix.share);
      if (!root) return std::unexpected(root.error());
      walk.root = *root;
      split_names(below, walk);
      return walk;
    }
    case PathPrefixKind::device: {
      const std::u16string_view name = prefix.name;
      if (name.size() == 2 && is_ascii_letter(name[0]) && name[1] == u':') {
        if (rest.empty()) {
          return std::unexpected(os_error::invalid_function);  // the volume itself
        }
        auto root = drive_root(world, name[0], need_ready);
        if (!root) return std::unexpected(root.error());
        walk.root = *root;
        split_names(below, walk);
        return walk;
      }
      if (names_equal(name, u"UNC")) {
        split_names(below, walk);
        if (walk.names.empty()) {
          return std::unexpected(os_error::bad_netpath);
        }
        auto root = share_root(world, walk.names[0], walk.names.size() > 1 ? walk.names[1] : std::u16string());
        if (!root) return std::unexpected(root.error());
        walk.root = *root;
        walk.names.erase(walk.names.begin(), walk.names.begin() + std::min<std::ptrdiff_t>(2, std::ssize(walk.names)));
        return walk;
      }
      // No other device holds files.
      return std::unexpected(below.empty() ? os_error::file_not_found : os_error::path_not_found);
    }
    case PathPrefixKind::verbatim:
      return std::unexpected(below.empty() ? os_error::file_not_found : os_error::path_not_found);
    case PathPrefixKind::none:
      break;
  }
  return std::unexpected(os_error::path_not_found);
}

bool all_valid(const std::vector<std::u16string>& names, std::size_t from = 0) {
  return std::all_of(names.begin() + static_cast<std::ptrdiff_t>(from), names.end(),
                     [](const std::u16string& name) { return is_valid_file_name(name); });
}

// The length of the path a walk stands for, as the kernel would count it.
std::size_t walk_length(const World& world, const Walk& walk) {
  const EntryState* root = find_state(world, walk.root);
  std::size_t length = root == nullptr ? 0 : root->root_path.size();
  for (const auto& name : walk.names) {
    length += 1 + name.size();
  }
  return length;
}

// Puts the target of `link`, named by walk.names[at], in place of that name.
// Answers how many of the names before it stay (their folders are already
// known); a target on another root keeps none.
std::expected<std::size_t, Code> substitute(const World& world, Walk& walk, std::size_t at, const EntryState& link) {
  const std::u16string_view target = link.target;
  std::vector<std::u16string> rest(std::make_move_iterator(walk.names.begin() + static_cast<std::ptrdiff_t>(at) + 1),
                                   std::make_move_iterator(walk.names.end()));
  bool target_trailing = false;
  std::size_t kept = 0;
  const PathPrefix prefix = path_prefix(target);
  if (prefix.kind == PathPrefixKind::none && !(target.empty() || is_path_separator(target.front()))) {
    // Relative to the link's folder; ".." never climbs above the root.
    walk.names.resize(at);
    kept = at;
    std::size_t pos = 0;
    while (pos <= target.size()) {
      std::size_t end = pos;
      while (end < target.size() && !is_path_separator(target[end])) {
        ++end;
      }
      const std::u16string_view segment = target.substr(pos, end - pos);
      if (segment == u"..") {
        if (!walk.names.empty()) walk.names.pop_back();
        kept = std::min(kept, walk.names.size());
      } else if (!segment.empty() && segment != u".") {
        if (!is_valid_file_name(segment)) return std::unexpected(os_error::invalid_name);
        walk.names.emplace_back(segment);
      }
      pos = end + 1;
    }
    target_trailing = is_path_separator(target.back());
  } else {
    if (!is_absolute_path(target)) {
      return std::unexpected(os_error::invalid_name);  // refused when the link was made
    }
    const auto full = full_path_name(target, u"");
    if (!full || full->size() > kMaxPathUnits) {
      return std::unexpected(os_error::filename_exced_range);
    }
    auto next = take_apart(world, *full, true);
    if (!next) return std::unexpected(next.error());
    if (!all_valid(next->names)) return std::unexpected(os_error::invalid_name);
    target_trailing = next->trailing;
    walk.root = next->root;
    walk.names = std::move(next->names);
  }
  if (rest.empty()) {
    walk.trailing = walk.trailing || target_trailing;
  }
  walk.names.insert(walk.names.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  if (walk_length(world, walk) > kMaxPathUnits) {
    return std::unexpected(os_error::filename_exced_range);
  }
  return kept;
}

struct Opened {
  std::uint64_t entry = 0;
  AttributeTag info;
};

// The full path CreateFileW would work on for `path`, or the error it gives
// for a path it cannot take; the caller holds the lock.
std::expected<std::u16string, Code> checked_full_path(const World& world, std::u16string_view path) {
  if (path.empty()) {
    return std::unexpected(os_error::path_not_found);
  }
  if (path.find(u'\0') != std::u16string_view::npos) {
    return std::unexpected(os_error::invalid_name);
  }
  if (path.size() > kMaxPathUnits) {
    return std::unexpected(os_error::filename_exced_range);
  }
  auto full = full_path_name(path, world.current_directory);
  if (!full) {
    return std::unexpected(os_error::path_not_found);
  }
  if (full->size() > kMaxPathUnits) {
    return std::unexpected(os_error::filename_exced_range);
  }
  return std::move(*full);
}

std::expected<std::u16string, Code> final_path_of(const World& world, std::uint64_t id);

// What CreateFileW would open for `path`; the caller holds the lock. Bounded
// whatever the text: the path is at most kMaxPathUnits units, each link
// followed replaces one name by at most that many, and at most
// kMaxLinksFollowed links are followed. With `handed_over`, a walk that
// reaches a folder backed by a host folder (a drive's root, or a folder
// of this volume) stops there: where, and what is left, is put in
// `handed_over` and the answer is path_not_found.
std::expected<Opened, Code> resolve(const World& world, std::u16string_view path, LinkHandling links,
                                    HostHandOver* handed_over = nullptr) {
  const auto full = checked_full_path(world, path);
  if (!full) return std::unexpected(full.error());
  auto walk = take_apart(world, *full, true);
  if (!walk) return std::unexpected(walk.error());
  if (!all_valid(walk->names)) return std::unexpected(os_error::invalid_name);
  auto hand_over = [&]() -> bool {
    if (handed_over == nullptr) return false;
    for (const auto& [letter, drive] : world.drives) {
      if (drive.root != walk->root || drive.host_folder.empty()) continue;
      *handed_over = HostHandOver{std::u16string(u"\\\\?\\") + letter + u":", drive.host_folder, true,
                                  walk->names, walk->trailing};
      return true;
    }
    return false;
  };
  // The walk stepped into a folder backed by a host folder: the names
  // after the `next` walked so far are the host's.
  auto hand_over_below = [&](const EntryState& folder, std::size_t next) -> bool {
    if (handed_over == nullptr || folder.host_folder.empty()) return false;
    auto volume = final_path_of(world, folder.id);
    if (!volume) return false;
    *handed_over = HostHandOver{std::move(*volume), folder.host_folder, false,
                                std::vector<std::u16string>(walk->names.begin() + static_cast<std::ptrdiff_t>(next),
                                                            walk->names.end()),
                                walk->trailing};
    return true;
  };
  if (hand_over()) return std::unexpected(os_error::path_not_found);

  std::vector<std::uint64_t> trail;  // the entry each name walked so far led to
  std::uint64_t at = walk->root;
  int followed = 0;
  std::size_t i = 0;
  while (i < walk->names.size()) {
    const EntryState* folder = find_state(world, at);
    if (folder == nullptr) return std::unexpected(os_error::path_not_found);
    const bool last = i + 1 == walk->names.size();
    const auto found = folder->children.find(upcase_name(walk->names[i]));
    if (found == folder->children.end()) {
      return std::unexpected(last ? os_error::file_not_found : os_error::path_not_found);
    }
    const EntryState* entry = find_state(world, found->second);
    if (entry == nullptr) return std::unexpected(os_error::path_not_found);
    if (is_link(entry->kind) && (!last || links == LinkHandling::follow)) {
      if (entry->kind == EntryKind::reparse_point) {
        return std::unexpected(os_error::cant_access_file);
      }
      if (followed == kMaxLinksFollowed) {
        return std::unexpected(os_error::cant_resolve_filename);
      }
      ++followed;
      auto kept = substitute(world, *walk, i, *entry);
      if (!kept) return std::unexpected(kept.error());
      if (hand_over()) return std::unexpected(os_error::path_not_found);
      trail.resize(*kept);
      i = *kept;
      at = i == 0 ? walk->root : trail.back();
      continue;
    }
    if (!last && entry->kind != EntryKind::directory) {
      return std::unexpected(os_error::path_not_found);  // a name below a file
    }
    trail.push_back(entry->id);
    at = entry->id;
    ++i;
    if (entry->kind == EntryKind::directory && hand_over_below(*entry, i)) {
      return std::unexpected(os_error::path_not_found);
    }
  }
  const EntryState* entry = find_state(world, at);
  if (entry == nullptr) return std::unexpected(os_error::path_not_found);
  const AttributeTag info = attributes_of(*entry);
  if (walk->trailing && (info.attributes & file_attribute::directory) == 0) {
    return std::unexpected(os_error::invalid_name);
  }
  if (entry->refusal != 0) {
    return std::unexpected(entry->refusal);
  }
  return Opened{entry->id, info};
}

// The verbatim path of an entry, names in their stored case.
std::expected<std::u16string, Code> final_path_of(const World& world, std::uint64_t id) {
  std::vector<const std::u16string*> names;
  const EntryState* e = find_state(world, id);
  while (e != nullptr && e->parent != 0) {
    names.push_back(&e->name);
    e = find_state(world, e->parent);
  }
  if (e == nullptr) {
    return std::unexpected(os_error::file_not_found);  // removed since it was opened
  }
  if (e->drive != 0) {
    auto drive = world.drives.find(e->drive);
    if (drive != world.drives.end() && !drive->second.ready) {
      return std::unexpected(os_error::not_ready);
    }
  }
  std::u16string out = e->root_path;
  if (names.empty()) {
    out.push_back(u'\\');
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    out.push_back(u'\\');
    out.append(**it);
  }
  return out;
}

SizedText sized(std::u16string text, std::size_t capacity) {
  if (text.size() + 1 > capacity) {
    return SizedText{{}, text.size() + 1};
  }
  return SizedText{std::move(text), 0};
}

std::string root_error_text(Code code) {
  switch (code) {
    case os_error::path_not_found: return "no such drive";
    case os_error::bad_netpath: return "no such server";
    case os_error::bad_net_name: return "no such share";
    case os_error::invalid_function: return "names a volume, not a folder on it";
    default: return "no such drive or share";
  }
}

// A drive or share path for the desktop side: verbatim as written,
// otherwise normalised, refusing what normalising would change in a name.
std::expected<std::u16string, std::string> stored_form(std::u16string_view path) {
  if (path.size() > kMaxPathUnits) {
    return std::unexpected("longer than " + std::to_string(kMaxPathUnits) + " UTF-16 units");
  }
  const PathPrefix prefix = path_prefix(path);
  const bool on_root = prefix.kind == PathPrefixKind::drive || prefix.kind == PathPrefixKind::unc ||
                       prefix.kind == PathPrefixKind::verbatim_drive || prefix.kind == PathPrefixKind::verbatim_unc;
  if (!on_root || !is_absolute_path(path)) {
    return std::unexpected(quoted_path(path) + " is not an absolute path on a drive or a share");
  }
  if (prefix.is_verbatim()) {
    return std::u16string(path);
  }
  std::size_t pos = prefix.length + 1;
  while (pos < path.size()) {
    std::size_t end = pos;
    while (end < path.size() && !is_path_separator(path[end])) {
      ++end;
    }
    const std::u16string_view segment = path.substr(pos, end - pos);
    if (segment.empty() || segment == u"." || segment == u"..") {
      return std::unexpected(quoted_path(path) + ": write the path without empty names, `.` and `..`");
    }
    if (segment.back() == u'.' || segment.back() == u' ') {
      return std::unexpected(quoted_path(path) +
                             ": a name ending in a period or a space is written in a verbatim path (\\\\?\\...)");
    }
    pos = end + 1;
  }
  if (!path.empty() && path.size() > prefix.length + 1 && is_path_separator(path.back())) {
    return std::unexpected(quoted_path(path) + ": write the path without empty names, `.` and `..`");
  }
  return *normalize_path(path);
}

// The text of a walk's root and its first `count` names, for messages:
// "C:\a" or "\\server\share\a".
std::u16string walk_text(const World& world, const Walk& walk, std::size_t count) {
  const EntryState* root = find_state(world, walk.root);
  std::u16string out;
  if (root != nullptr && root->drive != 0) {
    out = {root->drive, u':'};
  } else if (root != nullptr && root->root_path.size() >= 8) {
    out = u"\\\\";
    out.append(root->root_path, 8);  // after "\\?\UNC\"
  }
  out.push_back(u'\\');
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out.push_back(u'\\');
    out.append(walk.names[i]);
  }
  return out;
}

// The entry at `walk`'s names, every folder on the way a real folder.
std::expected<std::uint64_t, std::string> find_stored(const World& world, const Walk& walk, std::size_t count) {
  std::uint64_t at = walk.root;
  for (std::size_t i = 0; i < count; ++i) {
    const EntryState* folder = find_state(world, at);
    if (folder == nullptr || folder->kind != EntryKind::directory) {
      return std::unexpected(quoted_path(walk_text(world, walk, i)) + " is not a folder");
    }
    const auto found = folder->children.find(upcase_name(walk.names[i]));
    if (found == folder->children.end()) {
      return std::unexpected(quoted_path(walk_text(world, walk, i + 1)) + " does not exist");
    }
    at = found->second;
  }
  return at;
}

std::expected<Walk, std::string> stored_walk(const World& world, std::u16string_view path) {
  auto full = stored_form(path);
  if (!full) return std::unexpected(full.error());
  auto walk = take_apart(world, *full, false);
  if (!walk) {
    return std::unexpected(quoted_path(path) + ": " + root_error_text(walk.error()));
  }
  if (walk->trailing) {
    return std::unexpected(quoted_path(path) + ": write the path without empty names, `.` and `..`");
  }
  for (const auto& name : walk->names) {
    if (!is_valid_file_name(name)) {
      return std::unexpected(quoted_path(name) + " is not a valid file name");
    }
  }
  return std::move(*walk);
}

std::uint64_t add_root(World& world, std::u16string root_path, char16_t drive) {
  EntryState root;
  root.id = world.next_entry++;
  root.kind = EntryKind::directory;
  root.root_path = std::move(root_path);
  root.drive = drive;
  const std::uint64_t id = root.id;
  world.entries.emplace(id, std::move(root));
  return id;
}

// Adds an open handle to the table and its entry's index.
void add_file_handle(World& world, std::uint64_t value, FileHandleState state) {
  world.file_handles_by_entry.emplace(state.entry, value);
  world.file_handles.emplace(value, std::move(state));
}

// The handles open on one entry.
template <class F>
bool any_handle_on(const World& world, std::uint64_t entry, F&& test) {
  auto [from, to] = world.file_handles_by_entry.equal_range(entry);
  for (auto it = from; it != to; ++it) {
    auto found = world.file_handles.find(it->second);
    if (found != world.file_handles.end() && test(it->second, found->second)) return true;
  }
  return false;
}

// Whether a handle created for writing (without sharing) is open on the
// entry.
bool held_for_writing(const World& world, std::uint64_t entry) {
  return any_handle_on(world, entry, [](std::uint64_t, const FileHandleState& handle) { return handle.writable; });
}

bool denies_delete_here(const World& world, std::uint64_t entry) {
  return any_handle_on(world, entry, [](std::uint64_t, const FileHandleState& handle) {
    return handle.writable || (handle.share & file_access::share_delete) == 0;
  });
}

// Where a path's last name goes: its folder (found as `open` finds it),
// the name, and the entry stored under it now.
struct Placement {
  std::uint64_t folder = 0;
  std::u16string name;
  std::optional<std::uint64_t> existing;
};

std::expected<Placement, Code> place_last_name(const World& world, std::u16string_view path) {
  const auto full = checked_full_path(world, path);
  if (!full) return std::unexpected(full.error());
  if (full->back() == u'\\' || (!path_prefix(*full).is_verbatim() && full->back() == u'/')) {
    return std::unexpected(os_error::invalid_name);  // a trailing separator names no file
  }
  const auto name = path_file_name(*full);
  const auto folder_path = parent_path(*full);
  if (!name || !folder_path) {
    return std::unexpected(os_error::access_denied);  // a root, which is no file
  }
  if (!is_valid_file_name(*name)) {
    return std::unexpected(os_error::invalid_name);
  }
  auto folder = resolve(world, *folder_path, LinkHandling::follow);
  if (!folder) {
    // The folder is on the way to the name: missing, it is a path not found.
    return std::unexpected(folder.error() == os_error::file_not_found ? os_error::path_not_found : folder.error());
  }
  if ((folder->info.attributes & file_attribute::directory) == 0) {
    return std::unexpected(os_error::path_not_found);
  }
  const EntryState* state = find_state(world, folder->entry);
  if (state == nullptr) {
    return std::unexpected(os_error::path_not_found);
  }
  Placement placement{folder->entry, std::u16string(*name), std::nullopt};
  if (auto it = state->children.find(upcase_name(*name)); it != state->children.end()) {
    placement.existing = it->second;
  }
  return placement;
}

// Whether `entry` is `ancestor` or lies below it.
bool lies_within(const World& world, std::uint64_t entry, std::uint64_t ancestor) {
  for (const EntryState* e = find_state(world, entry); e != nullptr; e = find_state(world, e->parent)) {
    if (e->id == ancestor) return true;
    if (e->parent == 0) break;
  }
  return false;
}

}  // namespace

std::optional<FaultTarget> SimFiles::handle_target(FileHandle handle) const {
  std::shared_lock lock(world_.mutex);
  auto it = world_.file_handles.find(handle.value);
  if (it == world_.file_handles.end()) {
    return std::nullopt;
  }
  return it->second.target;
}

OsResult<FileHandle> SimFiles::open(std::u16string_view path, LinkHandling links) {
  CallScope scope(world_);
  FaultTarget target = path_target(path);
  const auto gate = world_.faults.enter(Call::open_file, target);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return FileHandle{};
  std::expected<Opened, Code> opened;
  {
    std::shared_lock lock(world_.mutex);
    opened = resolve(world_, path, links);
  }
  if (!opened) {
    return fail_os(opened.error());
  }
  // The entry may go before the handle is made: then it went just after the
  // open, which the handle's calls report.
  std::unique_lock lock(world_.mutex);
  if (held_for_writing(world_, opened->entry)) {
    lock.unlock();
    return fail_os(os_error::sharing_violation);
  }
  const FileHandle handle{world_.next_handle};
  world_.next_handle += 4;
  add_file_handle(world_, handle.value, FileHandleState{opened->entry, opened->info.attributes,
                                                       opened->info.reparse_tag, std::move(target)});
  return handle;
}

OsResult<AttributeTag> SimFiles::attribute_tag(FileHandle handle) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::attribute_tag, handle_target(handle));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return AttributeTag{};
  std::shared_lock lock(world_.mutex);
  auto it = world_.file_handles.find(handle.value);
  if (it == world_.file_handles.end()) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  return AttributeTag{it->second.attributes, it->second.reparse_tag};
}

OsResult<SizedText> SimFiles::final_path(FileHandle handle, std::size_t capacity) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::final_path, handle_target(handle));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return SizedText{};
  std::expected<std::u16string, Code> path;
  {
    std::shared_lock lock(world_.mutex);
    auto it = world_.file_handles.find(handle.value);
    if (it == world_.file_handles.end()) {
      path = std::unexpected(os_error::invalid_handle);
    } else {
      path = final_path_of(world_, it->second.entry);
    }
  }
  if (!path) {
    return fail_os(path.error());
  }
  return sized(std::move(*path), capacity);
}

OsResult<void> SimFiles::close(FileHandle handle) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::close_file, handle_target(handle));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  // A close answered with a null result reports success and leaves the
  // handle open: the leak a test can then see.
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  auto open = world_.file_handles.find(handle.value);
  if (open == world_.file_handles.end()) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  auto [from, to] = world_.file_handles_by_entry.equal_range(open->second.entry);
  for (auto it = from; it != to; ++it) {
    if (it->second == handle.value) {
      world_.file_handles_by_entry.erase(it);
      break;
    }
  }
  world_.file_handles.erase(open);
  return {};
}

OsResult<SizedText> SimFiles::current_directory(std::size_t capacity) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::current_directory, std::nullopt);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return SizedText{};
  std::u16string text;
  {
    std::shared_lock lock(world_.mutex);
    text = world_.current_directory;
  }
  return sized(std::move(text), capacity);
}

std::optional<FaultTarget> SimFiles::search_target(FileHandle search) const {
  std::shared_lock lock(world_.mutex);
  auto it = world_.find_handles.find(search.value);
  if (it == world_.find_handles.end()) {
    return std::nullopt;
  }
  return it->second.target;
}

OsResult<FindFirst> SimFiles::find_first(std::u16string_view folder) {
  CallScope scope(world_);
  FaultTarget target = path_target(folder);
  const auto gate = world_.faults.enter(Call::find_first_file, target);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return FindFirst{};
  FindSearchState search;
  search.target = std::move(target);
  {
    std::shared_lock lock(world_.mutex);
    auto opened = resolve(world_, folder, LinkHandling::follow);
    if (!opened) {
      lock.unlock();
      return fail_os(opened.error());
    }
    if ((opened->info.attributes & file_attribute::directory) == 0) {
      lock.unlock();
      return fail_os(os_error::path_not_found);
    }
    const EntryState* entry = find_state(world_, opened->entry);
    if (entry == nullptr) {
      lock.unlock();
      return fail_os(os_error::file_not_found);
    }
    search.entries.reserve(entry->children.size() + 2);
    if (entry->parent != 0) {
      search.entries.push_back(FindData{file_attribute::directory, 0, u"."});
      search.entries.push_back(FindData{file_attribute::directory, 0, u".."});
    }
    for (const auto& [key, child_id] : entry->children) {
      const EntryState* child = find_state(world_, child_id);
      if (child == nullptr) continue;
      const AttributeTag info = attributes_of(*child);
      const bool file = child->kind == EntryKind::file;
      search.entries.push_back(FindData{info.attributes, info.reparse_tag, child->name, child->last_write,
                                        file && child->content ? child->content->size() : std::uint64_t{0}});
    }
  }
  if (search.entries.empty()) {
    return fail_os(os_error::file_not_found);  // an empty root: nothing matches "*"
  }
  FindFirst answer;
  answer.first = search.entries.front();
  search.next = 1;
  std::unique_lock lock(world_.mutex);
  answer.search = FileHandle{world_.next_handle};
  world_.next_handle += 4;
  world_.find_handles.emplace(answer.search.value, std::move(search));
  return answer;
}

OsResult<FindData> SimFiles::find_next(FileHandle search) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::find_next_file, search_target(search));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return FindData{};
  std::unique_lock lock(world_.mutex);
  auto it = world_.find_handles.find(search.value);
  if (it == world_.find_handles.end()) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  FindSearchState& state = it->second;
  if (state.next >= state.entries.size()) {
    lock.unlock();
    return fail_os(os_error::no_more_files);
  }
  return state.entries[state.next++];
}

OsResult<void> SimFiles::find_close(FileHandle search) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::find_close, search_target(search));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  if (world_.find_handles.erase(search.value) == 0) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  return {};
}

std::expected<void, std::string> add_drive(World& world, char16_t letter, bool ready) {
  if (!is_ascii_letter(letter)) {
    return std::unexpected(std::string("expected a drive letter A to Z"));
  }
  const char16_t upper = upcase_unit(letter);
  if (world.drives.contains(upper)) {
    return std::unexpected("drive " + utf16_to_utf8(std::u16string{upper, u':'}) + " is already present");
  }
  const std::uint64_t root = add_root(world, std::u16string{u'\\', u'\\', u'?', u'\\', upper, u':'}, upper);
  world.drives.emplace(upper, DriveState{root, ready});
  return {};
}

std::expected<void, std::string> add_share(World& world, std::u16string_view server, std::u16string_view share) {
  if (!is_valid_file_name(server)) {
    return std::unexpected(quoted_path(server) + " is not a valid server name");
  }
  if (!is_valid_file_name(share)) {
    return std::unexpected(quoted_path(share) + " is not a valid share name");
  }
  std::pair<std::u16string, std::u16string> key{upcase_name(server), upcase_name(share)};
  std::u16string root_path = u"\\\\?\\UNC\\";
  root_path.append(server);
  root_path.push_back(u'\\');
  root_path.append(share);
  if (world.shares.contains(key)) {
    std::u16string shown = u"\\\\";
    shown.append(server);
    shown.push_back(u'\\');
    shown.append(share);
    return std::unexpected("share " + quoted_path(shown) + " is already present");
  }
  const std::uint64_t root = add_root(world, std::move(root_path), 0);
  world.shares.emplace(std::move(key), ShareState{std::u16string(server), std::u16string(share), root});
  return {};
}

std::expected<void, std::string> check_link_target(EntryKind kind, std::u16string_view target) {
  if (target.empty()) {
    return std::unexpected(std::string("a link's target is not empty"));
  }
  if (target.find(u'\0') != std::u16string_view::npos) {
    return std::unexpected(std::string("a link's target holds no NUL"));
  }
  if (target.size() > kMaxPathUnits) {
    return std::unexpected("a link's target is at most " + std::to_string(kMaxPathUnits) + " UTF-16 units");
  }
  if (is_absolute_path(target)) {
    return {};
  }
  if (kind == EntryKind::junction) {
    return std::unexpected("a junction's target is an absolute path, found " + quoted_path(target));
  }
  if (path_prefix(target).kind != PathPrefixKind::none || is_path_separator(target.front())) {
    return std::unexpected(
        "a symbolic link's target is absolute or relative to its folder (not \"\\x\" or \"C:x\"), found " +
        quoted_path(target));
  }
  return {};
}

std::expected<void, std::string> add_entry(World& world, std::u16string_view path, const NewEntry& spec) {
  if (const PathPrefix prefix = path_prefix(path);
      prefix.kind == PathPrefixKind::drive || prefix.kind == PathPrefixKind::verbatim_drive) {
    const auto drive = world.drives.find(upcase_unit(prefix.drive));
    if (drive != world.drives.end() && !drive->second.host_folder.empty()) {
      return std::unexpected(quoted_path(path) + " is on a drive backed by a host folder, whose entries are the folder's");
    }
  }
  auto walk = stored_walk(world, path);
  if (!walk) return std::unexpected(walk.error());
  if (walk->names.empty()) {
    return std::unexpected(quoted_path(path) + " names a root, which is always there");
  }
  const std::size_t count = walk->names.size();
  auto folder_id = find_stored(world, *walk, count - 1);
  if (!folder_id) return std::unexpected(folder_id.error());
  EntryState* folder = &world.entries.at(*folder_id);
  if (folder->kind != EntryKind::directory) {
    return std::unexpected(quoted_path(walk_text(world, *walk, count - 1)) + " is not a folder");
  }
  for (const EntryState* up = folder; up != nullptr; up = find_state(world, up->parent)) {
    if (!up->host_folder.empty()) {
      return std::unexpected(quoted_path(path) + " is in a folder backed by a host folder, whose entries are the folder's");
    }
    if (up->parent == 0) break;
  }
  std::u16string key = upcase_name(walk->names.back());
  if (folder->children.contains(key)) {
    return std::unexpected(quoted_path(walk_text(world, *walk, count)) + " already exists");
  }
  if (spec.kind == EntryKind::file_symlink || spec.kind == EntryKind::directory_symlink ||
      spec.kind == EntryKind::junction) {
    if (auto ok = check_link_target(spec.kind, spec.target); !ok) return ok;
  }
  EntryState entry;
  entry.id = world.next_entry++;
  entry.parent = *folder_id;
  entry.name = walk->names.back();
  entry.kind = spec.kind;
  entry.target = spec.target;
  entry.tag = spec.tag;
  entry.directory = spec.directory;
  entry.refusal = spec.refusal;
  if (spec.kind == EntryKind::file) entry.content = std::make_shared<const std::string>(spec.content);
  entry.host_program = spec.host_program;
  if (!spec.hard_link_of.empty()) {
    auto original = find_entry(world, spec.hard_link_of);
    if (!original) return std::unexpected(original.error());
    const EntryState& linked = world.entries.at(*original);
    if (spec.kind != EntryKind::file || linked.kind != EntryKind::file) {
      return std::unexpected(quoted_path(spec.hard_link_of) + " is not a file to link to");
    }
    entry.file_index = linked.identity();
    entry.content = linked.content;
  }
  const std::uint64_t id = entry.id;
  if (spec.dacl || spec.dacl_protected) {
    auto& stored = world.security.object_dacls[entry.identity()];
    if (spec.dacl) {
      stored.entries = *spec.dacl;
    } else {
      const bool directory = spec.kind == EntryKind::directory || spec.kind == EntryKind::directory_symlink ||
                             spec.kind == EntryKind::junction;
      stored.entries = std::vector<SecurityState::Entry>{{"S-1-5-18", 0x1F01FF, directory ? 3u : 0u},
                                                         {"S-1-5-32-544", 0x1F01FF, directory ? 3u : 0u}};
    }
    stored.is_protected = spec.dacl_protected;
  }
  world.entries.emplace(id, std::move(entry));
  // `emplace` may have moved the folder.
  world.entries.at(*folder_id).children.emplace(std::move(key), id);
  return {};
}

std::expected<std::uint64_t, std::string> find_entry(const World& world, std::u16string_view path) {
  auto walk = stored_walk(world, path);
  if (!walk) return std::unexpected(walk.error());
  return find_stored(world, *walk, walk->names.size());
}

void remove_entry(World& world, std::uint64_t id) {
  const EntryState* entry = find_state(world, id);
  if (entry == nullptr || entry->parent == 0) {
    return;
  }
  if (auto parent = world.entries.find(entry->parent); parent != world.entries.end()) {
    std::erase_if(parent->second.children, [&](const auto& child) { return child.second == id; });
  }
  std::vector<std::uint64_t> doomed{id};
  while (!doomed.empty()) {
    const std::uint64_t next = doomed.back();
    doomed.pop_back();
    auto it = world.entries.find(next);
    if (it == world.entries.end()) continue;
    for (const auto& [name, child] : it->second.children) {
      doomed.push_back(child);
    }
    world.entries.erase(it);
  }
}

std::expected<void, std::string> set_current_directory(World& world, std::u16string_view path) {
  const PathPrefix prefix = path_prefix(path);
  if (!is_absolute_path(path) || (prefix.kind != PathPrefixKind::drive && prefix.kind != PathPrefixKind::unc)) {
    return std::unexpected(quoted_path(path) + " is not an absolute path on a drive or a share");
  }
  auto opened = resolve(world, path, LinkHandling::follow);
  if (!opened) {
    return std::unexpected(quoted_path(path) + " cannot be opened (os error " + std::to_string(opened.error()) + ")");
  }
  if ((opened->info.attributes & file_attribute::directory) == 0) {
    return std::unexpected(quoted_path(path) + " is not a folder");
  }
  std::u16string normal = *normalize_path(path);
  if (parent_path(normal)) {
    if (is_path_separator(normal.back())) normal.pop_back();
  } else if (!is_path_separator(normal.back())) {
    normal.push_back(u'\\');
  }
  world.current_directory = std::move(normal);
  return {};
}

bool set_file_content(World& world, std::u16string_view path, std::string content) {
  auto id = find_entry(world, path);
  if (!id) return false;
  EntryState& entry = world.entries.at(*id);
  if (entry.kind != EntryKind::file) return false;
  entry.content = std::make_shared<const std::string>(std::move(content));
  return true;
}

std::optional<std::u16string> entry_volume_path(const World& world, std::uint64_t entry) {
  auto path = final_path_of(world, entry);
  if (!path) return std::nullopt;
  return std::move(*path);
}

std::optional<HostHandOver> host_hand_over(const World& world, std::u16string_view path, LinkHandling links) {
  HostHandOver handed_over;
  (void)resolve(world, path, links, &handed_over);
  if (handed_over.volume.empty()) return std::nullopt;
  return handed_over;
}

OsResult<FileHandle> SimFiles::reopen_for_reading(FileHandle handle) {
  CallScope scope(world_);
  auto target = handle_target(handle);
  const auto gate = world_.faults.enter(Call::reopen_file, target);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return FileHandle{};
  std::unique_lock lock(world_.mutex);
  auto it = world_.file_handles.find(handle.value);
  if (it == world_.file_handles.end()) return fail_os(os_error::invalid_handle);
  const EntryState* entry = find_state(world_, it->second.entry);
  if (entry == nullptr) return fail_os(os_error::file_not_found);
  if (entry->refusal != 0) return fail_os(entry->refusal);
  FileHandleState reopened = it->second;
  reopened.readable = true;
  reopened.position = 0;
  const FileHandle made{world_.next_handle};
  world_.next_handle += 4;
  add_file_handle(world_, made.value, std::move(reopened));
  return made;
}

OsResult<std::size_t> SimFiles::read(FileHandle handle, std::span<std::byte> buffer) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::read_file, handle_target(handle));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::size_t{0};
  std::unique_lock lock(world_.mutex);
  auto it = world_.file_handles.find(handle.value);
  if (it == world_.file_handles.end()) return fail_os(os_error::invalid_handle);
  FileHandleState& state = it->second;
  if (!state.readable) return fail_os(os_error::access_denied);
  if ((state.attributes & file_attribute::directory) != 0) return fail_os(os_error::invalid_function);
  const EntryState* entry = find_state(world_, state.entry);
  if (entry == nullptr) return fail_os(os_error::file_not_found);
  const std::string empty;
  const std::string& content = entry->content ? *entry->content : empty;
  if (state.position >= content.size()) return std::size_t{0};
  const std::size_t n = std::min<std::size_t>(buffer.size(), content.size() - state.position);
  std::memcpy(buffer.data(), content.data() + state.position, n);
  state.position += n;
  return n;
}

OsResult<std::uint64_t> SimFiles::last_write_time(FileHandle handle) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::file_last_write_time, handle_target(handle));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::uint64_t{0};
  std::shared_lock lock(world_.mutex);
  auto it = world_.file_handles.find(handle.value);
  std::uint32_t code = 0;
  std::uint64_t ticks = 0;
  if (it == world_.file_handles.end()) {
    code = os_error::invalid_handle;
  } else if (const EntryState* entry = find_state(world_, it->second.entry); entry == nullptr) {
    code = os_error::file_not_found;
  } else {
    code = entry->last_write_error;
    ticks = entry->last_write;
  }
  lock.unlock();
  if (code != 0) return fail_os(code);
  return ticks;
}

OsResult<FileType> SimFiles::file_type(FileHandle handle) {
  CallScope scope(world_);
  std::shared_lock lock(world_.mutex);
  if (!world_.file_handles.contains(handle.value)) {
    lock.unlock();
    return fail_os(os_error::invalid_handle);
  }
  return FileType::disk;
}

OsResult<std::uint64_t> SimFiles::file_size(FileHandle handle) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::file_size, handle_target(handle));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::uint64_t{0};
  std::shared_lock lock(world_.mutex);
  auto it = world_.file_handles.find(handle.value);
  if (it == world_.file_handles.end()) return fail_os(os_error::invalid_handle);
  const EntryState* entry = find_state(world_, it->second.entry);
  if (entry == nullptr) return fail_os(os_error::file_not_found);
  return entry->content ? static_cast<std::uint64_t>(entry->content->size()) : std::uint64_t{0};
}

FaultTarget SimFiles::path_target(std::u16string_view path) const {
  std::shared_lock lock(world_.mutex);
  const auto full = full_path_name(path, world_.current_directory);
  return FaultTarget::path(full ? std::u16string_view(*full) : path);
}

OsResult<FileHandle> SimFiles::create_new_file(std::u16string_view path) {
  CallScope scope(world_);
  FaultTarget target = path_target(path);
  const auto gate = world_.faults.enter(Call::create_file, target);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return FileHandle{};
  std::unique_lock lock(world_.mutex);
  auto placed = place_last_name(world_, path);
  Code code = 0;
  if (!placed) {
    code = placed.error();
  } else if (placed->existing) {
    code = os_error::file_exists;
  }
  if (code != 0) {
    lock.unlock();
    return fail_os(code);
  }
  EntryState entry;
  entry.id = world_.next_entry++;
  entry.parent = placed->folder;
  entry.name = placed->name;
  entry.kind = EntryKind::file;
  entry.content = std::make_shared<const std::string>();
  const std::uint64_t id = entry.id;
  world_.entries.emplace(id, std::move(entry));
  world_.entries.at(placed->folder).children.emplace(upcase_name(placed->name), id);
  const FileHandle handle{world_.next_handle};
  world_.next_handle += 4;
  FileHandleState state{id, file_attribute::archive, 0, std::move(target)};
  state.writable = true;
  add_file_handle(world_, handle.value, std::move(state));
  return handle;
}

OsResult<void> SimFiles::create_directory(std::u16string_view path) {
  CallScope scope(world_);
  FaultTarget target = path_target(path);
  const auto gate = world_.faults.enter(Call::create_directory, target);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  auto placed = place_last_name(world_, path);
  Code code = 0;
  if (!placed) {
    code = placed.error();
  } else if (placed->existing) {
    code = os_error::already_exists;
  }
  if (code != 0) {
    lock.unlock();
    return fail_os(code);
  }
  EntryState entry;
  entry.id = world_.next_entry++;
  entry.parent = placed->folder;
  entry.name = placed->name;
  entry.kind = EntryKind::directory;
  const std::uint64_t id = entry.id;
  world_.entries.emplace(id, std::move(entry));
  world_.entries.at(placed->folder).children.emplace(upcase_name(placed->name), id);
  return {};
}


bool delete_denied(const World& world, std::uint64_t entry) {
  std::vector<std::uint64_t> pending{entry};
  while (!pending.empty()) {
    const std::uint64_t next = pending.back();
    pending.pop_back();
    if (denies_delete_here(world, next)) return true;
    if (const EntryState* state = find_state(world, next)) {
      for (const auto& [name, child] : state->children) pending.push_back(child);
    }
  }
  return false;
}

namespace {

constexpr std::uint32_t kReadRights = file_access::read_data | file_access::generic_read;
constexpr std::uint32_t kWriteRights = file_access::write_data | file_access::generic_write | 0x4u;  // FILE_APPEND_DATA

// Whether a new handle with `access` and `share` may join the handles open
// on the entry.
bool sharing_conflict(const World& world, std::uint64_t entry, std::uint32_t access, std::uint32_t share) {
  auto [from, to] = world.file_handles_by_entry.equal_range(entry);
  for (auto at = from; at != to; ++at) {
    auto found = world.file_handles.find(at->second);
    if (found == world.file_handles.end()) continue;
    const FileHandleState& handle = found->second;
    const std::uint32_t held = handle.access | (handle.writable ? file_access::generic_write : 0u) |
                               (handle.readable ? file_access::generic_read : 0u);
    const std::uint32_t held_share = handle.writable ? 0u : handle.share;
    if ((access & kReadRights) != 0 && (held_share & file_access::share_read) == 0) return true;
    if ((access & kWriteRights) != 0 && (held_share & file_access::share_write) == 0) return true;
    if ((access & file_access::delete_access) != 0 && (held_share & file_access::share_delete) == 0) return true;
    if ((held & kReadRights) != 0 && (share & file_access::share_read) == 0) return true;
    if ((held & kWriteRights) != 0 && (share & file_access::share_write) == 0) return true;
    if ((held & file_access::delete_access) != 0 && (share & file_access::share_delete) == 0) return true;
  }
  return false;
}

}  // namespace

OsResult<FileHandle> SimFiles::create_file(std::u16string_view path, const FileOpen& open) {
  CallScope scope(world_);
  FaultTarget target = path_target(path);
  const bool create = open.creation_disposition == file_access::create_new;
  if (!create && open.creation_disposition != file_access::open_existing) return fail_os(os_error::invalid_parameter);
  const auto gate = world_.faults.enter(create ? Call::create_file : Call::open_file, target);
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return FileHandle{};
  const bool readable = (open.desired_access & kReadRights) != 0;
  const bool writes = (open.desired_access & kWriteRights) != 0;
  std::unique_lock lock(world_.mutex);
  std::uint64_t id = 0;
  AttributeTag info;
  if (create) {
    auto placed = place_last_name(world_, path);
    Code code = 0;
    if (!placed) {
      code = placed.error();
    } else if (placed->existing) {
      code = os_error::file_exists;
    }
    if (code != 0) {
      lock.unlock();
      return fail_os(code);
    }
    EntryState entry;
    entry.id = world_.next_entry++;
    entry.parent = placed->folder;
    entry.name = placed->name;
    entry.kind = EntryKind::file;
    entry.content = std::make_shared<const std::string>();
    id = entry.id;
    world_.entries.emplace(id, std::move(entry));
    world_.entries.at(placed->folder).children.emplace(upcase_name(placed->name), id);
    info = AttributeTag{file_attribute::archive, 0};
  } else {
    auto opened = resolve(world_, path, (open.flags_and_attributes & file_access::open_reparse_point) != 0
                                            ? LinkHandling::open_reparse_point
                                            : LinkHandling::follow);
    Code code = 0;
    if (!opened) {
      code = opened.error();
    } else if ((opened->info.attributes & file_attribute::directory) != 0 &&
               (open.flags_and_attributes & file_access::backup_semantics) == 0) {
      code = os_error::access_denied;
    } else if (held_for_writing(world_, opened->entry) ||
               sharing_conflict(world_, opened->entry, open.desired_access, open.share_mode)) {
      code = os_error::sharing_violation;
    }
    if (code != 0) {
      lock.unlock();
      return fail_os(code);
    }
    id = opened->entry;
    info = opened->info;
  }
  const FileHandle handle{world_.next_handle};
  world_.next_handle += 4;
  FileHandleState state{id, info.attributes, info.reparse_tag, std::move(target)};
  state.readable = readable;
  state.access = open.desired_access;
  state.share = open.share_mode;
  // A handle made for writing here honours its own sharing, unlike
  // `create_new_file`'s.
  (void)writes;
  add_file_handle(world_, handle.value, std::move(state));
  return handle;
}

OsResult<FileIdentity> SimFiles::file_identity(FileHandle handle) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::file_identity, handle_target(handle));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return FileIdentity{};
  std::shared_lock lock(world_.mutex);
  auto it = world_.file_handles.find(handle.value);
  Code code = 0;
  const EntryState* entry = nullptr;
  if (it == world_.file_handles.end()) {
    code = os_error::invalid_handle;
  } else if (entry = find_state(world_, it->second.entry); entry == nullptr) {
    code = os_error::file_not_found;
  }
  if (code != 0) {
    lock.unlock();
    return fail_os(code);
  }
  // The volume: the root the entry lies under.
  const EntryState* root = entry;
  while (root != nullptr && root->parent != 0) root = find_state(world_, root->parent);
  const std::uint32_t serial = root != nullptr && root->drive != 0 ? 0x5A000000u + static_cast<std::uint32_t>(root->drive)
                                                                   : 0x5B000000u + static_cast<std::uint32_t>(root ? root->id : 0);
  const std::uint64_t index = entry->identity();
  return FileIdentity{serial, static_cast<std::uint32_t>(index >> 32), static_cast<std::uint32_t>(index)};
}

OsResult<std::string> host_program_of(World& world, std::u16string_view path) {
  std::shared_lock lock(world.mutex);
  auto opened = resolve(world, path, LinkHandling::follow);
  if (!opened) {
    lock.unlock();
    return fail_os(opened.error());
  }
  const EntryState* entry = find_state(world, opened->entry);
  Code code = 0;
  if (entry == nullptr) {
    code = os_error::file_not_found;
  } else if (entry->kind != EntryKind::file) {
    code = os_error::access_denied;
  } else if (entry->host_program.empty()) {
    code = os_error::bad_exe_format;
  }
  if (code != 0) {
    lock.unlock();
    return fail_os(code);
  }
  return entry->host_program;
}

OsResult<std::size_t> SimFiles::write(FileHandle handle, std::span<const std::byte> bytes) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::write_file, handle_target(handle));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return std::size_t{0};
  std::unique_lock lock(world_.mutex);
  auto it = world_.file_handles.find(handle.value);
  Code code = 0;
  EntryState* entry = nullptr;
  if (it == world_.file_handles.end()) {
    code = os_error::invalid_handle;
  } else if (!it->second.writable && (it->second.access & kWriteRights) == 0) {
    code = os_error::access_denied;
  } else if (auto found = world_.entries.find(it->second.entry); found == world_.entries.end()) {
    code = os_error::file_not_found;
  } else {
    entry = &found->second;
  }
  if (code != 0) {
    lock.unlock();
    return fail_os(code);
  }
  FileHandleState& state = it->second;
  std::string content = entry->content ? *entry->content : std::string();
  const std::size_t at = static_cast<std::size_t>(state.position);
  if (content.size() < at + bytes.size()) {
    content.resize(at + bytes.size());
  }
  std::memcpy(content.data() + at, bytes.data(), bytes.size());
  entry->content = std::make_shared<const std::string>(std::move(content));
  state.position += bytes.size();
  return bytes.size();
}

OsResult<void> SimFiles::flush(FileHandle handle) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::flush_file, handle_target(handle));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::shared_lock lock(world_.mutex);
  auto it = world_.file_handles.find(handle.value);
  const Code code = it == world_.file_handles.end() ? os_error::invalid_handle
                    : !it->second.writable && (it->second.access & kWriteRights) == 0 ? os_error::access_denied
                                                                                       : 0;
  lock.unlock();
  if (code != 0) return fail_os(code);
  return {};
}

OsResult<void> SimFiles::lock_file_exclusive(FileHandle handle) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::lock_file, handle_target(handle));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  auto it = world_.file_handles.find(handle.value);
  Code code = 0;
  if (it == world_.file_handles.end()) {
    code = os_error::invalid_handle;
  } else if (it->second.locked) {
    code = os_error::lock_violation;
  } else {
    const EntryState* entry = find_state(world_, it->second.entry);
    const std::uint64_t identity = entry != nullptr ? entry->identity() : 0;
    for (const auto& [value, other] : world_.file_handles) {
      if (value == handle.value || !other.locked) continue;
      const EntryState* held = find_state(world_, other.entry);
      if (held != nullptr && held->identity() == identity) code = os_error::lock_violation;
    }
  }
  if (code != 0) {
    lock.unlock();
    return fail_os(code);
  }
  it->second.locked = true;
  return {};
}

OsResult<void> SimFiles::move_without_replacing(std::u16string_view from, std::u16string_view to) {
  {
    CallScope scope(world_);
    std::shared_lock lock(world_.mutex);
    auto destination = place_last_name(world_, to);
    if (destination && destination->existing) {
      lock.unlock();
      return fail_os(os_error::already_exists);
    }
  }
  return move_replacing(from, to);
}

OsResult<void> SimFiles::remove_directory(std::u16string_view path) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::remove_directory, path_target(path));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  auto placed = place_last_name(world_, path);
  Code code = 0;
  if (!placed) {
    code = placed.error();
  } else if (!placed->existing) {
    code = os_error::file_not_found;
  } else {
    const EntryState& entry = world_.entries.at(*placed->existing);
    if ((attributes_of(entry).attributes & file_attribute::directory) == 0) {
      code = os_error::directory;
    } else if (entry.refusal != 0) {
      code = entry.refusal;
    } else if (entry.kind == EntryKind::directory && !entry.children.empty()) {
      code = os_error::dir_not_empty;
    } else if (delete_denied(world_, entry.id)) {
      code = os_error::sharing_violation;
    }
  }
  if (code != 0) {
    lock.unlock();
    return fail_os(code);
  }
  // A link or junction goes as itself: its target is another entry.
  remove_entry(world_, *placed->existing);
  return {};
}

OsResult<void> SimFiles::move_replacing(std::u16string_view from, std::u16string_view to) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::move_file, path_target(to));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  const auto check = [&]() -> std::expected<std::pair<Placement, Placement>, Code> {
    auto source = place_last_name(world_, from);
    if (!source) return std::unexpected(source.error());
    if (!source->existing) return std::unexpected(os_error::file_not_found);
    const EntryState& moved = world_.entries.at(*source->existing);
    if (moved.refusal != 0) return std::unexpected(moved.refusal);
    if (delete_denied(world_, moved.id)) return std::unexpected(os_error::sharing_violation);
    auto destination = place_last_name(world_, to);
    if (!destination) return std::unexpected(destination.error());
    if (lies_within(world_, destination->folder, moved.id)) return std::unexpected(os_error::access_denied);
    if (destination->existing && *destination->existing != moved.id) {
      const EntryState& replaced = world_.entries.at(*destination->existing);
      if ((attributes_of(replaced).attributes & file_attribute::directory) != 0) {
        return std::unexpected(os_error::access_denied);
      }
      if (replaced.refusal != 0) return std::unexpected(replaced.refusal);
      if (delete_denied(world_, replaced.id)) return std::unexpected(os_error::sharing_violation);
    }
    return std::pair{std::move(*source), std::move(*destination)};
  };
  auto places = check();
  if (!places) {
    lock.unlock();
    return fail_os(places.error());
  }
  auto& [source, destination] = *places;
  const std::uint64_t id = *source.existing;
  if (destination.existing && *destination.existing != id) {
    remove_entry(world_, *destination.existing);
  }
  std::erase_if(world_.entries.at(source.folder).children, [&](const auto& child) { return child.second == id; });
  EntryState& moved = world_.entries.at(id);
  moved.parent = destination.folder;
  moved.name = destination.name;
  world_.entries.at(destination.folder).children.insert_or_assign(upcase_name(destination.name), id);
  return {};
}

OsResult<void> SimFiles::delete_file(std::u16string_view path) {
  CallScope scope(world_);
  const auto gate = world_.faults.enter(Call::delete_file, path_target(path));
  if (gate.kind == Kind::fail) return fail_os(gate.code);
  if (gate.kind == Kind::null_result) return {};
  std::unique_lock lock(world_.mutex);
  auto placed = place_last_name(world_, path);
  Code code = 0;
  if (!placed) {
    code = placed.error();
  } else if (!placed->existing) {
    code = os_error::file_not_found;
  } else {
    const EntryState& entry = world_.entries.at(*placed->existing);
    if ((attributes_of(entry).attributes & file_attribute::directory) != 0) {
      code = os_error::access_denied;
    } else if (entry.refusal != 0) {
      code = entry.refusal;
    } else if (delete_denied(world_, entry.id)) {
      code = os_error::sharing_violation;
    }
  }
  if (code != 0) {
    lock.unlock();
    return fail_os(code);
  }
  remove_entry(world_, *placed->existing);
  return {};
}

std::optional<std::string> file_content(const World& world, std::u16string_view path) {
  auto id = find_entry(world, path);
  if (!id) return std::nullopt;
  const EntryState& entry = world.entries.at(*id);
  if (entry.kind != EntryKind::file) return std::nullopt;
  return entry.content ? *entry.content : std::string();
}

OsResult<std::string> read_volume_file(const World& world, std::u16string_view path) {
  auto opened = resolve(world, path, LinkHandling::follow);
  if (!opened) return std::unexpected(OsError{opened.error()});
  const EntryState* entry = find_state(world, opened->entry);
  if (entry == nullptr) return std::unexpected(OsError{os_error::file_not_found});
  if (entry->kind != EntryKind::file) return std::unexpected(OsError{os_error::access_denied});
  if (held_for_writing(world, entry->id)) return std::unexpected(OsError{os_error::sharing_violation});
  return entry->content ? *entry->content : std::string();
}

OsResult<void> write_volume_file(World& world, std::u16string_view path, std::string bytes) {
  auto opened = resolve(world, path, LinkHandling::follow);
  if (opened) {
    EntryState& entry = world.entries.at(opened->entry);
    if (entry.kind != EntryKind::file) return std::unexpected(OsError{os_error::access_denied});
    if (held_for_writing(world, entry.id) || denies_delete_here(world, entry.id)) {
      return std::unexpected(OsError{os_error::sharing_violation});
    }
    entry.content = std::make_shared<const std::string>(std::move(bytes));
    return {};
  }
  if (opened.error() != os_error::file_not_found) return std::unexpected(OsError{opened.error()});
  auto placed = place_last_name(world, path);
  if (!placed) return std::unexpected(OsError{placed.error()});
  if (placed->existing) return std::unexpected(OsError{os_error::file_exists});  // a link that leads nowhere
  EntryState entry;
  entry.id = world.next_entry++;
  entry.parent = placed->folder;
  entry.name = placed->name;
  entry.kind = EntryKind::file;
  entry.content = std::make_shared<const std::string>(std::move(bytes));
  const std::uint64_t id = entry.id;
  world.entries.emplace(id, std::move(entry));
  world.entries.at(placed->folder).children.emplace(upcase_name(placed->name), id);
  return {};
}

}  // namespace zor::platform::sim
