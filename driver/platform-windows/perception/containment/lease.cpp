#include "driver/platform-windows/perception/containment/lease.h"

#include <array>

#include "common/utf8.h"
#include "driver/core/paths/canonical.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::perception::containment {

using core::perception::Failure;
using core::perception::hresult_detail;
using core::perception::last_system_error;
using core::perception::os_error_detail;
using core::perception::perception_error;

namespace {

constexpr std::uint32_t kHresultFileNotFound = 0x80070002u;
constexpr std::uint32_t kHresultNotFound = 0x80070490u;
constexpr std::uint32_t kNotRegularMask = platform::file_attribute::directory | platform::file_attribute::reparse_point;

// A file exists when its metadata can be read without following links.
bool exists(platform::Platform& platform, std::u16string_view path) {
  return core::paths::link_status(platform, path).has_value();
}

std::string detail_text(const VisualParseError& error) {
  return error.detail ? error.message + ": " + *error.detail : error.message;
}

}  // namespace

std::u16string sibling_path(std::u16string_view path, std::u16string_view default_name, std::u16string_view suffix) {
  const auto name = platform::path_file_name(path);
  const std::u16string file = std::u16string(name ? *name : default_name) + std::u16string(suffix);
  if (!name) return platform::join_paths(path, file);
  const auto parent = platform::parent_path(path);
  return parent ? platform::join_paths(*parent, file) : file;
}

std::u16string journal_path_for_lease(std::u16string_view lease) {
  return sibling_path(lease, u"runtime-acl.lock", u".profile");
}

JournalPaths journal_paths(std::u16string_view journal) {
  return {std::u16string(journal), sibling_path(journal, u"runtime-acl.profile", u".pending"),
          sibling_path(journal, u"runtime-acl.profile", u".cleared")};
}

Launch<platform::UniqueFileHandle> acquire_acl_coordination_lease(platform::Platform& platform,
                                                                  std::u16string_view lease) {
  auto& files = platform.files();
  using namespace platform::file_access;
  auto opened = files.create_file(lease, platform::FileOpen{generic_read | generic_write, share_read | share_write,
                                                            open_existing, open_reparse_point});
  if (!opened || !*opened) return std::unexpected(last_system_error(Failure::open_lease, platform.errors().last_error()));
  platform::UniqueFileHandle handle(files, *opened);
  auto tag = files.attribute_tag(*opened);
  if (!tag) return std::unexpected(last_system_error(Failure::inspect_lease, platform.errors().last_error()));
  if ((tag->attributes & kNotRegularMask) != 0) return std::unexpected(perception_error(Failure::lease_not_file));
  if (auto locked = files.lock_file_exclusive(*opened); !locked) {
    if (locked.error().code == platform::os_error::lock_violation) {
      return std::unexpected(perception_error(Failure::acl_boundary_busy));
    }
    return std::unexpected(perception_error(Failure::acquire_lease, os_error_detail(locked.error().code)));
  }
  return handle;
}

Launch<std::u16string> persist_recovery_journal(platform::Platform& platform, std::u16string_view journal,
                                                std::string_view name) {
  if (auto invalid = validate_profile_name(name)) return std::unexpected(*invalid);
  const JournalPaths paths = journal_paths(journal);
  if (exists(platform, paths.journal) || exists(platform, paths.pending) || exists(platform, paths.cleared)) {
    return std::unexpected(perception_error(Failure::journal_exists));
  }
  auto& files = platform.files();
  using namespace platform::file_access;
  auto created = files.create_file(paths.pending, platform::FileOpen{generic_write, 0, create_new, 0});
  if (!created || !*created) {
    return std::unexpected(perception_error(Failure::create_journal, os_error_detail(platform.errors().last_error())));
  }
  std::optional<std::uint32_t> failed;
  {
    platform::UniqueFileHandle handle(files, *created);
    std::string content(name);
    content += '\n';
    const auto bytes = std::as_bytes(std::span(content.data(), content.size()));
    auto wrote = files.write(handle.get(), bytes);
    if (!wrote) {
      failed = wrote.error().code;
    } else if (*wrote != bytes.size()) {
      failed = 0;
    } else if (auto flushed = files.flush(handle.get()); !flushed) {
      failed = flushed.error().code;
    }
  }
  if (!failed) {
    if (auto moved = files.move_without_replacing(paths.pending, paths.journal); !moved) failed = moved.error().code;
  }
  if (failed) {
    (void)files.delete_file(paths.pending);
    return std::unexpected(perception_error(Failure::persist_journal,
                                            os_error_detail(*failed == 0 ? std::nullopt : std::optional<std::int64_t>(*failed))));
  }
  return std::u16string(journal);
}

