#pragma once

// The person's credential store (the Windows credential manager): generic
// credentials addressed by their target name, as CredReadW, CredWriteW and
// CredDeleteW see them. Failures are the calls' last-error codes:
// os_error::not_found (ERROR_NOT_FOUND) for no such credential,
// os_error::invalid_parameter for a target name that is empty or longer
// than CRED_MAX_GENERIC_TARGET_NAME_LENGTH, others as the store answers.
// Safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

namespace zor::platform {

inline constexpr std::size_t kMaxGenericTargetName = 32'767;  // CRED_MAX_GENERIC_TARGET_NAME_LENGTH
inline constexpr std::size_t kMaxCredentialBlob = 5 * 512;   // CRED_MAX_CREDENTIAL_BLOB_SIZE

// One CRED_TYPE_GENERIC credential, persisted for the local machine.
struct GenericCredential {
  std::u16string target_name;
  std::u16string user_name;
  std::vector<std::uint8_t> blob;  // the secret

  friend bool operator==(const GenericCredential&, const GenericCredential&) = default;
};

class Credentials {
 public:
  virtual ~Credentials() = default;

  // CredReadW(target, CRED_TYPE_GENERIC).
  virtual OsResult<GenericCredential> read(std::u16string_view target_name) = 0;
  // CredWriteW: adds or replaces the credential of that target name (a blob
  // over kMaxCredentialBlob bytes fails with os_error::invalid_parameter).
  virtual OsResult<void> write(const GenericCredential& credential) = 0;
  // CredDeleteW(target, CRED_TYPE_GENERIC).
  virtual OsResult<void> remove(std::u16string_view target_name) = 0;
};

// A store that has none: every call fails with os_error 120
// (ERROR_CALL_NOT_IMPLEMENTED). What a `Platform` without one answers.
Credentials& unavailable_credentials();

}  // namespace zor::platform
