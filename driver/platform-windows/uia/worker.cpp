#include "driver/platform-windows/uia/worker.h"

#include <system_error>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace zor::driver::platform_windows::uia {
namespace {

struct UiaWorkerCountState {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
};

UiaWorkerCountState& uia_worker_count_state() {
  static auto* state = new UiaWorkerCountState();
  return *state;
}

thread_local std::string t_uia_worker_name;

// The OS keeps 15 bytes of a thread name on Linux; the rest is dropped.
void set_os_thread_name_prefix(const std::string& name) {
#if defined(__linux__)
  const std::string os_name = name.substr(0, 15);
  pthread_setname_np(pthread_self(), os_name.c_str());
#else
  (void)name;
#endif
}

}  // namespace

namespace uia_worker_detail {

void worker_started() {
  auto& state = uia_worker_count_state();
  std::lock_guard lock(state.mutex);
  ++state.running;
}

void worker_finished() {
  auto& state = uia_worker_count_state();
  {
    std::lock_guard lock(state.mutex);
    --state.running;
  }
  state.changed.notify_all();
}

void set_current_worker_name(std::string name) { t_uia_worker_name = std::move(name); }

}  // namespace uia_worker_detail

bool start_detached_uia_thread(const std::string& name, std::function<void()> run) {
  try {
    std::thread thread([name, run = std::move(run)]() mutable {
      set_os_thread_name_prefix(name);
      run();
      run = nullptr;
    });
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::string current_uia_worker_name() { return t_uia_worker_name; }

std::size_t uia_workers_running() {
  auto& state = uia_worker_count_state();
  std::lock_guard lock(state.mutex);
  return state.running;
}

bool await_uia_workers_idle(std::chrono::milliseconds within) {
  auto& state = uia_worker_count_state();
  std::unique_lock lock(state.mutex);
  return state.changed.wait_for(lock, within, [&] { return state.running == 0; });
}

platform::AutomationRef create_uia_automation(platform::Platform& platform) {
  auto automation = platform.accessibility().create_automation();
  if (!automation) return {};
  return std::move(*automation);
}

}  // namespace zor::driver::platform_windows::uia
