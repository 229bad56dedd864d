#pragma once

// Processes of the desktop: opening a process object with given access
// rights, reading its image path, closing the handle, the driver's own
// process id, and a snapshot of every running process.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/handles.h"

namespace zor::platform {

// Access rights asked of `open_process`.
namespace process_access {
inline constexpr std::uint32_t terminate = 0x0001u;
inline constexpr std::uint32_t vm_read = 0x0010u;
inline constexpr std::uint32_t query_information = 0x0400u;
inline constexpr std::uint32_t query_limited_information = 0x1000u;
inline constexpr std::uint32_t synchronize = 0x00100000u;
}  // namespace process_access

// Mandatory integrity levels: the last sub-authority of a token's
// integrity label SID.
namespace integrity_level {
inline constexpr std::uint32_t untrusted = 0x0000u;
inline constexpr std::uint32_t low = 0x1000u;
inline constexpr std::uint32_t medium = 0x2000u;
inline constexpr std::uint32_t medium_plus = 0x2100u;
inline constexpr std::uint32_t high = 0x3000u;
inline constexpr std::uint32_t system = 0x4000u;
}  // namespace integrity_level

// The path forms of QueryFullProcessImageNameW.
enum class ImagePathForm {
  win32,   // "C:\Windows\System32\notepad.exe"
  native,  // "\Device\HarddiskVolume3\Windows\System32\notepad.exe"
};

// A value VerQueryValueW found in a version block: its bytes, and the
// length it reports (UTF-16 units for a text value, terminator included
// when the resource stores one; bytes for a binary value).
struct VersionValue {
  std::span<const std::byte> bytes;
  std::uint32_t length = 0;
  bool text = false;
};

// How a program started by `run_program` ended.
struct ProgramRun {
  // The wait passed first: the program was ended (TerminateProcess with
  // exit code 1) and `exit_code` is that code.
  bool timed_out = false;
  std::uint32_t exit_code = 0;  // GetExitCodeProcess once it ended
  // What it wrote to its standard output, raw bytes, at most the caller's
  // limit (the rest is read and dropped so the program never stalls on a
  // full pipe).
  std::string standard_output;

  friend bool operator==(const ProgramRun&, const ProgramRun&) = default;
};

// One process of a process snapshot (PROCESSENTRY32W): the executable file
// name as `szExeFile` holds it (its units up to the first NUL, at most 259),
// the process id and the parent process id. The parent may have ended since,
// and its id may have been reused.
struct ProcessEntry {
  std::u16string exe_file;
  ProcessId pid = 0;
  ProcessId parent_pid = 0;

  friend bool operator==(const ProcessEntry&, const ProcessEntry&) = default;
};

// CreateProcessW's creation flags the agent's commands use.
namespace creation_flag {
inline constexpr std::uint32_t create_new_process_group = 0x00000200u;
inline constexpr std::uint32_t create_no_window = 0x08000000u;
}  // namespace creation_flag

// GetExitCodeProcess's answer while the process runs (STILL_ACTIVE).
inline constexpr std::uint32_t kStillActive = 259;

// A file of the agent's own file access (an open descriptor of this host;
// a HANDLE on the desktop) handed to a child as one of its standard handles,
// or none: the null device.
struct StandardHandle {
  int descriptor = -1;
  friend bool operator==(const StandardHandle&, const StandardHandle&) = default;
};

// What CreateProcessW is given: the application name (an absolute path: the
// search path is never consulted), the arguments after it (quoted into the
// command line as the C runtime reads them back), the working folder (none:
// the caller's), variables added to the inherited environment block, the
// three standard handles (STARTF_USESTDHANDLES; inherited by the child) and
// the creation flags.
struct ProcessCreation {
  std::u16string application;
  std::vector<std::u16string> arguments;
  std::optional<std::u16string> current_directory;
  std::vector<std::pair<std::u16string, std::u16string>> environment;
  StandardHandle standard_input;
  StandardHandle standard_output;
  StandardHandle standard_error;
  std::uint32_t flags = 0;
};

// What CreateProcessW answers (PROCESS_INFORMATION): a handle to the process
// and one to its main thread, both to be closed with `close_handle`, and the
// process id.
struct StartedProcess {
  ProcessHandle process;
  ProcessHandle thread;
  ProcessId pid = 0;
};

// What GetPackageFamilyName and GetApplicationUserModelId answer: their
// return code (ERROR_SUCCESS, APPMODEL_ERROR_NO_PACKAGE,
// APPMODEL_ERROR_NO_APPLICATION, ERROR_INSUFFICIENT_BUFFER, ...; they leave
// the last error alone) and, on success, the units written before the
// terminator.
struct PackageIdentityAnswer {
  std::uint32_t result = 0;
  std::u16string text;

