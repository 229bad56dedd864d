#pragma once

// Facts of the installed system that tools compare against: where the
// system's own executables live, and the process's environment variables.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace zor::platform {

// What GetSystemDirectoryW returns, with the text it wrote.
struct SystemDirectory {
  // The call's return value: the directory's length in UTF-16 units (no
  // terminator) when it fit; the capacity it needs, terminator included,
  // when the buffer was too short; 0 on failure.
  std::uint32_t result = 0;
  // The directory, when it fit (0 < result < capacity); empty otherwise.
  std::u16string text;

  friend bool operator==(const SystemDirectory&, const SystemDirectory&) = default;
};

// The registry's predefined roots (HKEY_…).
enum class RegistryRoot { current_user, local_machine };

class System {
 public:
  virtual ~System() = default;

  // GetSystemDirectoryW with a buffer of `capacity` UTF-16 units. A failure
  // answers 0 and leaves its code as the calling thread's last error; a
  // buffer too short for the directory and its terminator answers the
  // capacity needed and no text, as the call does.
  virtual SystemDirectory system_directory(std::size_t capacity) = 0;

  // GetSystemWindowsDirectoryW with a buffer of `capacity` UTF-16 units,
  // answered as `system_directory` answers. This default fails with
  // ERROR_CALL_NOT_IMPLEMENTED (0, the code left as the last error).
  virtual SystemDirectory windows_directory(std::size_t capacity);

  // GetEnvironmentVariableW of `name` (names compare ignoring case), its
  // size asked first: the value's UTF-16 units as stored (unpaired
  // surrogates possible). A variable that is not set fails with
  // os_error::envvar_not_found.
  virtual OsResult<std::u16string> environment_variable(std::u16string_view name) = 0;

  // RegGetValueW(root, subkey, value, RRF_RT_REG_DWORD, …): a DWORD value
  // (key and value names compare ignoring case). A key or value that does
  // not exist fails with os_error::file_not_found, a value of another type
  // with os_error::unsupported_type. The registry's calls answer their code
  // and leave the thread's last error alone.
  virtual OsResult<std::uint32_t> registry_dword(RegistryRoot root, std::u16string_view subkey,
                                                 std::u16string_view value) = 0;

  // GetSystemTimePreciseAsFileTime: the wall time as a FILETIME, 100 ns
  // units since 1601-01-01 UTC (the desktop's wall clock; 0 before 1601).
  virtual std::uint64_t system_time_precise_as_file_time() = 0;
};

}  // namespace zor::platform
