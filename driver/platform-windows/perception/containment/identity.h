#pragma once

// Who a contained perception worker is and who may touch its objects: the
// driver's own user SID (from its token), the worker's per-launch
// AppContainer profile, ACLs of explicit grants, and the private absolute
// security descriptors of the worker's kernel objects.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/platform-windows/perception/containment/paths.h"
#include "platform/security.h"

namespace zor::driver::platform_windows::perception::containment {

// The profile names: the prefix, a full stop and 32 hexadecimal digits, 61
// bytes; the older form (72 bytes) was never creatable.
inline constexpr std::string_view kProfilePrefix = "com.fenzor.perception.worker";
inline constexpr std::string_view kLegacyProfilePrefix = "com.fenzor.zor-driver.perception.worker";
inline constexpr std::size_t kProfileNameBytes = 61;
inline constexpr std::size_t kLegacyProfileNameBytes = 72;
inline constexpr std::size_t kMaxProfileNameUnits = 64;  // the system's limit for AppContainer names
inline constexpr std::u16string_view kProfileDisplayName = u"Zor Driver perception worker";
inline constexpr std::u16string_view kProfileDescription =
    u"Contained inference worker for the optional Zor Driver perception extension.";

// A fresh name from 16 random bytes.
std::string make_profile_name(std::span<const std::uint8_t, 16> random);
// Nothing when `name` is a profile name this driver creates; else "the
// perception AppContainer profile name exceeds the Windows limit" (more
// than 64 UTF-16 units) or "the perception AppContainer recovery journal is
// malformed". No detail.
std::optional<VisualParseError> validate_profile_name(std::string_view name);
bool is_legacy_profile_name(std::string_view name);

// The TOKEN_USER block of the driver's own token, exactly as large as the
// system said.
struct DriverUserIdentity {
  std::vector<std::byte> block;
  platform::Sid user_sid;  // inside the block
};
Launch<DriverUserIdentity> read_driver_user_identity(platform::Platform& platform);

// A created profile: its name (UTF-16), its SID (freed with FreeSid by its
// clean-up) and whether it was deleted since.
struct AppContainerIdentity {
  std::u16string name;
  platform::Sid sid;
  bool deleted = false;
};
Launch<AppContainerIdentity> create_worker_app_container(platform::Platform& platform, std::string_view name);

// A grant of `mask` to a SID the entry borrows.
struct AccessEntry {
  platform::Sid sid;
  std::uint32_t mask = 0;
};

// SetEntriesInAclW of GRANT_ACCESS entries in order, each with
// `inheritance`, merged into `merge_into` when given: a new ACL for the
// caller to free with LocalFree.
Launch<platform::Acl> build_access_control_list(platform::Security& security, std::span<const AccessEntry> entries,
                                                std::uint32_t inheritance,
                                                platform::Acl merge_into = platform::Acl{});

// An absolute descriptor (64-byte buffer, revision 1) whose present, not
// defaulted DACL holds exactly the entries; its ACL and buffer go with it.
class PrivateSecurityDescriptor {
 public:
  PrivateSecurityDescriptor() = default;
  PrivateSecurityDescriptor(platform::Security& security, platform::SecurityDescriptor descriptor, platform::Acl acl)
      : security_(&security), descriptor_(descriptor), acl_(acl) {}
  PrivateSecurityDescriptor(PrivateSecurityDescriptor&& other) noexcept { *this = std::move(other); }
  PrivateSecurityDescriptor& operator=(PrivateSecurityDescriptor&& other) noexcept;
  ~PrivateSecurityDescriptor() { reset(); }

  platform::SecurityDescriptor descriptor() const { return descriptor_; }
  platform::Acl acl() const { return acl_; }
  void reset();

 private:
  platform::Security* security_ = nullptr;
  platform::SecurityDescriptor descriptor_;
  platform::Acl acl_;
};

inline constexpr std::size_t kSecurityDescriptorBytes = 64;
// DESKTOP_READOBJECTS | DESKTOP_CREATEWINDOW | DESKTOP_CREATEMENU | DESKTOP_WRITEOBJECTS
inline constexpr std::uint32_t kWorkerDesktopAccess = 0x87;

Launch<PrivateSecurityDescriptor> create_private_security_descriptor(platform::Security& security,
                                                                     std::span<const AccessEntry> entries);

// The three descriptors of one launch.
struct LaunchDescriptors {
  PrivateSecurityDescriptor process;  // driver and AppContainer: GENERIC_ALL
  PrivateSecurityDescriptor job;      // driver: GENERIC_ALL
  PrivateSecurityDescriptor desktop;  // driver: GENERIC_ALL; AppContainer: 0x87
};
Launch<LaunchDescriptors> create_launch_descriptors(platform::Security& security, platform::Sid driver_user,
                                                    platform::Sid app_container);

}  // namespace zor::driver::platform_windows::perception::containment
