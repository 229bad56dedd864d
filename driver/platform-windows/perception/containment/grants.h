#pragma once

// The file-system access a contained worker gets, and how every change is
// put back. Each object changed is opened (never through a link: a link or
// junction met anywhere fails the grant), its DACL saved, then changed
// through that handle; the handle stays open, not sharing delete access,
// until the same handle restores the saved DACL. Nothing is restored by
// path.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "driver/platform-windows/perception/containment/paths.h"
#include "platform/files.h"
#include "platform/security.h"

namespace zor::driver::platform_windows::perception::containment {

// The access an ACL change opens an object with: WRITE_DAC, READ_CONTROL
// and FILE_READ_DATA, sharing read and write but not delete, the object
// itself (backup semantics, the reparse point not followed).
inline constexpr std::uint32_t kAclTargetAccess = 0x60001;
inline constexpr std::uint32_t kAclTargetShare = 0x3;
inline constexpr std::uint32_t kAclTargetFlags = 0x2200000;
inline constexpr std::uint32_t kReadGrant = 0xA0000000;  // GENERIC_READ | GENERIC_EXECUTE

// One object opened for a change.
struct AclTarget {
  std::u16string final_path;
  platform::UniqueFileHandle handle;
  platform::FileIdentity identity;
  std::uint32_t attributes = 0;
};

// One changed object: its saved descriptor (the system's, freed with
// LocalFree) and the DACL inside it, its protection, and the open handle
// that restores it.
class SavedDacl {
 public:
  SavedDacl(platform::Security& security, AclTarget target, platform::SecurityDescriptor descriptor, platform::Acl dacl,
            bool dacl_protected);
  SavedDacl(SavedDacl&& other) noexcept;
  SavedDacl& operator=(SavedDacl&& other) noexcept;
  SavedDacl(const SavedDacl&) = delete;
  SavedDacl& operator=(const SavedDacl&) = delete;
  ~SavedDacl();

  bool has_dacl() const { return static_cast<bool>(dacl_); }
  platform::Acl dacl() const { return dacl_; }
  bool dacl_protected() const { return dacl_protected_; }
  const AclTarget& target() const { return target_; }

 private:
  platform::Security* security_ = nullptr;
  AclTarget target_;
  platform::SecurityDescriptor descriptor_;
  platform::Acl dacl_;
  bool dacl_protected_ = false;
};

// The changed objects in the order they were changed; no two share an
// identity. Dropping the list makes one more restore attempt, then closes
// the handles of what is still unrestored.
class FilesystemGrants {
 public:
  FilesystemGrants() = default;
  explicit FilesystemGrants(platform::Platform& platform) : platform_(&platform) {}
  FilesystemGrants(FilesystemGrants&&) noexcept = default;
  FilesystemGrants& operator=(FilesystemGrants&& other) noexcept;
  ~FilesystemGrants();

  std::vector<SavedDacl>& records() { return records_; }
  const std::vector<SavedDacl>& records() const { return records_; }
  bool empty() const { return records_.empty(); }
  platform::Platform* platform() const { return platform_; }
  // Whether an object of this identity is recorded.
  bool holds(const platform::FileIdentity& identity) const;
  void add(SavedDacl record);
  // The records taken out (the list then empty), and put back.
  std::vector<SavedDacl> take_records();
  void put_back(std::vector<SavedDacl> records);

 private:
  void drop();

  platform::Platform* platform_ = nullptr;
  std::vector<SavedDacl> records_;
  std::set<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> identities_;
};

// The comparison form of a path: '/' as '\', "\\?\UNC\" as "\\", "\\?\"
// dropped, trailing '\' dropped, ASCII letters lower-cased.
std::string normalize_acl_path(std::u16string_view path);

Launch<AclTarget> open_acl_target(platform::Platform& platform, std::u16string_view path);
Launch<SavedDacl> save_existing_permissions(platform::Platform& platform, AclTarget target);

Launch<FilesystemGrants> grant_worker_filesystem_access(platform::Platform& platform,
                                                        std::u16string_view private_directory,
                                                        const std::vector<std::u16string>& read_paths,
                                                        const std::vector<std::u16string>& write_directories,
                                                        platform::Sid driver_user, platform::Sid app_container);

// Restores from the last changed to the first; a record whose restore fails
// stays (in its order) for another attempt. The first failure, or nothing.
std::optional<VisualParseError> revoke_filesystem_grants(FilesystemGrants& grants);

}  // namespace zor::driver::platform_windows::perception::containment
