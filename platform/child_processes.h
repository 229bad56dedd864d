#pragma once

// Child programs the driver starts as its own: the screen-video encoder and
// the ffmpeg search's `ffmpeg -version`, a browser started directly.
// CreateProcessW-shaped: an
// executable and its arguments, created suspended or running, standard input
// a pipe or none, standard output and error a pipe or the null device; an
// unnamed job object with the kill-on-close limit that processes are
// assigned to; the first thread of a process found in a thread snapshot and
// resumed; waits, exit codes, TerminateProcess, TerminateJobObject, and
// reads, writes and closes of the pipe ends the driver keeps.
//
// These are outside programs even under the simulated desktop, so the one
// backend (`host_child_processes`) starts real processes on this host. How
// it stands in for the desktop's objects:
//  * an executable without a "/" is looked up along PATH only (empty and
//    relative entries skipped), never in the working folder;
//  * "suspended": the child is forked and held reading a gate pipe before
//    it runs the program; resuming its thread opens the gate;
//  * a child gets a process group of its own and a parent-death signal
//    (SIGKILL when the driver ends, whatever way); a job remembers its
//    processes, and terminating or closing it kills each one's group;
//  * an exit code is the program's exit status; a child ended by a signal
//    the driver did not send reads 0xC0000000 plus the signal number, one
//    ended by TerminateProcess or TerminateJobObject the code given there.
//
// Every handle is closed with `close`; a process handle closed while the
// process runs leaves it running (and reaped when it ends).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/security.h"

