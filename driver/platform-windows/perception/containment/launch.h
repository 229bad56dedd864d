#pragma once

// `start_contained_worker`: the only way a perception worker comes into
// being. From an installation it makes a private directory, resolves the
// paths, takes the lease and runs the journal's recovery, records and
// creates the AppContainer profile, grants the file-system access, creates
// the pipes, the null device, the job and the desktop, starts the worker
// suspended, assigns, resumes, and runs the health round. A failure at any
// step releases what was built; the journal stays for the next recovery.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "driver/core/perception/worker/launcher.h"
#include "driver/core/perception/worker/pipes.h"
#include "driver/platform-windows/perception/containment/containment.h"
#include "driver/platform-windows/perception/containment/process.h"
#include "platform/pipes.h"

namespace zor::driver::platform_windows::perception::containment {

using core::perception::ExchangeWait;
using core::perception::PerceptionInstallation;
using core::perception::Waited;

struct SandboxPolicy {
  std::optional<std::u16string> lease;
  ContainmentLimits limits;
};

// One launched worker. Dropping it releases its containment (the job
// ended; the clean-up at once or by the reaper, the private directory with
// it), then closes its pipes.
class ContainedWorker final : public core::perception::LaunchedWorker {
 public:
  ContainedWorker() = default;
  ~ContainedWorker() override;
  ContainedWorker(const ContainedWorker&) = delete;
  ContainedWorker& operator=(const ContainedWorker&) = delete;

  core::perception::WorkerConnection& connection() override { return *connection_; }
  // A duplicate of the process handle waited for without a time limit on
  // the watcher thread, then the exit code read and the duplicate closed;
  // then, on the caller's thread, one clean-up pass (its failure fails the
  // wait; the state discarded once nothing is left).
  std::optional<std::expected<std::uint32_t, std::string>> wait_for_exit(const ExchangeWait& wait) override;
  WorkerContainment& containment() { return containment_; }
  const std::u16string& private_directory() const { return private_directory_; }
  // The worker's process id, for tests that follow the real child.
  std::uint32_t process_id() const { return process_id_; }

 private:
  friend Waited<std::unique_ptr<ContainedWorker>> start_contained_worker(
      platform::Platform&, platform::ChildProcesses&, platform::NamedPipes&, const PerceptionInstallation&,
      const ExchangeWait&, const core::perception::LaunchTokenSource&);
  std::unique_ptr<core::perception::WorkerConnection> connection_;
  WorkerContainment containment_;
  std::u16string private_directory_;
  std::uint32_t process_id_ = 0;
  struct ExitWatch {
    std::mutex mutex;
    std::condition_variable_any changed;
    std::optional<std::expected<std::uint32_t, std::string>> outcome;
  };
  std::shared_ptr<ExitWatch> exit_watch_;
  std::optional<std::expected<std::uint32_t, std::string>> exit_judged_;
  std::thread exit_watcher_;  // joined by the drop, after the job ended
};

Waited<std::unique_ptr<ContainedWorker>> start_contained_worker(
    platform::Platform& platform, platform::ChildProcesses& children, platform::NamedPipes& pipes,
    const PerceptionInstallation& installation, const ExchangeWait& wait,
    const core::perception::LaunchTokenSource& tokens = random_uuid_v4);

// The core's launcher over `start_contained_worker`.
class ContainedWorkerLauncher final : public core::perception::WorkerLauncher {
 public:
  ContainedWorkerLauncher(platform::Platform& platform, platform::ChildProcesses& children, platform::NamedPipes& pipes)
      : platform_(platform), children_(children), pipes_(pipes) {}
  Waited<std::unique_ptr<core::perception::LaunchedWorker>> launch(const PerceptionInstallation& installation,
                                                                   const ExchangeWait& wait) override;

 private:
  platform::Platform& platform_;
  platform::ChildProcesses& children_;
  platform::NamedPipes& pipes_;
};

// The system's temporary folder as GetTempPathW finds it: TMP, TEMP,
// USERPROFILE, then the Windows directory.
std::optional<std::u16string> temporary_directory(platform::Platform& platform);

}  // namespace zor::driver::platform_windows::perception::containment
