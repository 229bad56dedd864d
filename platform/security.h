#pragma once

// The security calls the driver makes for a contained child of its own: its
// own token's user (OpenProcessToken with TOKEN_QUERY, GetTokenInformation
// with TokenUser, sized by a first call without a buffer), AppContainer
// profiles (CreateAppContainerProfile, DeleteAppContainerProfile, FreeSid),
// access control lists (SetEntriesInAclW, LocalFree), absolute security
// descriptors (InitializeSecurityDescriptor, SetSecurityDescriptorDacl, and
// MakeSelfRelativeSD for the calls that take a descriptor's bytes), and the
// kernel objects' SECURITY_ATTRIBUTES.
//
// SIDs, ACLs and descriptors are opaque values of the backend (zero is
// null); what they hold is the backend's to keep, as the system's memory
// is. A failing call that reports a last error leaves it as the calling
// thread's last error; the profile calls answer an HRESULT and leave the
// last error alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/handles.h"
#include "platform/processes.h"  // TokenHandle

namespace zor::platform {

// A SID the system allocated (an AppContainer's, freed with `free_sid`) or
// one inside a token block (the block owns it).
struct Sid {
  std::uint64_t value = 0;
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(Sid, Sid) = default;
  friend constexpr auto operator<=>(Sid, Sid) = default;
};

// An ACL the system allocated (freed with `local_free`).
struct Acl {
  std::uint64_t value = 0;
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(Acl, Acl) = default;
};

// An absolute security descriptor in the caller's buffer; the backend keeps
// what it holds until `free_security_descriptor` (the buffer freed).
struct SecurityDescriptor {
  std::uint64_t value = 0;
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(SecurityDescriptor, SecurityDescriptor) = default;
};

// SECURITY_ATTRIBUTES of a kernel object the driver creates (a pipe, a job,
// a process and its thread, the null device): nLength, the descriptor (a
// `SecurityDescriptor` value; 0 is the default one) and bInheritHandle.
struct KernelSecurityAttributes {
  std::uint32_t length = 24;
  std::uint64_t descriptor = 0;
  bool inherit_handle = false;
  friend bool operator==(const KernelSecurityAttributes&, const KernelSecurityAttributes&) = default;
};

namespace security_flags {
inline constexpr std::uint32_t token_query = 0x0008;                 // TOKEN_QUERY
inline constexpr std::uint32_t generic_all = 0x10000000;             // GENERIC_ALL
inline constexpr std::uint32_t generic_read = 0x80000000;            // GENERIC_READ
inline constexpr std::uint32_t generic_execute = 0x20000000;         // GENERIC_EXECUTE
inline constexpr std::uint32_t descriptor_revision = 1;              // SECURITY_DESCRIPTOR_REVISION
inline constexpr std::uint32_t token_user_size = 16;                 // TOKEN_USER: a SID pointer and attributes
// Inheritance of an explicit access entry.
inline constexpr std::uint32_t no_inheritance = 0;
inline constexpr std::uint32_t object_inherit = 0x1;     // OBJECT_INHERIT_ACE
inline constexpr std::uint32_t container_inherit = 0x2;  // CONTAINER_INHERIT_ACE
}  // namespace security_flags

// EXPLICIT_ACCESS_W with a SID trustee (TRUSTEE_IS_SID, TRUSTEE_IS_UNKNOWN,
// no multiple trustee): the access mask, the access mode, the inheritance.
struct ExplicitAccess {
  enum class Mode : std::uint8_t { grant = 1, set = 2, deny = 3, revoke = 4 };  // GRANT_ACCESS, ...
  std::uint32_t permissions = 0;
  Mode mode = Mode::grant;
  std::uint32_t inheritance = security_flags::no_inheritance;
  Sid trustee;
  friend bool operator==(const ExplicitAccess&, const ExplicitAccess&) = default;
};

// One access-allowed entry of an ACL as the backend holds it.
struct AccessAllowedEntry {
  Sid sid;
  std::uint32_t mask = 0;
  std::uint32_t inheritance = 0;
  friend bool operator==(const AccessAllowedEntry&, const AccessAllowedEntry&) = default;
};

// What GetTokenInformation answered: whether it succeeded and the length it
// reported (the size needed when the buffer was too short).
struct TokenInformationAnswer {
  bool succeeded = false;
  std::uint32_t return_length = 0;
  friend bool operator==(const TokenInformationAnswer&, const TokenInformationAnswer&) = default;
};

// What SetEntriesInAclW answered: its result (0, ERROR_SUCCESS, or an error
// code; it sets no last error) and the new ACL.
struct SetEntriesAnswer {
  std::uint32_t result = 0;
  Acl acl;
};

// What GetSecurityInfo answered for a file handle (SE_FILE_OBJECT): its
// result (0 or an error code; it sets no last error), the descriptor the
// system allocated (freed with `local_free_descriptor`) and the DACL inside
// it (null when the object has none).
struct FileSecurityAnswer {
  std::uint32_t result = 0;
  SecurityDescriptor descriptor;
  Acl dacl;
};

namespace security_information {
inline constexpr std::uint32_t dacl = 0x00000004;                 // DACL_SECURITY_INFORMATION
inline constexpr std::uint32_t protected_dacl = 0x80000000;       // PROTECTED_DACL_SECURITY_INFORMATION
inline constexpr std::uint32_t unprotected_dacl = 0x20000000;     // UNPROTECTED_DACL_SECURITY_INFORMATION
inline constexpr std::uint16_t control_dacl_protected = 0x1000;   // SE_DACL_PROTECTED
}  // namespace security_information

class Security {
 public:
  virtual ~Security() = default;

