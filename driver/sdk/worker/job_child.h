#pragma once

// The private worker's process record, on the platform's child processes
// (`platform/child_processes.h`): the child is created suspended with its
// standard input and output piped (its standard error is the driver's
// own), placed in an unnamed job object with the kill-on-close limit, and
// its main thread, found by a thread snapshot, resumed; a failure of any of
// those steps kills the process, waits for it, closes what was opened and
// is the start's error.
//
// The record is kill-on-drop. Dropping it terminates the job with exit
// code 1 (a failure ignored) and closes it; then, when a look without
// waiting finds the process still running (or cannot tell), terminates the
// process and waits for it; then closes the process and thread handles and
// every pipe end it still holds.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_processes.h"

namespace zor::driver::sdk::worker {

// A system error as the worker's messages quote it: the system's text,
// then " (os error N)".
std::string child_error_text(const platform::ChildError& error);

// One end of a pipe to the child, closed when dropped.
class ChildPipe {
 public:
  ChildPipe() = default;
  ChildPipe(platform::ChildProcesses& children, platform::ChildHandle handle) : children_(&children), handle_(handle) {}
  ChildPipe(ChildPipe&& other) noexcept;
  ChildPipe& operator=(ChildPipe&& other) noexcept;
  ChildPipe(const ChildPipe&) = delete;
  ChildPipe& operator=(const ChildPipe&) = delete;
  ~ChildPipe() { reset(); }

  explicit operator bool() const { return static_cast<bool>(handle_); }
  // The bytes read into `into`, 0 at the end of the stream; blocks until
  // something arrives.
  platform::ChildResult<std::size_t> read(std::span<std::byte> into);
  // Writes every byte; a reader that is gone is an error (EPIPE), never a
  // signal.
  platform::ChildResult<void> write_all(std::string_view bytes);
  // Closes the end now.
  void reset();

 private:
  platform::ChildProcesses* children_ = nullptr;
  platform::ChildHandle handle_;
};

class JobChild {
 public:
  // Starts `argv` (argv[0] looked up along PATH, never in the working
  // folder) as described above. `children` outlives the record and its
  // pipe ends, which a round trip's reader thread may keep after the
  // client is gone: the process's own backend (the default) always does.
  static std::expected<JobChild, std::string> start(
      const std::vector<std::string>& argv, platform::ChildProcesses& children = platform::host_child_processes());

  JobChild(JobChild&& other) noexcept;
  JobChild& operator=(JobChild&&) = delete;
  ~JobChild();

  pid_t pid() const { return pid_; }
  // The pipe ends, for their owner to take.
  ChildPipe take_stdin() { return std::move(stdin_); }
  ChildPipe take_stdout() { return std::move(stdout_); }

  // Whether the process has exited, without waiting; an error when the
  // question fails.
  std::expected<bool, std::string> try_exited();
  // Terminates the job and the process, both with exit code 1 (a process
  // ended by it reads exit code 1); failures are ignored.
  void terminate();
  // Closes the record's own input pipe, if it still holds it, and waits for
  // the process to exit.
  void wait();

 private:
  explicit JobChild(platform::ChildProcesses& children) : children_(&children) {}
  void close_handles();

  platform::ChildProcesses* children_ = nullptr;
  pid_t pid_ = -1;
  platform::ChildHandle process_;
  platform::ChildHandle thread_;
  std::optional<platform::ChildHandle> job_;
  ChildPipe stdin_;
  ChildPipe stdout_;
  bool kill_on_drop_ = true;
};

}  // namespace zor::driver::sdk::worker
