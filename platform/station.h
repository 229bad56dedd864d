#pragma once

// The desktop session the process runs in: its Terminal Services session,
// its window station, the calling thread's desktop and the desktop that
// receives the person's input now (another one than "Default" while the
// computer is locked or a secure prompt shows). The driver reads
// them before it takes ownership of the desktop, and to explain why a
// screen capture failed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// WTS_CONNECTSTATE_CLASS values a connect-state query answers.
namespace wts_connect_state {
inline constexpr std::uint32_t active = 0;        // WTSActive
inline constexpr std::uint32_t disconnected = 4;  // WTSDisconnected
}  // namespace wts_connect_state

// OpenInputDesktop's access right to read the desktop's objects.
inline constexpr std::uint32_t kDesktopReadObjects = 0x0001;  // DESKTOP_READOBJECTS
// Every access right to an object.
inline constexpr std::uint32_t kGenericAll = 0x10000000;  // GENERIC_ALL

// SECURITY_ATTRIBUTES of a created object: its self-relative security
// descriptor (empty: the default one) and whether child processes inherit
// the handle.
struct SecurityAttributes {
  std::vector<std::uint8_t> security_descriptor;
  bool inherit_handle = false;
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
  // object's name, cut at its first NUL. A handle that is not open fails
  // with os_error::invalid_handle.
  virtual OsResult<std::u16string> user_object_name(UserObjectHandle handle) = 0;
  // OpenInputDesktop(flags, inherit, access): the desktop receiving the
  // person's input, to be closed with `close_desktop`. Fails with the
  // system's code (access denied while the secure desktop has the input).
  virtual OsResult<UserObjectHandle> open_input_desktop(std::uint32_t flags, bool inherit, std::uint32_t access) = 0;
  // CloseDesktop of a handle `open_input_desktop` gave. A handle that is not
  // open fails with os_error::invalid_handle.
  virtual OsResult<void> close_desktop(UserObjectHandle handle) = 0;
  // WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE,
  // WTS_CURRENT_SESSION, WTSConnectState): the bytes of the buffer the call
  // answered (a WTS_CONNECTSTATE_CLASS, 4 bytes, little-endian), copied out
  // before the backend frees the buffer with WTSFreeMemory. Fails with the
  // system's code.
  virtual OsResult<std::vector<std::uint8_t>> session_connect_state() = 0;
  // CreateDesktopW(name, no device, no device mode, flags, access,
  // attributes): a new desktop of that name in the process's window
  // station, or the existing one opened; to be closed with `close_desktop`.
  // Fails with the system's code.
  virtual OsResult<UserObjectHandle> create_desktop(std::u16string_view name, std::uint32_t flags,
                                                    std::uint32_t access, const SecurityAttributes& attributes) = 0;
};

}  // namespace zor::platform