  // OpenProcessToken(GetCurrentProcess(), access).
  virtual OsResult<TokenHandle> open_process_token(std::uint32_t access) = 0;
  // GetTokenInformation(token, TokenUser, buffer, size): with a buffer too
  // short (an empty one included) it fails with ERROR_INSUFFICIENT_BUFFER
  // (122) as the last error and reports the size needed; with room it
  // writes the TOKEN_USER block (its first field the user's SID).
  virtual TokenInformationAnswer token_user(TokenHandle token, std::span<std::byte> buffer) = 0;
  // CloseHandle of a token.
  virtual OsResult<void> close_token(TokenHandle token) = 0;
  // The user SID inside a TOKEN_USER block `token_user` wrote (its first
  // field), as the block's reader sees it; null for a block too short.
  virtual Sid token_user_sid(std::span<const std::byte> block) const = 0;

  // CreateAppContainerProfile(name, display name, description, no
  // capabilities): the profile's SID. HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)
  // for a name in use. A success may answer a null SID.
  virtual HrResult<Sid> create_app_container_profile(std::u16string_view name, std::u16string_view display_name,
                                                     std::u16string_view description) = 0;
  // DeleteAppContainerProfile(name): S_OK, or the HRESULT of a failure
  // (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) or of ERROR_NOT_FOUND for a
  // profile that is not there, as the system words it in different
  // versions).
  virtual HResult delete_app_container_profile(std::u16string_view name) = 0;
  // FreeSid.
  virtual void free_sid(Sid sid) = 0;

  // SetEntriesInAclW(count, entries, old ACL, &new ACL).
  virtual SetEntriesAnswer set_entries_in_acl(std::span<const ExplicitAccess> entries, Acl merge_into) = 0;
  // LocalFree of an ACL the system allocated.
  virtual void local_free(Acl acl) = 0;

  // InitializeSecurityDescriptor(buffer, revision) on a fresh zeroed
  // buffer of `buffer_size` bytes: the descriptor, without DACL.
  virtual OsResult<SecurityDescriptor> initialize_security_descriptor(std::size_t buffer_size,
                                                                      std::uint32_t revision) = 0;
  // SetSecurityDescriptorDacl(descriptor, present, acl, defaulted).
  virtual OsResult<void> set_security_descriptor_dacl(SecurityDescriptor descriptor, bool present, Acl acl,
                                                      bool defaulted) = 0;
  // The descriptor's buffer freed (it never owned its ACL).
  virtual void free_security_descriptor(SecurityDescriptor descriptor) = 0;
  // MakeSelfRelativeSD: the descriptor as the bytes of a self-relative
  // copy, for calls that take SECURITY_ATTRIBUTES' descriptor as bytes.
  virtual OsResult<std::vector<std::uint8_t>> self_relative_descriptor(SecurityDescriptor descriptor) = 0;

  // GetSecurityInfo(handle, SE_FILE_OBJECT, information): the handle needs
  // READ_CONTROL (else 5).
  virtual FileSecurityAnswer file_security_info(FileHandle file, std::uint32_t information) = 0;
  // GetSecurityDescriptorControl.
  virtual OsResult<std::uint16_t> security_descriptor_control(SecurityDescriptor descriptor) = 0;
  // SetSecurityInfo(handle, SE_FILE_OBJECT, information, no owner, no
  // group, dacl, no SACL): the result (0 or an error code); the handle
  // needs WRITE_DAC (else 5). A null DACL with DACL information leaves the
  // object without a DACL.
  virtual std::uint32_t set_file_security_info(FileHandle file, std::uint32_t information, Acl dacl) = 0;
  // LocalFree of a descriptor the system allocated (its DACL with it).
  virtual void local_free_descriptor(SecurityDescriptor descriptor) = 0;
};

// A desktop without these calls: every one fails with
// ERROR_CALL_NOT_IMPLEMENTED (120), or E_NOTIMPL for the profile calls.
Security& no_security();

}  // namespace zor::platform
