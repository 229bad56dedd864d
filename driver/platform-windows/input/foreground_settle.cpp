#include "driver/platform-windows/input/foreground_settle.h"

#include <atomic>
#include <functional>
#include <memory>

#include "driver/platform-windows/uia/worker.h"

namespace zor::driver::platform_windows::input {

void wait_for_input_idle_job(platform::Platform& platform, std::uint32_t pid) {
  platform::Processes& processes = platform.processes();
  auto opened = processes.open_process(
      pid, platform::process_access::synchronize | platform::process_access::query_limited_information);
  if (!opened || !*opened) return;
  (void)processes.wait_for_input_idle(*opened, kInputIdleWait);
  (void)processes.close_handle(*opened);
}

namespace {

std::atomic<std::uint64_t> foreground_actions{0};

}  // namespace

std::uint64_t foreground_actions_begun() { return foreground_actions.load(); }

void note_foreground_action_begun() { foreground_actions.fetch_add(1); }

void settle_foreground_timed(platform::Platform& platform, platform::WindowId window, std::uint32_t pid,
                             std::optional<std::uint64_t> actions_begun) {
  if (!window || pid == 0) return;
  const std::uint64_t begun = actions_begun.value_or(foreground_actions_begun());
  try {
    wait_for_input_idle_job(platform, pid);
  } catch (...) {
    // Whatever the wait ends with is ignored.
  }
  const Clock& clock = platform.clock();
  const Clock::Steady deadline = clock.now() + kForegroundWatch;
  platform::Windows& windows = platform.windows();
  while (clock.now() < deadline) {
    if (foreground_actions_begun() != begun) return;
    const platform::WindowId front = windows.foreground_window();
    if (front && front != window) {
      const auto owner = windows.thread_process(front);
      if (owner && owner->process == pid) {
        // A look that began before the later action may have seen its target.
        if (foreground_actions_begun() != begun) return;
        if (windows.is_window(window)) (void)windows.set_foreground_window(window);
        return;
      }
    }
    platform.threads().sleep(kForegroundPollMs);
  }
}

void foreground_guard_task(platform::Platform& platform, platform::WindowId window, std::uint32_t pid) {
  if (!window || pid == 0) return;
  // Counted from here to the end of its thread, like a UI Automation
  // worker; the count goes when the worker's frame does, also unstarted.
  struct Counted {
    Counted() { uia::uia_worker_detail::worker_started(); }
    ~Counted() { uia::uia_worker_detail::worker_finished(); }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
  };
  auto counted = std::make_shared<Counted>();
  // Counted now: an action begun before the worker runs still ends it.
  const std::uint64_t begun = foreground_actions_begun();
  std::function<void()> run = [counted = std::move(counted), platform = &platform, window, pid, begun]() mutable {
    try {
      settle_foreground_timed(*platform, window, pid, begun);
    } catch (...) {
      // Nothing is reported.
    }
    counted.reset();
  };
  try {
    (void)uia::start_detached_uia_thread("zor-foreground-guard", std::move(run));
  } catch (...) {
    // No worker: the foreground stays where the action left it.
  }
}

}  // namespace zor::driver::platform_windows::input
