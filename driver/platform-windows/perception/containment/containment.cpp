#include "driver/platform-windows/perception/containment/containment.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace zor::driver::platform_windows::perception::containment {

namespace {

using namespace std::chrono_literals;

struct ReaperBook {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  std::function<void(const std::string&)> log;
};

// Never destroyed: detached reapers may still use it while the process
// ends.
ReaperBook& book() {
  static auto* reapers = new ReaperBook();
  return *reapers;
}

void log_line(const std::string& line) {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard lock(book().mutex);
    log = book().log;
  }
  if (log) {
    log(line);
  } else {
    std::fprintf(stderr, "zor: %s\n", line.c_str());
  }
}

// Waits for the worker's exit on the retained handle; true once seen.
bool wait_for_exit(AclCleanupState& state, std::optional<std::chrono::milliseconds> limit) {
  if (state.exited || !state.process) {
    state.exited = true;
    return true;
  }
  auto waited = state.children->wait(*state.process, limit);
  if (!waited || *waited != platform::ChildWait::signaled) return false;
  state.exited = true;
  (void)state.children->close(*state.process);
  state.process.reset();
  return true;
}

void reap(std::unique_ptr<AclCleanupState> state) {
  Clock& clock = state->platform->clock();
  auto pause = 100ms;
  while (!wait_for_exit(*state, std::nullopt)) {
    log_line("the perception worker's exit could not be awaited; retrying");
    clock.sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, 5s);
  }
  pause = 100ms;
  while (!state->done()) {
    auto failed = run_cleanup_pass(*state);
    if (!failed) break;
    log_line("perception ACL clean-up failed: " + *failed + "; retrying");
    clock.sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, 5s);
  }
  state.reset();
}

}  // namespace

void set_reaper_log(std::function<void(const std::string&)> log) {
  std::lock_guard lock(book().mutex);
  book().log = std::move(log);
}

bool wait_for_reapers(std::chrono::milliseconds within) {
  std::unique_lock lock(book().mutex);
  return book().changed.wait_for(lock, within, [] { return book().running == 0; });
}

bool start_reaper(std::unique_ptr<AclCleanupState> state) {
  {
    std::lock_guard lock(book().mutex);
    ++book().running;
  }
  auto shared = std::make_shared<std::unique_ptr<AclCleanupState>>(std::move(state));
  try {
    std::thread([shared] {
      ::pthread_setname_np(::pthread_self(), "zor-pcp-reaper");
      reap(std::move(*shared));
      std::lock_guard lock(book().mutex);
      --book().running;
      // Notified under the lock: a waiter may destroy nothing, but the
      // book outlives every reaper.
      book().changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    shared->reset();  // the drop rule
    std::lock_guard lock(book().mutex);
    --book().running;
    book().changed.notify_all();
    return false;
  }
  return true;
}

bool run_cleanup_until_done(AclCleanupState& state) {
  Clock& clock = state.platform->clock();
  const std::chrono::milliseconds pauses[] = {100ms, 200ms};
  for (int attempt = 0;; ++attempt) {
    if (wait_for_exit(state, std::nullopt)) break;
    if (attempt == 2) return false;
    clock.sleep_for(pauses[attempt]);
  }
  for (int attempt = 0; !state.done(); ++attempt) {
    if (!run_cleanup_pass(state)) break;
    if (attempt == 2) return false;
    clock.sleep_for(pauses[attempt]);
  }
  return state.done();
}

void release_worker_containment(WorkerContainment& containment) {
  platform::ChildProcesses* children = containment.children;
  if (children == nullptr) return;
  if (containment.job) {
    (void)children->terminate_job(*containment.job, 1);
    (void)children->close(*containment.job);
    containment.job.reset();
  }
  if (containment.desktop) {
    (void)containment.platform->station().close_desktop(containment.desktop->handle);
    containment.desktop.reset();
  }
  if (auto state = std::move(containment.cleanup)) {
    // A look without waiting: the caller is never held up.
    if (wait_for_exit(*state, std::chrono::milliseconds(0))) {
      (void)run_cleanup_pass(*state);
    }
    if (!state->done()) start_reaper(std::move(state));
  }
  if (containment.process) {
    (void)children->close(*containment.process);
    containment.process.reset();
  }
}

}  // namespace zor::driver::platform_windows::perception::containment
