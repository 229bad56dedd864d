#include "driver/platform-windows/perception/containment/grants.h"

#include <algorithm>
#include <array>

#include "driver/core/paths/canonical.h"
#include "driver/platform-windows/perception/containment/identity.h"
#include "platform/path.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::perception::containment {

using core::perception::Failure;
using core::perception::last_system_error;
using core::perception::os_error_detail;
using core::perception::perception_error;

SavedDacl::SavedDacl(platform::Security& security, AclTarget target, platform::SecurityDescriptor descriptor,
                     platform::Acl dacl, bool dacl_protected)
    : security_(&security),
      target_(std::move(target)),
      descriptor_(descriptor),
      dacl_(dacl),
      dacl_protected_(dacl_protected) {}

SavedDacl::SavedDacl(SavedDacl&& other) noexcept { *this = std::move(other); }

SavedDacl& SavedDacl::operator=(SavedDacl&& other) noexcept {
  if (this != &other) {
    if (security_ != nullptr && descriptor_) security_->local_free_descriptor(descriptor_);
    security_ = std::exchange(other.security_, nullptr);
    target_ = std::move(other.target_);
    descriptor_ = std::exchange(other.descriptor_, platform::SecurityDescriptor{});
    dacl_ = std::exchange(other.dacl_, platform::Acl{});
    dacl_protected_ = other.dacl_protected_;
  }
  return *this;
}

SavedDacl::~SavedDacl() {
  if (security_ != nullptr && descriptor_) security_->local_free_descriptor(descriptor_);
}

namespace {

auto identity_key(const platform::FileIdentity& identity) {
  return std::tuple{identity.volume_serial, identity.index_high, identity.index_low};
}

}  // namespace

FilesystemGrants& FilesystemGrants::operator=(FilesystemGrants&& other) noexcept {
  if (this != &other) {
    drop();
    platform_ = std::exchange(other.platform_, nullptr);
    records_ = std::move(other.records_);
    identities_ = std::move(other.identities_);
    other.records_.clear();
    other.identities_.clear();
  }
  return *this;
}

FilesystemGrants::~FilesystemGrants() { drop(); }

void FilesystemGrants::drop() {
  if (platform_ != nullptr && !records_.empty()) {
    (void)revoke_filesystem_grants(*this);
  }
  // What is left is abandoned: its handles close unrestored.
  records_.clear();
  identities_.clear();
}

bool FilesystemGrants::holds(const platform::FileIdentity& identity) const {
  return identities_.contains(identity_key(identity));
}

std::vector<SavedDacl> FilesystemGrants::take_records() {
  identities_.clear();
  return std::exchange(records_, {});
}

void FilesystemGrants::put_back(std::vector<SavedDacl> records) {
  for (auto& record : records) add(std::move(record));
}

void FilesystemGrants::add(SavedDacl record) {
  identities_.insert(identity_key(record.target().identity));
  records_.push_back(std::move(record));
}

