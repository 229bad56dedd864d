#pragma once

// Error codes as the desktop hands them out, the calling thread's last error,
// and the system's message texts.
//
// Two kinds of code travel through the seam, as they do on the desktop:
//  * an `OsError`, the 32-bit code a failing system call leaves as the calling
//    thread's last error (0 is possible: some calls fail without setting one);
//  * an `HResult`, the 32-bit result of compositor and component calls, whose
//    negative values are failures.
// A failing operation of the seam that reports an `OsError` also leaves its
// code as the calling thread's last error, so code that reads the last error
// after a call sees what the desktop would show. Successful calls leave the
// last error as it was.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace zor::platform {

struct OsError {
  std::uint32_t code = 0;

  friend constexpr bool operator==(OsError, OsError) = default;
};

struct HResult {
  std::int32_t value = 0;

  constexpr bool failed() const { return value < 0; }
  constexpr std::uint32_t bits() const { return static_cast<std::uint32_t>(value); }
  friend constexpr bool operator==(HResult, HResult) = default;
};

template <class T>
using OsResult = std::expected<T, OsError>;
template <class T>
using HrResult = std::expected<T, HResult>;

// Codes the backends emit. Every one of them has a system message.
namespace os_error {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t invalid_function = 1;
inline constexpr std::uint32_t file_not_found = 2;
inline constexpr std::uint32_t path_not_found = 3;
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t not_same_device = 17;  // ERROR_NOT_SAME_DEVICE: a move between volumes
inline constexpr std::uint32_t invalid_handle = 6;
inline constexpr std::uint32_t not_enough_memory = 8;
inline constexpr std::uint32_t out_of_memory = 14;
inline constexpr std::uint32_t no_more_files = 18;  // ERROR_NO_MORE_FILES: a listing has no more entries
inline constexpr std::uint32_t not_ready = 21;
inline constexpr std::uint32_t gen_failure = 31;
inline constexpr std::uint32_t sharing_violation = 32;
inline constexpr std::uint32_t bad_netpath = 53;
inline constexpr std::uint32_t bad_net_name = 67;
inline constexpr std::uint32_t file_exists = 80;   // ERROR_FILE_EXISTS: CREATE_NEW found the name taken
inline constexpr std::uint32_t invalid_parameter = 87;
inline constexpr std::uint32_t disk_full = 112;  // ERROR_DISK_FULL
inline constexpr std::uint32_t call_not_implemented = 120;  // ERROR_CALL_NOT_IMPLEMENTED
inline constexpr std::uint32_t insufficient_buffer = 122;
inline constexpr std::uint32_t invalid_name = 123;
inline constexpr std::uint32_t not_locked = 158;  // ERROR_NOT_LOCKED: a block unlocked more often than locked
inline constexpr std::uint32_t envvar_not_found = 203;  // ERROR_ENVVAR_NOT_FOUND
inline constexpr std::uint32_t broken_pipe = 109;        // ERROR_BROKEN_PIPE: the pipe's other side is gone
inline constexpr std::uint32_t pipe_busy = 231;          // ERROR_PIPE_BUSY
inline constexpr std::uint32_t no_data = 232;            // ERROR_NO_DATA: the pipe is being closed
inline constexpr std::uint32_t pipe_connected = 535;     // ERROR_PIPE_CONNECTED
inline constexpr std::uint32_t operation_aborted = 995;  // ERROR_OPERATION_ABORTED
inline constexpr std::uint32_t io_pending = 997;         // ERROR_IO_PENDING
inline constexpr std::uint32_t filename_exced_range = 206;
inline constexpr std::uint32_t lock_violation = 33;   // ERROR_LOCK_VIOLATION
inline constexpr std::uint32_t dir_not_empty = 145;   // ERROR_DIR_NOT_EMPTY
inline constexpr std::uint32_t already_exists = 183;  // ERROR_ALREADY_EXISTS: a name is taken
inline constexpr std::uint32_t bad_exe_format = 193;  // ERROR_BAD_EXE_FORMAT: not a program this system runs
inline constexpr std::uint32_t directory = 267;  // ERROR_DIRECTORY: the directory name is invalid (not a folder)
inline constexpr std::uint32_t invalid_window_handle = 1400;
inline constexpr std::uint32_t cannot_find_window_class = 1407;  // ERROR_CANNOT_FIND_WND_CLASS
inline constexpr std::uint32_t class_already_exists = 1410;      // ERROR_CLASS_ALREADY_EXISTS
inline constexpr std::uint32_t invalid_hook_handle = 1404;  // ERROR_INVALID_HOOK_HANDLE
inline constexpr std::uint32_t hook_needs_hmod = 1428;  // ERROR_HOOK_NEEDS_HMOD: a hook on another thread without a module
inline constexpr std::uint32_t invalid_thread_id = 1444;  // ERROR_INVALID_THREAD_ID
inline constexpr std::uint32_t not_found = 1168;
inline constexpr std::uint32_t clipboard_not_open = 1418;
inline constexpr std::uint32_t timeout = 1460;
inline constexpr std::uint32_t invalid_monitor_handle = 1461;  // ERROR_INVALID_MONITOR_HANDLE
inline constexpr std::uint32_t unsupported_type = 1630;  // ERROR_UNSUPPORTED_TYPE: a registry value of another type
inline constexpr std::uint32_t not_enough_quota = 1816;  // ERROR_NOT_ENOUGH_QUOTA: a message queue is full
inline constexpr std::uint32_t cant_access_file = 1920;
inline constexpr std::uint32_t cant_resolve_filename = 1921;
inline constexpr std::uint32_t resource_type_not_found = 1813;  // ERROR_RESOURCE_TYPE_NOT_FOUND: a file without a version resource
// The process has no package identity (APPMODEL_ERROR_NO_PACKAGE), or its
// package no application (APPMODEL_ERROR_NO_APPLICATION).
inline constexpr std::uint32_t appmodel_no_package = 15700;
inline constexpr std::uint32_t appmodel_no_application = 15703;
}  // namespace os_error

