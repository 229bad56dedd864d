#include "driver/platform-windows/launch/launch_discovery.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <utility>

#include "driver/core/tool/blocking_step.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::launch {
namespace {

bool pause(const DiscoveryEnv& env, std::chrono::milliseconds duration) {
  if (env.sleep) return env.sleep(duration);
  if (env.stop.stop_requested()) return false;
  std::mutex mutex;
  std::condition_variable_any never;
  std::unique_lock lock(mutex);
  (void)env.clock->wait_until(lock, never, env.clock->now() + duration, env.stop, [] { return false; });
  return !env.stop.stop_requested();
}

// A job on a blocking worker; one that fails or is not waited for any
// longer found nothing.
template <class T>
T run_job(const DiscoveryEnv& env, std::function<T()> job) {
  auto outcome = core::tool::run_blocking_step<T>(*env.clock, env.stop, std::nullopt, std::move(job));
  return outcome ? std::move(*outcome) : T{};
}

std::vector<win32::Win32WindowRecord> process_windows(const DiscoveryEnv& env, std::uint32_t pid) {
  auto* platform = env.platform;
  return run_job<std::vector<win32::Win32WindowRecord>>(
      env, [platform, pid] { return list_process_windows(*platform, pid); });
}

std::vector<std::uint32_t> process_tree(const DiscoveryEnv& env, std::uint32_t pid) {
  auto* platform = env.platform;
  return run_job<std::vector<std::uint32_t>>(env, [platform, pid] { return list_process_tree(*platform, pid); });
}

void queue_new(const std::vector<std::uint32_t>& tree, std::unordered_set<std::uint32_t>& seen,
               std::vector<std::uint32_t>& pending) {
  for (const auto pid : tree) {
    if (seen.insert(pid).second) pending.push_back(pid);
  }
}

}  // namespace

bool is_slow_start_file_name(const std::optional<std::string>& launch_file_name) {
  if (!launch_file_name || launch_file_name->size() < 4) return false;
  const std::string lower = platform::ascii_lowercase(*launch_file_name);
  constexpr std::array<std::string_view, 5> kSlowStarters = {"gimp", "blender", "inkscape", "krita", "freecad"};
  for (const auto prefix : kSlowStarters) {
    if (lower.starts_with(prefix)) return true;
  }
  return false;
}

DiscoveryResult discover_launched_windows(const DiscoveryEnv& env, const DiscoveryRequest& request) {
  DiscoveryResult result;
  result.reported_process = request.launched_process;
  const std::uint32_t launched = request.launched_process;
  auto* platform = env.platform;

  // 1. The frame of a packaged application.
  if (request.packaged) {
    for (int attempt = 0; attempt < kFrameAttempts; ++attempt) {
      auto frame = run_job<std::optional<FrameWindowRecord>>(
          env, [platform, launched] { return find_application_frame_window(*platform, launched); });
      if (frame) {
        result.reported_process = frame->pid;
        result.frame = std::move(frame);
        return result;
      }
      if (!pause(env, kDiscoveryPause)) return result;
    }
  }

  // 2. The launched process's own windows.
  for (int attempt = 0; attempt < kOwnWindowAttempts; ++attempt) {
    auto windows = process_windows(env, launched);
    if (!windows.empty()) {
      result.windows = std::move(windows);
      return result;
    }
    if (!pause(env, kDiscoveryPause)) return result;
  }

  // 3. Slow starters get more attempts and rescans.
  const bool slow_start = is_slow_start_file_name(request.launch_file_name);
  const int attempts_per_process = slow_start ? kSlowStartTreeAttempts : kTreeAttempts;

  // 4. and 5. The tree, newest found first.
  std::unordered_set<std::uint32_t> seen{launched};
  std::vector<std::uint32_t> pending;
  queue_new(process_tree(env, launched), seen, pending);
  std::uint64_t budget = 0;
  while (true) {
    while (!pending.empty()) {
      const std::uint32_t pid = pending.back();
      pending.pop_back();
      for (int attempt = 0; attempt < attempts_per_process; ++attempt) {
        ++budget;
        auto windows = process_windows(env, pid);
        if (!windows.empty()) {
          result.windows = std::move(windows);
          result.reported_process = pid;
          return result;
        }
        if (!pause(env, kDiscoveryPause)) return result;
      }
    }
    if (!slow_start || budget > kSlowStartBudget) return result;
    if (!pause(env, kTreeRescanPause)) return result;
    budget += 3;
    queue_new(process_tree(env, launched), seen, pending);
  }
}

void run_minimize_pass(const DiscoveryEnv& env, std::vector<platform::WindowId> found, std::uint32_t reported_process,
                       std::shared_ptr<const std::unordered_set<std::uint32_t>> processes_before,
                       std::optional<ForegroundLockGuard> guard) {
  auto* platform = env.platform;
  // 7. and 8.
  (void)run_job<bool>(env, [platform, found] {
    minimize_windows(*platform, found);
    return true;
  });
  std::unordered_set<std::uint64_t> handled;
  for (const auto window : found) handled.insert(window.value);
  std::size_t known = handled.size();
  unsigned quiet_sweeps = 0;
  // 9.
  for (std::uint32_t sweep = 1; sweep <= kMinimizeSweeps; ++sweep) {
    if (env.stop.stop_requested()) break;
    std::size_t activity = 0;
    const auto fresh = run_job<std::vector<std::uint32_t>>(env, [platform, reported_process, processes_before] {
      return list_new_tree_processes(*platform, reported_process, processes_before);
    });
    for (const auto pid : fresh) {
      for (const auto& record : process_windows(env, pid)) {
        const bool is_new = handled.insert(record.hwnd.value).second;
        if (is_new) ++known;
        const auto window = record.hwnd;
        const bool minimised =
            run_job<bool>(env, [platform, window] { return minimize_window_if_shown(*platform, window); });
        if (is_new || minimised) ++activity;
      }
    }
    if (activity > 0) {
      quiet_sweeps = 0;
    } else if (++quiet_sweeps >= 3 && known > 0) {
      break;
    }
    if (!pause(env, kDiscoveryPause)) break;
  }
  // 10.
  if (guard) release_foreground_lock(*guard);
}

}  // namespace zor::driver::platform_windows::launch
