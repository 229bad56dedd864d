#pragma once

// Stand-in for the application's main task, until the main task module
// replaces it: it starts the device agent and its loopback listeners
// exactly as the program started them before it became the application
// (the same start-up lines, the same token file, the same limits from the
// settings, the same refusal of a setting that reaches the data folder),
// puts the agent on the state and starts the device link when the
// settings hold a computer id. No activity loop, no Esc stop.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/app/app.h"
#include "src/shell/shell.h"

namespace zor::infra::device_agent::server {
struct LoopbackAgent;
}

namespace zor::app {

struct MainTaskOptions {
  std::uint16_t port = 0;
  std::uint16_t streams_port = 0;
  // The driver's data folder and the agent's home in it (its data root).
  std::string data_folder;
  std::string agent_home;
  // Printed after the agent's lines: the windows' addresses.
  std::string after_lines;
};

// Holds the started agent until the program ends.
class MainTaskStandIn {
 public:
  explicit MainTaskStandIn(MainTaskOptions options);
  ~MainTaskStandIn();

  // The task: on failure it says why on standard error and ends the
  // program with exit code 1.
  void run(shell::Shell& shell, std::shared_ptr<App> app);
  // Stops the listeners and waits for their requests; true when an agent
  // had started.
  bool stop();

 private:
  MainTaskOptions options_;
  std::mutex mutex_;
  std::unique_ptr<infra::device_agent::server::LoopbackAgent> served_;
};

}  // namespace zor::app
