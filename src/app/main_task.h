#pragma once

// The application's main task: it makes the process per-monitor DPI aware,
// creates the device agent (with its loopback listeners, which this host
// adds: the lines printed are the program's own), ties it to the state
// (paused, the owner's limits, the update hook, then the agent itself),
// starts the device link when the computer is paired, the activity
// windows' tasks and the hold listener, and runs the activity loop on a
// thread of its own for the rest of the process. Nothing before the loop
// waits.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "src/app/app.h"
#include "src/shell/shell.h"

namespace zor::infra::device_agent::server {
struct LoopbackAgent;
}

namespace zor::app {

// The environment as the main task reads it: a variable counts only when
// it is set and valid UTF-8.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment_utf8(const char* name);

// USERPROFILE, else HOME, else "C:/Users/Public", through
// `pathx_normalize_separators`.
std::string main_task_home(const EnvironmentReader& environment);
// VORN_UNATTENDED is exactly "1".
bool main_task_unattended(const EnvironmentReader& environment);

struct MainTaskOptions {
  std::uint16_t port = 0;
  std::uint16_t streams_port = 0;
  // The driver's data folder and the agent's home in it (its data root).
  std::string data_folder;
  std::string agent_home;
  // Printed after the agent's lines: the windows' addresses.
  std::string after_lines;
  EnvironmentReader environment = process_environment_utf8;
  // Make the driver at start, so that a setting it cannot start with is
  // told at once (tests of the task leave it to the first call).
  bool warm_driver = true;
};

class MainTask {
 public:
  explicit MainTask(MainTaskOptions options);
  ~MainTask();

  // Steps 1 to 14. A failure to start the agent says why on standard error
  // and ends the program with exit code 1.
  void run(shell::Shell& shell, std::shared_ptr<App> app);
  // Ends the loop and the hold listener, then stops the listeners and
  // waits for their requests; true when an agent had started.
  bool stop();

 private:
  MainTaskOptions options_;
  std::mutex mutex_;
  std::unique_ptr<infra::device_agent::server::LoopbackAgent> served_;
  std::jthread loop_;
  std::jthread hold_listener_;
  std::jthread timer_;
  std::jthread aim_relay_;
};

}  // namespace zor::app