namespace zor::platform {

// A system error: its code (errno on this host) and the system's text for
// it, "No such file or directory (error 2)".
struct ChildError {
  std::uint32_t code = 0;
  std::string message;
  friend bool operator==(const ChildError&, const ChildError&) = default;
};

template <class T>
using ChildResult = std::expected<T, ChildError>;

// A process, thread, job or pipe handle; non-zero while open.
struct ChildHandle {
  std::uint64_t value = 0;
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(ChildHandle, ChildHandle) = default;
};

enum class ChildInput : std::uint8_t { none, pipe };

// A handle of the caller's that the child receives as one of its standard
// handles (STARTUPINFO's hStdInput, hStdOutput or hStdError with
// STARTF_USESTDHANDLES, the handle inheritable): on this host a descriptor
// the caller keeps open until the creation returns (a named pipe's client
// end, from `NamedPipes::inheritable_handle`), which the child gets as its
// descriptor 0, 1 or 2. The caller's own stays its own to close.
struct InheritedHandle {
  int descriptor = -1;
  friend bool operator==(const InheritedHandle&, const InheritedHandle&) = default;
};
enum class ChildOutput : std::uint8_t { null_device, pipe };

struct ChildCreation {
  std::string executable;
  std::vector<std::string> arguments;  // after the executable's own name
  ChildInput standard_input = ChildInput::none;
  ChildOutput standard_output = ChildOutput::null_device;
  ChildOutput standard_error = ChildOutput::null_device;
  // Caller-given standard handles: each replaces its slot's choice above,
  // which must then be `none` or `null_device` (else the creation fails
  // with EINVAL).
  std::optional<InheritedHandle> standard_input_handle;
  std::optional<InheritedHandle> standard_output_handle;
  std::optional<InheritedHandle> standard_error_handle;
  // An extra input pipe the child reads as descriptor 3 (the driver keeps
  // the write end), and an extra output pipe it writes as descriptor 4 (the
  // driver keeps the read end). The desktop has no such thing; the
  // simulated desktop's screen feed uses the first, and its host browsers
  // the pair, over which a browser started with --remote-debugging-pipe
  // speaks DevTools.
  bool extra_input_pipe = false;
  bool extra_output_pipe = false;
  // Variables set in the child's environment over the driver's own, in
  // order (a later one of the same name wins). The desktop's CreateProcessW
  // takes a whole block; this host's children only ever add to the
  // driver's environment (a browser's own temporary folder).
  std::vector<std::pair<std::string, std::string>> environment;
  bool suspended = false;    // CREATE_SUSPENDED
  bool hide_window = false;  // CREATE_NO_WINDOW (no effect here)
};

// What the creation answers: the process and its main thread, the process
// id, and the driver's ends of the pipes asked for.
struct CreatedChild {
  ChildHandle process;
  ChildHandle thread;
  std::uint32_t pid = 0;
  std::optional<ChildHandle> standard_input;   // write end
  std::optional<ChildHandle> standard_output;  // read end
  std::optional<ChildHandle> standard_error;   // read end
  std::optional<ChildHandle> extra_input;      // write end
  std::optional<ChildHandle> extra_output;     // read end
};


// The Windows-shaped creation of a contained child (CreateProcessW with an
// attribute list, its job object with limits and UI restrictions, the null
// device, a duplicated process handle). These calls answer the desktop's
// last-error codes (`OsError`) and leave them as the calling thread's last
// error. The application name is a path of the desktop's volume; the
// program that runs for it comes from the backend's `ProgramResolver`.

// PROC_THREAD_ATTRIBUTE_LIST in the caller's buffer; non-zero while
// initialised.
struct AttributeList {
  std::uint64_t value = 0;
  constexpr explicit operator bool() const { return value != 0; }
  friend constexpr bool operator==(AttributeList, AttributeList) = default;
};

namespace process_flags {
inline constexpr std::uint32_t create_suspended = 0x00000004;               // CREATE_SUSPENDED
inline constexpr std::uint32_t create_unicode_environment = 0x00000400;     // CREATE_UNICODE_ENVIRONMENT
inline constexpr std::uint32_t extended_startupinfo_present = 0x00080000;   // EXTENDED_STARTUPINFO_PRESENT
inline constexpr std::uint32_t create_no_window = 0x08000000;               // CREATE_NO_WINDOW
inline constexpr std::uint32_t startf_useshowwindow = 0x00000001;           // STARTF_USESHOWWINDOW
inline constexpr std::uint32_t startf_usestdhandles = 0x00000100;           // STARTF_USESTDHANDLES
inline constexpr std::uint16_t sw_hide = 0;                                 // SW_HIDE
inline constexpr std::uint32_t startupinfoex_size = 112;                    // sizeof(STARTUPINFOEXW)
inline constexpr std::uint32_t attribute_handle_list = 0x00020002;          // PROC_THREAD_ATTRIBUTE_HANDLE_LIST
inline constexpr std::uint32_t attribute_security_capabilities = 0x00020009;  // ..._SECURITY_CAPABILITIES
// Job limits (JOBOBJECT_BASIC_LIMIT_INFORMATION's LimitFlags).
inline constexpr std::uint32_t job_limit_process_time = 0x00000002;
inline constexpr std::uint32_t job_limit_active_process = 0x00000008;
inline constexpr std::uint32_t job_limit_job_memory = 0x00000200;
inline constexpr std::uint32_t job_limit_die_on_unhandled_exception = 0x00000400;
inline constexpr std::uint32_t job_limit_kill_on_job_close = 0x00002000;
inline constexpr std::uint32_t job_extended_limit_information = 9;  // JobObjectExtendedLimitInformation
inline constexpr std::uint32_t job_extended_limit_size = 144;       // its record's size
inline constexpr std::uint32_t job_basic_ui_restrictions = 4;       // JobObjectBasicUIRestrictions
}  // namespace process_flags

// STARTUPINFOEXW as the creation reads it; every other field zero.
struct StartupInfoEx {
  std::uint32_t size = 0;  // cb
  std::u16string desktop;  // lpDesktop, without its NUL
  std::uint32_t flags = 0;
  std::uint16_t show_window = 0;
  std::array<InheritedHandle, 3> standard_handles{};  // hStdInput, hStdOutput, hStdError
  AttributeList attribute_list;
  friend bool operator==(const StartupInfoEx&, const StartupInfoEx&) = default;
};

// CreateProcessW's arguments.
struct ProcessCreationW {
  std::u16string application_name;  // without its NUL
  std::u16string command_line;      // without its NUL
  KernelSecurityAttributes process_security;
  KernelSecurityAttributes thread_security;
  bool inherit_handles = false;
  std::uint32_t creation_flags = 0;
  // The environment block: "NAME=value" entries, each ended by a NUL, and
  // one more NUL; empty: the driver's own environment.
  std::u16string environment;
  std::u16string current_directory;  // without its NUL
  StartupInfoEx startup;
  friend bool operator==(const ProcessCreationW&, const ProcessCreationW&) = default;
};

// What an attribute list held when the creation read it.
struct AttributeListRecord {
  std::uint32_t count = 0;                        // the attributes it was sized for
  std::optional<std::vector<InheritedHandle>> handle_list;
  std::optional<Sid> app_container;              // SECURITY_CAPABILITIES' AppContainer SID
  std::uint32_t capability_count = 0;
  bool deleted = false;
  friend bool operator==(const AttributeListRecord&, const AttributeListRecord&) = default;
};

// A recorded CreateProcessW, with the attribute list it was given.
struct ProcessCreationRecord {
  ProcessCreationW creation;
  std::optional<AttributeListRecord> attributes;
  bool succeeded = false;
  std::uint32_t pid = 0;  // once created
};

// JOBOBJECT_EXTENDED_LIMIT_INFORMATION (144 bytes): the fields the driver
// sets; the I/O counters and peaks are zero.
struct JobExtendedLimits {
  std::int64_t per_process_user_time_limit = 0;  // 100 ns units
  std::int64_t per_job_user_time_limit = 0;
  std::uint32_t limit_flags = 0;
  std::uint64_t minimum_working_set = 0;
  std::uint64_t maximum_working_set = 0;
  std::uint32_t active_process_limit = 0;
  std::uint64_t affinity = 0;
  std::uint32_t priority_class = 0;
  std::uint32_t scheduling_class = 0;
  std::uint64_t process_memory_limit = 0;
  std::uint64_t job_memory_limit = 0;
  friend bool operator==(const JobExtendedLimits&, const JobExtendedLimits&) = default;
};

// A recorded job object: its creation's security, and what was set on it.
struct JobRecord {
  ChildHandle handle;
  KernelSecurityAttributes security;
  std::optional<std::uint32_t> limits_class;  // the information class of the limits set
  std::optional<std::uint32_t> limits_size;
  std::optional<JobExtendedLimits> limits;
  std::optional<std::uint32_t> ui_restrictions;
};

// The null device as opened for a child: the handle the driver closes and
// the descriptor the child inherits.
struct NullDevice {
  ChildHandle handle;
  InheritedHandle inherited;
};

// How the backend finds the host program that runs for a CreateProcessW
// application name (a path of the desktop's volume); fails with the
// desktop's code (2, 3, 5, 193 for a file that is no program).
using ProgramResolver = std::function<OsResult<std::string>(std::u16string_view application_name)>;

enum class ChildWait : std::uint8_t { signaled, timed_out };

class ChildProcesses {
 public:
  virtual ~ChildProcesses() = default;