std::optional<VisualParseError> commit_journal_removal(platform::Platform& platform, std::u16string_view journal) {
  const JournalPaths paths = journal_paths(journal);
  if (exists(platform, paths.cleared)) return perception_error(Failure::journal_states);
  if (auto moved = platform.files().move_without_replacing(paths.journal, paths.cleared); !moved) {
    return last_system_error(Failure::commit_journal_removal, platform.errors().last_error());
  }
  return std::nullopt;
}

std::optional<VisualParseError> remove_cleared_journal(platform::Platform& platform, std::u16string_view journal) {
  const JournalPaths paths = journal_paths(journal);
  if (auto removed = platform.files().delete_file(paths.cleared); !removed) {
    if (core::paths::is_not_found(removed.error().code)) return std::nullopt;
    return perception_error(Failure::remove_cleared_journal, os_error_detail(removed.error().code));
  }
  return std::nullopt;
}

std::optional<VisualParseError> delete_worker_profile(platform::Platform& platform, AppContainerIdentity& profile) {
  if (profile.deleted) return std::nullopt;
  const platform::HResult result = platform.security().delete_app_container_profile(profile.name);
  if (!result.failed() || result.bits() == kHresultFileNotFound || result.bits() == kHresultNotFound) {
    profile.deleted = true;
    return std::nullopt;
  }
  return perception_error(Failure::delete_profile, hresult_detail(result.bits()));
}

namespace {

// Opens a journal file read-only, the link itself, and checks it is a
// regular file.
Launch<platform::UniqueFileHandle> open_journal_file(platform::Platform& platform, std::u16string_view path,
                                                     Failure open_failure, Failure not_file) {
  auto& files = platform.files();
  using namespace platform::file_access;
  auto opened = files.create_file(path, platform::FileOpen{generic_read, share_read, open_existing, open_reparse_point});
  if (!opened || !*opened) return std::unexpected(last_system_error(open_failure, platform.errors().last_error()));
  platform::UniqueFileHandle handle(files, *opened);
  auto tag = files.attribute_tag(*opened);
  if (!tag || (tag->attributes & kNotRegularMask) != 0) return std::unexpected(perception_error(not_file));
  return handle;
}

bool valid_utf8(std::string_view text) { return is_valid_utf8(text); }

}  // namespace

std::optional<VisualParseError> recover_from_journal(platform::Platform& platform, std::u16string_view journal) {
  const JournalPaths paths = journal_paths(journal);
  const bool committed = exists(platform, paths.journal);
  const bool pending = exists(platform, paths.pending);
  const bool cleared = exists(platform, paths.cleared);
  if (static_cast<int>(committed) + static_cast<int>(pending) + static_cast<int>(cleared) > 1) {
    return perception_error(Failure::journal_states);
  }
  auto& files = platform.files();
  if (pending) {
    auto handle = open_journal_file(platform, paths.pending, Failure::open_pending_journal, Failure::pending_journal_not_file);
    if (!handle) return handle.error();
    handle->reset();
    if (auto removed = files.delete_file(paths.pending); !removed) {
      return perception_error(Failure::remove_pending_journal, os_error_detail(removed.error().code));
    }
    return std::nullopt;
  }
  if (!committed && !cleared) return std::nullopt;
  const std::u16string& at = committed ? paths.journal : paths.cleared;
  std::string name;
  {
    auto handle = open_journal_file(platform, at, Failure::open_journal, Failure::journal_not_file);
    if (!handle) return handle.error();
    std::array<std::byte, kJournalReadLimit> buffer{};
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      auto read = files.read(handle->get(), std::span(buffer).subspan(filled));
      if (!read) return perception_error(Failure::read_journal, os_error_detail(read.error().code));
      if (*read == 0) break;
      filled += *read;
    }
    const std::string content(reinterpret_cast<const char*>(buffer.data()), filled);
    if (content.empty() || content.back() != '\n' || !valid_utf8(content)) {
      return perception_error(Failure::journal_malformed);
    }
    name = content.substr(0, content.size() - 1);
    if (!is_legacy_profile_name(name)) {
      if (auto invalid = validate_profile_name(name)) return *invalid;
    }
  }
  if (!is_legacy_profile_name(name)) {
    AppContainerIdentity profile{platform::utf8_to_utf16(name), platform::Sid{}, false};
    if (auto failed = delete_worker_profile(platform, profile)) return failed;
  }
  if (committed) {
    if (auto failed = commit_journal_removal(platform, journal)) return failed;
  }
  return remove_cleared_journal(platform, journal);
}