std::string normalize_acl_path(std::u16string_view path) {
  std::string text = platform::utf16_to_utf8(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  if (text.starts_with("\\\\?\\UNC\\")) {
    text = "\\\\" + text.substr(8);
  } else if (text.starts_with("\\\\?\\")) {
    text = text.substr(4);
  }
  while (!text.empty() && text.back() == '\\') text.pop_back();
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Launch<AclTarget> open_acl_target(platform::Platform& platform, std::u16string_view path) {
  auto& files = platform.files();
  auto& errors = platform.errors();
  auto opened = files.create_file(path, platform::FileOpen{kAclTargetAccess, kAclTargetShare,
                                                           platform::file_access::open_existing, kAclTargetFlags});
  if (!opened || !*opened) return std::unexpected(last_system_error(Failure::open_acl_target, errors.last_error()));
  AclTarget target;
  target.handle = platform::UniqueFileHandle(files, *opened);
  auto tag = files.attribute_tag(*opened);
  if (!tag) return std::unexpected(last_system_error(Failure::validate_acl_target, errors.last_error()));
  if ((tag->attributes & platform::file_attribute::reparse_point) != 0) {
    return std::unexpected(perception_error(Failure::acl_target_reparse_point));
  }
  target.attributes = tag->attributes;
  auto sized = files.final_path(*opened, 0);
  if (!sized || sized->required == 0) {
    return std::unexpected(last_system_error(Failure::size_acl_target_path, errors.last_error()));
  }
  const std::size_t capacity = sized->required;
  auto read = files.final_path(*opened, capacity);
  if (!read || !read->fits() || read->text.empty() || read->text.size() >= capacity) {
    return std::unexpected(last_system_error(Failure::read_acl_target_path, errors.last_error()));
  }
  if (normalize_acl_path(read->text) != normalize_acl_path(path)) {
    return std::unexpected(perception_error(Failure::acl_target_changed));
  }
  target.final_path = std::move(read->text);
  auto identity = files.file_identity(*opened);
  if (!identity) return std::unexpected(last_system_error(Failure::identify_acl_target, errors.last_error()));
  target.identity = *identity;
  return target;
}

Launch<SavedDacl> save_existing_permissions(platform::Platform& platform, AclTarget target) {
  auto& security = platform.security();
  const auto answer = security.file_security_info(target.handle.get(), platform::security_information::dacl);
  if (answer.result != 0 || !answer.descriptor) {
    if (answer.descriptor) security.local_free_descriptor(answer.descriptor);
    return std::unexpected(perception_error(Failure::save_permissions, os_error_detail(answer.result)));
  }
  auto control = security.security_descriptor_control(answer.descriptor);
  if (!control) {
    const std::uint32_t error = platform.errors().last_error();
    security.local_free_descriptor(answer.descriptor);
    return std::unexpected(last_system_error(Failure::save_acl_control, error));
  }
  const bool is_protected = (*control & platform::security_information::control_dacl_protected) != 0;
  return SavedDacl(security, std::move(target), answer.descriptor, answer.dacl, is_protected);
}

namespace {

enum class GrantKind { private_tree, writable, read };

struct Grantees {
  platform::Sid driver_user;
  platform::Sid app_container;
};

bool is_directory(std::uint32_t attributes) { return (attributes & platform::file_attribute::directory) != 0; }

// Changes one object as `kind` says; the record is made only once the set
// succeeded.
std::optional<VisualParseError> change_object(platform::Platform& platform, FilesystemGrants& grants, AclTarget target,
                                              GrantKind kind, const Grantees& who) {
  auto& security = platform.security();
  const bool directory = is_directory(target.attributes);
  auto saved = save_existing_permissions(platform, std::move(target));
  if (!saved) return saved.error();
  using platform::security_flags::generic_all;
  std::vector<AccessEntry> entries;
  std::uint32_t information = platform::security_information::dacl;
  platform::Acl base;
  bool inherits = true;
  switch (kind) {
    case GrantKind::private_tree:
      entries = {{who.driver_user, generic_all}, {who.app_container, generic_all}};
      information |= platform::security_information::protected_dacl;
      break;
    case GrantKind::writable:
      entries = {{who.app_container, generic_all}};
      base = saved->dacl();
      break;
    case GrantKind::read:
      entries = {{who.app_container, kReadGrant}};
      base = saved->dacl();
      inherits = false;
      break;
  }
  const std::uint32_t inheritance = directory && inherits ? 3u : 0u;
  auto acl = build_access_control_list(security, entries, inheritance, base);
  if (!acl) return acl.error();
  const std::uint32_t result = security.set_file_security_info(saved->target().handle.get(), information, *acl);
  security.local_free(*acl);
  if (result != 0) {
    return perception_error(kind == GrantKind::private_tree ? Failure::apply_directory_acl : Failure::grant_bundle,
                            os_error_detail(result));
  }
  grants.add(std::move(*saved));
  return std::nullopt;
}

// The names of a folder's entries, "." and ".." left out.
Launch<std::vector<std::u16string>> list_folder(platform::Platform& platform, std::u16string_view folder) {
  auto& files = platform.files();
  auto first = files.find_first(folder);
  if (!first) {
    return std::unexpected(perception_error(Failure::enumerate_acl_directory, os_error_detail(first.error().code)));
  }
  platform::UniqueFindHandle search(files, first->search);
  std::vector<std::u16string> names;
  auto keep = [&](std::u16string name) {
    if (name != u"." && name != u"..") names.push_back(std::move(name));
  };
  keep(std::move(first->first.name));
  while (true) {
    auto next = files.find_next(search.get());
    if (!next) {
      if (next.error().code == platform::os_error::no_more_files) break;
      return std::unexpected(perception_error(Failure::enumerate_acl_directory, os_error_detail(next.error().code)));
    }
    keep(std::move(next->name));
  }
  return names;
}

// The walk of one path with one grant kind, depth first in enumeration
// order, without recursion.
std::optional<VisualParseError> walk(platform::Platform& platform, FilesystemGrants& grants, std::u16string_view path,
                                     GrantKind kind, const Grantees& who) {
  std::vector<std::u16string> pending{std::u16string(path)};
  while (!pending.empty()) {
    const std::u16string at = std::move(pending.back());
    pending.pop_back();
    auto target = open_acl_target(platform, at);
    if (!target) return target.error();
    const bool directory = is_directory(target->attributes);
    const std::u16string final_path = target->final_path;
    if (!grants.holds(target->identity)) {
      if (auto failed = change_object(platform, grants, std::move(*target), kind, who)) return failed;
    } else {
      target->handle.reset();
    }
    if (!directory) continue;
    auto names = list_folder(platform, final_path);
    if (!names) return names.error();
    for (auto it = names->rbegin(); it != names->rend(); ++it) {
      pending.push_back(platform::join_paths(final_path, *it));
    }
  }
  return std::nullopt;
}

}  // namespace

Launch<FilesystemGrants> grant_worker_filesystem_access(platform::Platform& platform,
                                                        std::u16string_view private_directory,
                                                        const std::vector<std::u16string>& read_paths,
                                                        const std::vector<std::u16string>& write_directories,
                                                        platform::Sid driver_user, platform::Sid app_container) {
  auto canonical = core::paths::canonical_path(platform, private_directory);
  if (!canonical) {
    return std::unexpected(perception_error(Failure::resolve_private_directory, os_error_detail(canonical.error().code)));
  }
  const Grantees who{driver_user, app_container};
  FilesystemGrants grants(platform);
  auto run = [&]() -> std::optional<VisualParseError> {
    if (auto failed = walk(platform, grants, *canonical, GrantKind::private_tree, who)) return failed;
    for (const auto& directory : write_directories) {
      if (same_path(directory, *canonical)) continue;
      if (auto failed = walk(platform, grants, directory, GrantKind::writable, who)) return failed;
    }
    for (const auto& path : read_paths) {
      if (same_path(path, *canonical)) continue;
      const bool inside_writable = std::any_of(write_directories.begin(), write_directories.end(),
                                               [&](const auto& directory) { return path_starts_with(path, directory); });
      if (inside_writable) continue;
      if (auto failed = walk(platform, grants, path, GrantKind::read, who)) return failed;
    }
    return std::nullopt;
  };
  if (auto failed = run()) {
    if (auto revoke_failed = revoke_filesystem_grants(grants)) return std::unexpected(*revoke_failed);
    return std::unexpected(*failed);
  }
  return grants;
}

std::optional<VisualParseError> revoke_filesystem_grants(FilesystemGrants& grants) {
  platform::Platform* platform = grants.platform();
  if (platform == nullptr) return std::nullopt;
  auto& security = platform->security();
  std::vector<SavedDacl> records = grants.take_records();
  std::vector<SavedDacl> kept;
  std::optional<VisualParseError> first;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const std::uint32_t information =
        platform::security_information::dacl | (it->dacl_protected() ? platform::security_information::protected_dacl
                                                                     : platform::security_information::unprotected_dacl);
    const std::uint32_t result = security.set_file_security_info(it->target().handle.get(), information, it->dacl());
    if (result != 0) {
      if (!first) first = perception_error(Failure::revoke_access, os_error_detail(result));
      kept.push_back(std::move(*it));
    }
  }
  std::reverse(kept.begin(), kept.end());
  // The restored records go with `records`, closing their handles.
  grants.put_back(std::move(kept));
  return first;
}

}  // namespace zor::driver::platform_windows::perception::containment