  friend bool operator==(const PackageIdentityAnswer&, const PackageIdentityAnswer&) = default;
};

// WaitForSingleObject's answers on a process.
enum class WaitAnswer { signaled, timed_out };

// WaitForInputIdle's answers: the process waits for input with nothing
// pending, the limit passed first, or the process has no GUI thread (the
// system answers such a process at once, with a failure code the callers
// told apart from other failures).
enum class InputIdleAnswer { idle, timed_out, not_gui };

// GetProcessTimes: the four FILETIMEs as raw 100 ns counts (creation and
// exit since 1601, kernel and user as durations). The exit time is 0 while
// the process runs.
struct ProcessTimes {
  std::uint64_t creation = 0;
  std::uint64_t exit = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
  friend bool operator==(const ProcessTimes&, const ProcessTimes&) = default;
};

// STARTUPINFOW's dwFlags: wShowWindow is to be used (STARTF_USESHOWWINDOW).
inline constexpr std::uint32_t startf_use_show_window = 0x00000001u;
// The size of STARTUPINFOW (its `cb`) on a 64-bit desktop.
inline constexpr std::uint32_t kStartupInfoSize = 104;

// An access token of the driver's making (a standard-user token), to be
// closed with `close_token`. Non-zero while open.
struct TokenHandle {
  std::uint64_t value = 0;
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(TokenHandle, TokenHandle) = default;
};

// A Safer level (SAFER_LEVEL_HANDLE), to be closed with `safer_close_level`.
struct SaferLevelHandle {
  std::uint64_t value = 0;
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(SaferLevelHandle, SaferLevelHandle) = default;
};

// SaferCreateLevel's scope and level ids.
inline constexpr std::uint32_t kSaferScopeUser = 2;           // SAFER_SCOPEID_USER
inline constexpr std::uint32_t kSaferLevelNormalUser = 0x20000;  // SAFER_LEVELID_NORMALUSER

// TokenElevationType's values.
namespace token_elevation_type {
inline constexpr std::uint32_t default_type = 1;  // no split token (UAC off, or a standard user)
inline constexpr std::uint32_t full = 2;          // the elevated half of a split token
inline constexpr std::uint32_t limited = 3;       // the filtered half
}  // namespace token_elevation_type

// The driver's own token as GetTokenInformation reads it: TokenElevation
// (`TokenIsElevated`) and TokenElevationType.
struct TokenElevation {
  bool elevated = false;
  std::uint32_t type = token_elevation_type::default_type;
  friend bool operator==(const TokenElevation&, const TokenElevation&) = default;
};

// What CreateProcessW and CreateProcessAsUserW are given for starting an
// application as the person would: the application name, the command line
// exactly as written (nothing quoted for the caller), no security
// attributes, handle inheritance off, the creation flags, no environment
// block and no working folder (the caller's), and a STARTUPINFOW of `cb`
// `startup_info_size` whose only other fields are `dwFlags` and
// `wShowWindow`.
struct CommandLineCreation {
  std::u16string application;
  std::u16string command_line;
  std::uint32_t startup_info_size = kStartupInfoSize;
  std::uint32_t startup_flags = 0;
  std::uint16_t show_window = 0;
  std::uint32_t creation_flags = 0;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // OpenProcess (handle not inheritable). A pid of 0 or of no process fails
  // with os_error::invalid_parameter; a right the process withholds fails
  // with os_error::access_denied.
  virtual OsResult<ProcessHandle> open_process(ProcessId pid, std::uint32_t access) = 0;

  // CloseHandle. A handle that is not open fails with os_error::invalid_handle.
  virtual OsResult<void> close_handle(ProcessHandle handle) = 0;

  // QueryFullProcessImageNameW with a buffer of `capacity` UTF-16 units. A
  // path that does not fit with its terminator fails with
  // os_error::insufficient_buffer; a handle that is not open with
  // os_error::invalid_handle.
  virtual OsResult<std::u16string> image_path(ProcessHandle handle, ImagePathForm form, std::size_t capacity) = 0;

  // GetCurrentProcessId: the id of the process the driver itself runs in.
  // Never fails.
  virtual ProcessId current_process_id() = 0;

  // CreateToolhelp32Snapshot of kind TH32CS_SNAPPROCESS walked with
  // Process32FirstW and Process32NextW, the snapshot handle closed after:
  // one entry per process, in snapshot order. Fails with the code of a
  // snapshot that cannot be taken; a snapshot without a first entry
  // (Process32FirstW fails) is an empty list.
  virtual OsResult<std::vector<ProcessEntry>> process_snapshot() = 0;

