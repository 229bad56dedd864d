#pragma once

// The private worker's process record: a child process started with its
// standard input and output piped, in a process group of its own (which
// stands in for the job object that holds it), killed with its group and
// reaped when the record is dropped while it still runs.
//
// STAND-IN for the host child-process backend of the recording module
// (`platform/child_processes.h`, not yet built), which replaces it: only
// what the private worker needs (start, a check for exit without waiting,
// kill, a wait that reaps) is here.

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "driver/core/daemon/pipe_client.h"

namespace zor::driver::sdk::worker {

using core::daemon::OwnedFd;

class JobChild {
 public:
  // Starts `argv` (argv[0] looked up on PATH) in a new process group with
  // stdin and stdout piped; stderr is inherited.
  static std::expected<JobChild, std::string> start(const std::vector<std::string>& argv);

  JobChild(JobChild&& other) noexcept;
  JobChild& operator=(JobChild&&) = delete;
  // Kill on drop: a process still running is killed with its group and
  // waited for.
  ~JobChild();

  pid_t pid() const { return pid_; }
  // The pipes, for their owner to take.
  OwnedFd take_stdin() { return std::move(stdin_); }
  OwnedFd take_stdout() { return std::move(stdout_); }

  // Whether the process has exited, without waiting (reaping it when it
  // has); an error when the question fails.
  std::expected<bool, std::string> try_exited();
  // Kills the process group and the process (exit code 1 stands for the
  // signal); failures are ignored.
  void terminate();
  // Closes the record's own input pipe, if it still holds it, and waits for
  // the process to exit, reaping it.
  void wait();

 private:
  JobChild() = default;

  pid_t pid_ = -1;
  bool reaped_ = false;
  OwnedFd stdin_;
  OwnedFd stdout_;
};

}  // namespace zor::driver::sdk::worker