namespace hresult {
inline constexpr std::int32_t ok = 0;
inline constexpr std::int32_t s_false = 1;
inline constexpr std::int32_t not_implemented = static_cast<std::int32_t>(0x80004001u);
inline constexpr std::int32_t no_interface = static_cast<std::int32_t>(0x80004002u);
inline constexpr std::int32_t invalid_pointer = static_cast<std::int32_t>(0x80004003u);
inline constexpr std::int32_t fail = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t unexpected = static_cast<std::int32_t>(0x8000FFFFu);
inline constexpr std::int32_t access_denied = static_cast<std::int32_t>(0x80070005u);
inline constexpr std::int32_t invalid_handle = static_cast<std::int32_t>(0x80070006u);
inline constexpr std::int32_t out_of_memory = static_cast<std::int32_t>(0x8007000Eu);
inline constexpr std::int32_t invalid_arg = static_cast<std::int32_t>(0x80070057u);
inline constexpr std::int32_t rpc_changed_mode = static_cast<std::int32_t>(0x80010106u);    // RPC_E_CHANGED_MODE
inline constexpr std::int32_t co_not_initialized = static_cast<std::int32_t>(0x800401F0u);  // CO_E_NOTINITIALIZED
inline constexpr std::int32_t class_not_registered = static_cast<std::int32_t>(0x80040154u);  // REGDB_E_CLASSNOTREG
// UIA_E_ELEMENTNOTAVAILABLE and UIA_E_NOTSUPPORTED. Their values are shared
// with older interface codes, whose system messages they therefore show.
inline constexpr std::int32_t uia_element_not_available = static_cast<std::int32_t>(0x80040201u);
inline constexpr std::int32_t uia_not_supported = static_cast<std::int32_t>(0x80040204u);
}  // namespace hresult

// The HRESULT of a last-error code: a code above 0 becomes 0x8007 in the high
// 16 bits over the code's low 16 bits; 0 and codes that already read as
// negative 32-bit values are kept as they are.
constexpr HResult hresult_from_os_error(std::uint32_t code) {
  const auto as_signed = static_cast<std::int32_t>(code);
  if (as_signed <= 0) {
    return HResult{as_signed};
  }
  return HResult{static_cast<std::int32_t>((code & 0xFFFFu) | 0x80070000u)};
}

// "0x" and eight upper-case hexadecimal digits.
std::string hex_code(std::uint32_t code);

// The calling thread's last error and the system's message texts.
class Errors {
 public:
  virtual ~Errors() = default;

  // The calling thread's last error (GetLastError).
  virtual std::uint32_t last_error() const = 0;
  // Sets the calling thread's last error (SetLastError).
  virtual void set_last_error(std::uint32_t code) = 0;
  // The system's message for a last-error code or an HRESULT, exactly as the
  // system's message table words it, line ending included; nothing when the
  // system has no message for the code (FormatMessageW from the system
  // table, inserts ignored). An HRESULT of the Win32 facility has the message
  // of its last-error code.
  virtual std::optional<std::u16string> system_message(std::uint32_t code) const = 0;
  // The message of an NT status code from "ntdll.dll"'s message table
  // (loaded with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS; FormatMessageW from the
  // module, inserts ignored), as worded there; nothing without an entry.
  // This default has no table.
  virtual std::optional<std::u16string> nt_status_message(std::uint32_t status) const;
};

// `system_message` in UTF-8 with trailing white space (the line ending)
// removed.
std::optional<std::string> system_message_text(const Errors& errors, std::uint32_t code);

}  // namespace zor::platform
