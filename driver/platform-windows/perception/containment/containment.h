#pragma once

// A launched worker's walls and their end: the job, the private desktop,
// the worker's process handle and its clean-up state. Releasing a
// containment never blocks its caller: the job is terminated and closed
// with the desktop at once; a worker already seen to exit gets one
// clean-up pass there, any other leaves its clean-up to a reaper thread.
//
// The reaper ("zor-pcp-reaper": Linux keeps 15 bytes of a thread's name,
// so "zor-perception-acl-reaper" is cut) waits for the worker's exit
// without a time limit, then runs clean-up passes until one leaves nothing,
// pausing 100 ms, doubling, capped at 5 s, and logging each failure. It
// holds the lease all the while, so every other launch meets the
// retryable busy lease and no DACL is changed by two launches; if the
// process ends first, the system releases the lease and the journal leads
// the next launch's recovery. It never ends the process: the driver lives
// inside the desktop application.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "driver/platform-windows/desktop_session/private_desktop.h"
#include "driver/platform-windows/perception/containment/lease.h"

namespace zor::driver::platform_windows::perception::containment {

struct WorkerContainment {
  platform::Platform* platform = nullptr;
  platform::ChildProcesses* children = nullptr;
  std::optional<platform::ChildHandle> job;
  std::optional<desktop_session::WorkerPrivateDesktop> desktop;
  std::optional<platform::ChildHandle> process;
  std::unique_ptr<AclCleanupState> cleanup;
};

// The containment's end (see above).
void release_worker_containment(WorkerContainment& containment);

// The bounded form: waits for the exit (three attempts, pausing 100 ms
// and 200 ms), then at most three passes (the same pauses); true when
// nothing is left.
bool run_cleanup_until_done(AclCleanupState& state);

// Where the reaper writes each failure (one line); standard error unless
// set.
void set_reaper_log(std::function<void(const std::string&)> log);
// Waits, in real time, at most `within`, until no reaper runs; whether none
// does.
bool wait_for_reapers(std::chrono::milliseconds within);
// Starts a reaper for the state; false (the state dropped by its drop
// rule) when no thread could be started.
bool start_reaper(std::unique_ptr<AclCleanupState> state);

}  // namespace zor::driver::platform_windows::perception::containment
