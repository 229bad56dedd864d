#pragma once

// Child programs the driver starts as its own: the screen-video encoder, the
// package managers, a browser started directly. CreateProcessW-shaped: an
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

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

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
  // the write end). The desktop has no such thing; only the simulated
  // desktop's screen feed uses it.
  bool extra_input_pipe = false;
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
};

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
};

// The process's backend: real children of this host.
ChildProcesses& host_child_processes();

// A backend of its own whose steps fail as `faults` says (tests); its
// children are real, as the process's.
std::unique_ptr<ChildProcesses> make_host_child_processes(ChildFaults faults);

// The system error of an errno value.
ChildError child_error_from_errno(int error);

}  // namespace zor::platform
