#pragma once

// How the perception session reaches a contained worker: the runtime fills
// a `WorkerLauncher` with the desktop side's launch (the containment lives
// in driver/platform-windows/perception/containment/, which the core cannot
// include). A launched worker has passed its health round.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.h"
#include "driver/core/perception/client.h"
#include "driver/core/perception/worker/connection.h"

namespace zor::driver::core::perception {

// One launched worker; dropping it ends the worker (its job terminated)
// and leaves its clean-up to the containment.
class LaunchedWorker {
 public:
  virtual ~LaunchedWorker() = default;
  virtual WorkerConnection& connection() = 0;
  // Waits for the worker's process to end: its exit code, once its
  // containment's clean-up pass ran; or the text of the error of the wait,
  // of the exit-code read or of that pass. The process is watched by a
  // thread of the worker's own, which keeps watching when the caller's wait
  // ends first (none when the deadline passed or the stop was requested)
  // and ends with the process, which dropping the worker guarantees.
  virtual std::optional<std::expected<std::uint32_t, std::string>> wait_for_exit(const ExchangeWait& wait) = 0;
  // When the health round passed, or the last request succeeded.
  Clock::Steady last_use{};
  // Successful requests.
  std::uint64_t use_count = 0;
};

class WorkerLauncher {
 public:
  virtual ~WorkerLauncher() = default;
  // Starts a worker for the installation and runs its health round. The
  // waits (the two pipe connections, the health frame out and in) end on
  // the caller's deadline or stop: then the answer is empty and everything
  // built is released.
  virtual Waited<std::unique_ptr<LaunchedWorker>> launch(const PerceptionInstallation& installation,
                                                         const ExchangeWait& wait) = 0;
};

}  // namespace zor::driver::core::perception