platform::OsResult<void> remove_directory_tree(platform::Files& files, std::u16string_view folder) {
  // Depth first without recursion: a folder is removed once it is empty.
  struct Frame {
    std::u16string path;
    bool listed = false;
  };
  std::vector<Frame> pending{{std::u16string(folder), false}};
  while (!pending.empty()) {
    Frame& top = pending.back();
    if (top.listed) {
      const std::u16string path = top.path;
      pending.pop_back();
      if (auto removed = files.remove_directory(path); !removed) return removed;
      continue;
    }
    top.listed = true;
    const std::u16string path = top.path;
    auto first = files.find_first(path);
    if (!first) return std::unexpected(first.error());
    platform::UniqueFindHandle search(files, first->search);
    std::vector<platform::FindData> entries{first->first};
    while (true) {
      auto next = files.find_next(search.get());
      if (!next) {
        if (next.error().code == platform::os_error::no_more_files) break;
        return std::unexpected(next.error());
      }
      entries.push_back(std::move(*next));
    }
    for (const auto& entry : entries) {
      if (entry.name == u"." || entry.name == u"..") continue;
      const std::u16string child = platform::join_paths(path, entry.name);
      const bool folder_itself = (entry.attributes & platform::file_attribute::directory) != 0 &&
                                 (entry.attributes & platform::file_attribute::reparse_point) == 0;
      if (folder_itself) {
        pending.push_back({child, false});
      } else if ((entry.attributes & platform::file_attribute::directory) != 0) {
        if (auto removed = files.remove_directory(child); !removed) return removed;
      } else if (auto removed = files.delete_file(child); !removed) {
        return removed;
      }
    }
  }
  return {};
}

std::optional<std::string> run_cleanup_pass(AclCleanupState& state) {
  platform::Platform& platform = *state.platform;
  if (state.grants) {
    if (auto failed = revoke_filesystem_grants(*state.grants)) return detail_text(*failed);
    state.grants.reset();
  }
  if (state.profile) {
    if (auto failed = delete_worker_profile(platform, *state.profile)) return detail_text(*failed);
    if (state.profile->sid) platform.security().free_sid(state.profile->sid);
    state.profile.reset();
  }
  if (state.journal && !state.journal_cleared) {
    const JournalPaths paths = journal_paths(*state.journal);
    const bool committed = exists(platform, paths.journal);
    const bool cleared = exists(platform, paths.cleared);
    std::optional<VisualParseError> failed;
    if (committed && !cleared) {
      failed = commit_journal_removal(platform, *state.journal);
      if (!failed) failed = remove_cleared_journal(platform, *state.journal);
    } else if (!committed && cleared) {
      failed = remove_cleared_journal(platform, *state.journal);
    } else if (!committed) {
      failed = perception_error(Failure::journal_disappeared);
    } else {
      failed = perception_error(Failure::journal_states);
    }
    if (failed) return detail_text(*failed);
    state.journal_cleared = true;
    state.journal.reset();
  }
  if (state.private_directory) {
    if (auto removed = remove_directory_tree(platform.files(), *state.private_directory);
        !removed && !core::paths::is_not_found(removed.error().code)) {
      return "failed to remove the private perception worker directory: " + os_error_detail(removed.error().code);
    }
    state.private_directory.reset();
  }
  if (state.lease) state.lease.reset();
  return std::nullopt;
}

AclCleanupState::~AclCleanupState() {
  if (platform == nullptr) return;
  grants.reset();  // one more restore, then abandoned
  if (profile) {
    for (int attempt = 0; attempt < 3 && !profile->deleted; ++attempt) (void)delete_worker_profile(*platform, *profile);
    if (profile->sid) platform->security().free_sid(profile->sid);
    profile.reset();
  }
  if (private_directory) (void)remove_directory_tree(platform->files(), *private_directory);
  lease.reset();
  if (process && children != nullptr) (void)children->close(*process);
}

}  // namespace zor::driver::platform_windows::perception::containment