  // The integrity level of the driver's own process: OpenProcessToken of
  // the current process with TOKEN_QUERY, GetTokenInformation for
  // TokenIntegrityLevel (a size query first), then the last sub-authority
  // of the label SID (GetSidSubAuthorityCount, GetSidSubAuthority). Fails
  // with the code of the step that failed.
  virtual OsResult<std::uint32_t> current_process_integrity_level() = 0;
  // The same for an opened process (OpenProcessToken on `handle`). A handle
  // that is not open fails with os_error::invalid_handle; one opened
  // without a query right with os_error::access_denied.
  virtual OsResult<std::uint32_t> process_integrity_level(ProcessHandle handle) = 0;

  // Version resources of an executable file (an image path as processes
  // report it).
  //
  // GetFileVersionInfoSizeW: the bytes the file's version resource takes.
  // A file without one fails with os_error::resource_type_not_found, a path
  // that names no file with os_error::file_not_found.
  virtual OsResult<std::uint32_t> file_version_info_size(std::u16string_view path) = 0;
  // GetFileVersionInfoW: copies the version resource (a VS_VERSIONINFO
  // block) into `block`, cut to its size; fails as the size query does.
  virtual OsResult<void> file_version_info(std::u16string_view path, std::span<std::byte> block) = 0;
  // VerQueryValueW: the value stored at `sub_block` ("\" the fixed file
  // information, "\VarFileInfo\Translation",
  // "\StringFileInfo\040904b0\FileDescription"; names compare without regard to case) inside a block
  // read by file_version_info; nothing when the block has no such value or
  // is malformed. The bytes stay inside `block`.
  virtual std::optional<VersionValue> query_version_value(std::span<const std::byte> block,
                                                          std::u16string_view sub_block) = 0;

  // Runs a program and collects its standard output: CreateProcessW with
  // `path` as the application name (an absolute path: the search path and
  // the current folder are never consulted; any other path fails with
  // os_error::invalid_parameter) and a command line of the path and
  // `arguments`, each quoted as the C runtime reads it back, the flag
  // CREATE_NO_WINDOW, standard input none, standard output into a pipe,
  // standard error discarded; then WaitForSingleObject for at most `wait`
  // of the desktop's clock, TerminateProcess when it passes, and
  // GetExitCodeProcess. Fails only when the program cannot be started,
  // with CreateProcessW's code (os_error::file_not_found for no such file,
  // os_error::access_denied, 193 for a file that is no program).
  virtual OsResult<ProgramRun> run_program(std::u16string_view path, std::span<const std::u16string> arguments,
                                           std::chrono::milliseconds wait, std::size_t output_limit) = 0;

  // Starting a program and following it. A backend without them fails each
  // with os_error 120 (ERROR_CALL_NOT_IMPLEMENTED).
  //
  // CreateProcessW as `ProcessCreation` describes it. Fails with its code:
  // os_error::file_not_found for no such program, 267 (ERROR_DIRECTORY) for
  // a working folder that is not a folder, os_error::invalid_parameter for
  // an application name that is not absolute.
  virtual OsResult<StartedProcess> create_process(const ProcessCreation& creation);
  // WaitForSingleObject on a process handle for at most `timeout` of the
  // desktop's clock (0: only a look). A handle that is not open fails with
  // os_error::invalid_handle.
  virtual OsResult<WaitAnswer> wait_for_process(ProcessHandle process, std::chrono::milliseconds timeout);
  // WaitForInputIdle on a process handle for at most `timeout` of the
  // desktop's clock. A handle that is not open fails with
  // os_error::invalid_handle, one opened without SYNCHRONIZE with
  // os_error::access_denied.
  virtual OsResult<InputIdleAnswer> wait_for_input_idle(ProcessHandle process, std::chrono::milliseconds timeout);
  // GetExitCodeProcess: kStillActive while it runs.
  virtual OsResult<std::uint32_t> process_exit_code(ProcessHandle process);
  // TerminateProcess with that exit code; a process that has ended already
  // fails with os_error::access_denied, as on the desktop, and so does a
  // handle opened without PROCESS_TERMINATE or a protected process. The
  // process may take a while to exit after it is told to: a wait on it tells.
  virtual OsResult<void> terminate_process(ProcessHandle process, std::uint32_t exit_code);
  // GetProcessTimes. A handle that is not open fails with
  // os_error::invalid_handle; one opened without a query right with
  // os_error::access_denied.
  virtual OsResult<ProcessTimes> process_times(ProcessHandle process);

