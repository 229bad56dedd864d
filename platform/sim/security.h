#pragma once

// The security calls of the simulated desktop (platform/security.h): the
// driver's token with its user's SID, the AppContainer profiles of the
// desktop (kept by name in the world, so they outlive the driver that made
// them, as the system's profile store does), SIDs, ACLs held as entry lists
// and descriptors held as records. Every call can be made to fail by the
// fault plan: "open_process_token", "get_token_information" (`fail`: that
// code as the last error, length 0; `null`: 122 with length 0),
// "create_app_container_profile" (`fail`: that HRESULT; `null`: S_OK and
// a null SID, the profile made), "delete_app_container_profile",
// "set_entries_in_acl" (`fail`: that result; `null`: 0 and no ACL),
// "initialize_security_descriptor", "set_security_descriptor_dacl",
// "make_self_relative_sd".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/security.h"

namespace zor::platform::sim {

struct World;

// The driver user's SID on every simulated desktop.
inline constexpr std::string_view kDriverUserSid = "S-1-5-21-3623811015-3361044348-30300820-1013";

// An ACL entry as tests read it: the SID's text form.
struct AclEntryView {
  std::string sid;
  std::uint32_t mask = 0;
  std::uint32_t inheritance = 0;
  friend bool operator==(const AclEntryView&, const AclEntryView&) = default;
};

// An object's DACL as tests read it: none when it has no DACL.
struct ObjectDaclView {
  std::optional<std::vector<AclEntryView>> entries;
  bool is_protected = false;
  friend bool operator==(const ObjectDaclView&, const ObjectDaclView&) = default;
};
// The DACL of the entry stored at `path` (no link followed); none when no
// entry is there. The caller holds no lock of the world.
std::optional<ObjectDaclView> object_dacl(const World& world, std::u16string_view path);

// A descriptor as tests read it.
struct DescriptorView {
  std::uint32_t revision = 0;
  bool dacl_present = false;
  bool dacl_defaulted = false;
  std::vector<AclEntryView> dacl;
  friend bool operator==(const DescriptorView&, const DescriptorView&) = default;
};

class SimSecurity final : public Security {
 public:
  explicit SimSecurity(World& world) : world_(world) {}

  OsResult<TokenHandle> open_process_token(std::uint32_t access) override;
  TokenInformationAnswer token_user(TokenHandle token, std::span<std::byte> buffer) override;
  OsResult<void> close_token(TokenHandle token) override;
  Sid token_user_sid(std::span<const std::byte> block) const override;
  HrResult<Sid> create_app_container_profile(std::u16string_view name, std::u16string_view display_name,
                                             std::u16string_view description) override;
  HResult delete_app_container_profile(std::u16string_view name) override;
  void free_sid(Sid sid) override;
  SetEntriesAnswer set_entries_in_acl(std::span<const ExplicitAccess> entries, Acl merge_into) override;
  void local_free(Acl acl) override;
  OsResult<SecurityDescriptor> initialize_security_descriptor(std::size_t buffer_size,
                                                              std::uint32_t revision) override;
  OsResult<void> set_security_descriptor_dacl(SecurityDescriptor descriptor, bool present, Acl acl,
                                              bool defaulted) override;
  void free_security_descriptor(SecurityDescriptor descriptor) override;
  OsResult<std::vector<std::uint8_t>> self_relative_descriptor(SecurityDescriptor descriptor) override;
  // Fault-plan calls "get_security_info", "set_security_info" (`fail`:
  // that result) and "security_control" (`fail`: that last error), the
  // path the handle was opened by as their target.
  FileSecurityAnswer file_security_info(FileHandle file, std::uint32_t information) override;
  OsResult<std::uint16_t> security_descriptor_control(SecurityDescriptor descriptor) override;
  std::uint32_t set_file_security_info(FileHandle file, std::uint32_t information, Acl dacl) override;
  void local_free_descriptor(SecurityDescriptor descriptor) override;

  // Test views.
  // The SID's text form; empty for a value that names no SID.
  std::string sid_text(Sid sid) const;
  // The entries of an ACL not yet freed; none when there is no such ACL.
  std::optional<std::vector<AclEntryView>> acl_entries(Acl acl) const;
  // A descriptor not yet freed.
  std::optional<DescriptorView> descriptor(SecurityDescriptor descriptor) const;
  // A descriptor's self-relative bytes read back; none for bytes that are
  // no descriptor this desktop wrote.
  static std::optional<DescriptorView> read_self_relative(const std::vector<std::uint8_t>& bytes);
  // The names of the profiles that exist, in their stored case.
  std::vector<std::u16string> profiles() const;
  // The SID text of a profile's name (the one it has, or would get).
  static std::string app_container_sid_text(std::u16string_view name);
  // SIDs, ACLs, descriptors and tokens allocated and not yet freed.
  std::size_t live_sids() const;
  std::size_t live_acls() const;
  std::size_t live_descriptors() const;
  std::size_t open_tokens() const;

 private:
  World& world_;
};

}  // namespace zor::platform::sim
