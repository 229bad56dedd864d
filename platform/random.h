#pragma once

// The system's random number generators: the system-preferred generator of
// the cryptography library (BCryptGenRandom without an algorithm handle,
// BCRYPT_USE_SYSTEM_PREFERRED_RNG) and the older RtlGenRandom
// (SystemFunction036), with the system's descriptions of the statuses the
// first one answers. Safe to call from any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zor::platform {

// An NTSTATUS: the top two bits are the severity, 0b11 an error.
struct NtStatus {
  std::uint32_t value = 0;

  constexpr bool is_error() const { return (value >> 30) == 3u; }
  friend constexpr bool operator==(NtStatus, NtStatus) = default;
};

namespace nt_status {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t unsuccessful = 0xC0000001u;       // STATUS_UNSUCCESSFUL
inline constexpr std::uint32_t invalid_handle = 0xC0000008u;     // STATUS_INVALID_HANDLE
inline constexpr std::uint32_t invalid_parameter = 0xC000000Du;  // STATUS_INVALID_PARAMETER
inline constexpr std::uint32_t no_memory = 0xC0000017u;          // STATUS_NO_MEMORY
inline constexpr std::uint32_t not_supported = 0xC00000BBu;      // STATUS_NOT_SUPPORTED
}  // namespace nt_status

class Random {
 public:
  virtual ~Random() = default;

  // BCryptGenRandom(NULL, bytes, size, BCRYPT_USE_SYSTEM_PREFERRED_RNG):
  // fills `bytes` and answers the call's status. On an error status the
  // bytes are unspecified.
  virtual NtStatus system_preferred(std::span<std::uint8_t> bytes) = 0;
  // SystemFunction036: fills `bytes`; false on failure, with the code left
  // as the calling thread's last error.
  virtual bool rtl_gen_random(std::span<std::uint8_t> bytes) = 0;
  // The system's description of a status (ntdll's message table, line
  // ending removed); nothing when the system has none.
  virtual std::optional<std::string> status_description(NtStatus status) const = 0;
};

}  // namespace zor::platform