  // CreateProcessW. Fails with the system error of a program that cannot be
  // found or started.
  virtual ChildResult<CreatedChild> create(const ChildCreation& creation) = 0;
  // CreateJobObjectW (unnamed) with SetInformationJobObject's only limit
  // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE.
  virtual ChildResult<ChildHandle> create_kill_on_close_job() = 0;
  // AssignProcessToJobObject.
  virtual ChildResult<void> assign_to_job(ChildHandle job, ChildHandle process) = 0;
  // CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD) walked with Thread32First
  // and Thread32Next: the id of the first thread owned by `pid`, or none.
  virtual ChildResult<std::optional<std::uint32_t>> first_thread_of(std::uint32_t pid) = 0;
  // OpenThread with THREAD_SUSPEND_RESUME.
  virtual ChildResult<ChildHandle> open_thread(std::uint32_t thread_id) = 0;
  // ResumeThread.
  virtual ChildResult<void> resume_thread(ChildHandle thread) = 0;
  // WaitForSingleObject on a process: `timeout` 0 only looks, none waits
  // without a limit.
  virtual ChildResult<ChildWait> wait(ChildHandle process, std::optional<std::chrono::milliseconds> timeout) = 0;
  // GetExitCodeProcess: 259 (STILL_ACTIVE) while it runs.
  virtual ChildResult<std::uint32_t> exit_code(ChildHandle process) = 0;
  // GetProcessId.
  virtual ChildResult<std::uint32_t> process_id(ChildHandle process) = 0;
  // TerminateProcess; a process that has ended already fails with
  // access denied (EACCES here), as on the desktop.
  virtual ChildResult<void> terminate(ChildHandle process, std::uint32_t code) = 0;
  // TerminateJobObject: every process of the job ends with `code`.
  virtual ChildResult<void> terminate_job(ChildHandle job, std::uint32_t code) = 0;
  // ReadFile on a pipe's read end: the bytes read, 0 at the end of the
  // stream. Blocks until something arrives.
  virtual ChildResult<std::size_t> read(ChildHandle pipe, std::span<std::byte> into) = 0;
  // WriteFile on a pipe's write end: the bytes written (all of them unless
  // it fails). A pipe whose reader is gone fails with EPIPE.
  virtual ChildResult<std::size_t> write(ChildHandle pipe, std::span<const std::byte> bytes) = 0;
  // CloseHandle. Closing a job ends its processes (kill on close).
  virtual ChildResult<void> close(ChildHandle handle) = 0;

  // The contained creation (see above; each fails with the desktop's code,
  // left as the calling thread's last error).

