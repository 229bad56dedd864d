#pragma once

// How the perception session reaches a contained worker: the runtime fills
// a `WorkerLauncher` with the desktop side's launch (the containment lives
// in driver/platform-windows/perception/containment/, which the core cannot
// include). A launched worker has passed its health round.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>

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