  // Starting an application for the person (the launch tool). A backend
  // without them fails each with os_error 120.
  //
  // CreateProcessW as `CommandLineCreation` describes it: the process and
  // thread handles (both closed with `close_handle`) and the pid. Fails
  // with its code: os_error::file_not_found for no such program,
  // os_error::invalid_parameter for a STARTUPINFOW of another size.
  virtual OsResult<StartedProcess> create_process_command_line(const CommandLineCreation& creation);
  // CreateProcessAsUserW: the same, the process running with `token`.
  // A token that is not open fails with os_error::invalid_handle.
  virtual OsResult<StartedProcess> create_process_as_user(TokenHandle token, const CommandLineCreation& creation);
  // GetProcessId of a process handle. A handle that is not open fails with
  // os_error::invalid_handle.
  virtual OsResult<ProcessId> process_id(ProcessHandle process);

  // The driver's elevation and the standard-user token made from it.
  //
  // OpenProcessToken of the current process (TOKEN_QUERY) and
  // GetTokenInformation for TokenElevation and TokenElevationType.
  virtual OsResult<TokenElevation> current_process_token_elevation();
  // SaferCreateLevel of `scope` and `level` (SAFER_LEVEL_OPEN).
  virtual OsResult<SaferLevelHandle> safer_create_level(std::uint32_t scope, std::uint32_t level);
  // SaferComputeTokenFromLevel of the level over the driver's own token: a
  // new primary token.
  virtual OsResult<TokenHandle> safer_compute_token_from_level(SaferLevelHandle level);
  // SaferCloseLevel.
  virtual OsResult<void> safer_close_level(SaferLevelHandle level);
  // CreateWellKnownSid of the integrity label and SetTokenInformation with
  // TokenIntegrityLevel (SE_GROUP_INTEGRITY): the token's integrity level
  // becomes `level` (an integrity_level value).
  virtual OsResult<void> set_token_integrity_level(TokenHandle token, std::uint32_t level);
  // LookupPrivilegeValueW of each name and AdjustTokenPrivileges with
  // SE_PRIVILEGE_REMOVED for them; a name the token does not hold is passed
  // over (ERROR_NOT_ALL_ASSIGNED is no failure).
  virtual OsResult<void> remove_token_privileges(TokenHandle token, std::span<const std::u16string> privileges);
  // CloseHandle of a token.
  virtual OsResult<void> close_token(TokenHandle token);

  // The package identity of an opened process (a handle with
  // PROCESS_QUERY_LIMITED_INFORMATION).
  //
  // GetPackageFamilyName with a buffer of `capacity` UTF-16 units:
  // os_error::appmodel_no_package for a process without a package,
  // insufficient_buffer when the name and its terminator do not fit,
  // invalid_handle for a handle that is not open, access_denied for one
  // without a query right. A backend without package identities answers
  // appmodel_no_package.
  virtual PackageIdentityAnswer package_family_name(ProcessHandle process, std::size_t capacity);
  // GetApplicationUserModelId likewise: appmodel_no_package without a
  // package, appmodel_no_application for a package process without an
  // application id.
  virtual PackageIdentityAnswer application_user_model_id(ProcessHandle process, std::size_t capacity);
};

// Owns an open process handle and closes it when it goes (a failed close is
// dropped, as there is nothing left to do about it).
class UniqueProcessHandle {
 public:
  UniqueProcessHandle() = default;
  UniqueProcessHandle(Processes& processes, ProcessHandle handle) : processes_(&processes), handle_(handle) {}
  UniqueProcessHandle(UniqueProcessHandle&& other) noexcept
      : processes_(other.processes_), handle_(std::exchange(other.handle_, ProcessHandle{})) {}
  UniqueProcessHandle& operator=(UniqueProcessHandle&& other) noexcept {
    if (this != &other) {
      reset();
      processes_ = other.processes_;
      handle_ = std::exchange(other.handle_, ProcessHandle{});
    }
    return *this;
  }
  UniqueProcessHandle(const UniqueProcessHandle&) = delete;
  UniqueProcessHandle& operator=(const UniqueProcessHandle&) = delete;
  ~UniqueProcessHandle() { reset(); }

  ProcessHandle get() const { return handle_; }
  explicit operator bool() const { return static_cast<bool>(handle_); }
  void reset() {
    if (processes_ != nullptr && handle_) {
      (void)processes_->close_handle(std::exchange(handle_, ProcessHandle{}));
    }
  }

 private:
  Processes* processes_ = nullptr;
  ProcessHandle handle_;
};

}  // namespace zor::platform