  // InitializeProcThreadAttributeList(null, count, 0, &size): the size
  // needed, 0 when the call cannot tell (its last error set).
  virtual std::size_t attribute_list_size(std::uint32_t count) = 0;
  // InitializeProcThreadAttributeList on a buffer of `size` bytes.
  virtual OsResult<AttributeList> initialize_attribute_list(std::uint32_t count, std::size_t size) = 0;
  // UpdateProcThreadAttribute with PROC_THREAD_ATTRIBUTE_HANDLE_LIST.
  virtual OsResult<void> set_handle_list(AttributeList list, std::span<const InheritedHandle> handles) = 0;
  // UpdateProcThreadAttribute with PROC_THREAD_ATTRIBUTE_SECURITY_CAPABILITIES
  // (the AppContainer SID, no capabilities).
  virtual OsResult<void> set_security_capabilities(AttributeList list, Sid app_container) = 0;
  // DeleteProcThreadAttributeList (the buffer then freed).
  virtual void delete_attribute_list(AttributeList list) = 0;
  // CreateProcessW. On this host: the program the resolver names runs with
  // the command line split by the C runtime's rules as its arguments,
  // exactly the block's variables as its environment, the handle list's
  // descriptors as its descriptors 0 to 2 and nothing else open; the
  // current directory is recorded only (it is a path of the desktop's
  // volume). A suspended child runs no code until its thread is resumed.
  virtual OsResult<CreatedChild> create_process(const ProcessCreationW& creation) = 0;
  // CreateJobObjectW(attributes, no name).
  virtual OsResult<ChildHandle> create_job_object(const KernelSecurityAttributes& security) = 0;
  // SetInformationJobObject(job, information class, record, size) with the
  // extended limits. On this host, a process assigned afterwards gets the
  // per-process user time as RLIMIT_CPU (whole seconds) and the job memory
  // as RLIMIT_AS.
  virtual OsResult<void> set_job_limits(ChildHandle job, std::uint32_t information_class,
                                        const JobExtendedLimits& limits, std::uint32_t size) = 0;
  // SetInformationJobObject with JobObjectBasicUIRestrictions (4 bytes).
  virtual OsResult<void> set_job_ui_restrictions(ChildHandle job, std::uint32_t restrictions) = 0;
  // DuplicateHandle of a process handle from and into the current process,
  // DUPLICATE_SAME_ACCESS, not inheritable.
  virtual OsResult<ChildHandle> duplicate_process_handle(ChildHandle process) = 0;
  // CreateFileW("NUL", GENERIC_WRITE, no sharing, attributes, OPEN_EXISTING).
  virtual OsResult<NullDevice> open_null_device(const KernelSecurityAttributes& security) = 0;

  // What tests read back: every CreateProcessW asked for, and every job.
  virtual std::vector<ProcessCreationRecord> process_creations() const = 0;
  virtual std::vector<JobRecord> job_records() const = 0;
};

// Steps of the host backend a test can make fail.
enum class ChildStep : std::uint8_t {
  create,
  create_job,
  assign,
  thread_snapshot,
  open_thread,
  resume,
  wait,
  exit_code,
  terminate,
  terminate_job,
  read,
  write,
  // The contained creation.
  attribute_list_size,  // answers 0
  initialize_attribute_list,
  set_handle_list,
  set_security_capabilities,
  create_process,
  create_job_object,
  set_job_limits,
  set_job_ui_restrictions,
  duplicate_handle,
  open_null_device,
};

// What a test makes the host backend do wrong: each step in `failing`
// fails with `error`; `hide_threads` leaves every process out of thread
// snapshots.
struct ChildFaults {
  std::set<ChildStep> failing;
  ChildError error{13, "Permission denied (error 13)"};
  bool hide_threads = false;
  // The search path used instead of the environment's PATH.
  std::optional<std::string> search_path;
  // The contained creation's steps that fail, each with its desktop code.
  std::map<ChildStep, std::uint32_t> os_failing;
  // Where CreateProcessW finds the program of an application name (none:
  // every creation fails with file_not_found).
  ProgramResolver programs;
  // An exit code the backend answers instead of the program's own for a
  // process that has ended (the desktop's 32-bit codes; this host's end at
  // 255).
  std::optional<std::uint32_t> exit_code_override;
  // Called at the start of every step, before it acts (a test may hold a
  // step back in it, as a fault-plan block does).
  std::function<void(ChildStep)> before_step;
};

// The process's backend: real children of this host.
ChildProcesses& host_child_processes();

// A backend of its own whose steps fail as `faults` says (tests); its
// children are real, as the process's.
std::unique_ptr<ChildProcesses> make_host_child_processes(ChildFaults faults);

// The system error of an errno value.
ChildError child_error_from_errno(int error);

}  // namespace zor::platform
