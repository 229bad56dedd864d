#pragma once
// Child programs of this host: the driver's own helpers, started here and
// not through the simulated desktop. A child gets exactly the descriptors
// it is given (standard input, output and error on the null device, the
// extra one on descriptor 3), the environment it is given (empty unless
// said), and a process group of its own, so that killing it takes whatever
// it started too.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zor::platform::host {

struct ChildSpec {
  std::filesystem::path program;     // run as is: no PATH search
  std::vector<std::string> arguments;  // after the program's own name
  std::vector<std::string> environment;  // "NAME=value" entries
  int extra_fd = -1;                 // becomes descriptor 3 when set
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is killed and reaped.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  // SIGKILL to the child's process group.
  void kill_group();
  // Waits up to `bound` for the child to end and reaps it: how it ended
  // ("exit status 3", "signal 9 (SIGKILL)"), or nothing when it still runs.
  std::optional<std::string> wait_for(std::chrono::milliseconds bound);
  // Kills the group and reaps the child.
  std::string kill_and_reap();

 private:
  friend std::expected<ChildProcess, std::string> spawn_child(const ChildSpec& spec);
  pid_t pid_ = -1;
  int pidfd_ = -1;
};

// Starts the program; the error text names the failing step and errno.
std::expected<ChildProcess, std::string> spawn_child(const ChildSpec& spec);

// "exit status N" or "signal N (SIGNAME)" for a waitpid status.
std::string describe_wait_status(int status);

}  // namespace zor::platform::host
