#pragma once

// The desktop session the process runs in: its Terminal Services session,
// its window station and the calling thread's desktop. The driver reads
// them before it takes ownership of the desktop, and to explain why a
// screen capture failed.

#include <cstdint>
#include <string>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// A window-station or desktop handle as the system hands it out. The
// process's window station and a thread's desktop are not closed by their
// reader. Zero is the null handle.
struct UserObjectHandle {
  std::uint64_t value = 0;

  constexpr bool is_null() const { return value == 0; }
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(UserObjectHandle, UserObjectHandle) = default;
};

class Station {
 public:
  virtual ~Station() = default;

  // ProcessIdToSessionId: the Terminal Services session of `pid`; fails
  // with the system's code (87 for a pid that names no process).
  virtual OsResult<std::uint32_t> process_session_id(ProcessId pid) = 0;
  // GetProcessWindowStation: the calling process's window station. A
  // failure leaves its code as the last error; the call can also answer a
  // null handle without one.
  virtual OsResult<UserObjectHandle> process_window_station() = 0;
  // GetThreadDesktop: the desktop `thread` is assigned to.
  virtual OsResult<UserObjectHandle> thread_desktop(ThreadId thread) = 0;
  // GetUserObjectInformationW with UOI_NAME into 256 UTF-16 units: the
  // object's name, cut at its first NUL.
  virtual OsResult<std::u16string> user_object_name(UserObjectHandle handle) = 0;
};

}  // namespace zor::platform
