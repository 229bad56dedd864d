#pragma once

// What follows a launch: finding the windows of what was started (the frame
// of a packaged application, the launched process's own windows, then the
// windows of the processes it started, longer for applications known to
// start slowly), and for a minimised launch the pass that keeps every new
// window of the application minimised, after which the foreground lock the
// launch took is given back. Every job runs on a blocking worker one at a
// time; every wait is on the call's clock and ends early when the call is
// stopped (the search then ends with what it found, and the lock goes back).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "driver/platform-windows/launch/launch_support.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::launch {

inline constexpr std::chrono::milliseconds kDiscoveryPause{200};
inline constexpr std::chrono::milliseconds kTreeRescanPause{500};
inline constexpr int kFrameAttempts = 10;
inline constexpr int kOwnWindowAttempts = 5;
inline constexpr int kTreeAttempts = 3;
inline constexpr int kSlowStartTreeAttempts = 30;
inline constexpr std::uint64_t kSlowStartBudget = 60;
inline constexpr std::uint32_t kMinimizeSweeps = 25;

// What the search stands on. `sleep` replaces the waits (tests); empty:
// waits on `clock` that end when `stop` is requested. A sleep answers false
// when the call was stopped.
struct DiscoveryEnv {
  platform::Platform* platform = nullptr;
  const Clock* clock = nullptr;
  std::stop_token stop;
  std::function<bool(std::chrono::milliseconds)> sleep;
};

struct DiscoveryRequest {
  std::uint32_t launched_process = 0;
  bool packaged = false;
  std::optional<std::string> launch_file_name;
  bool start_minimized = false;
  std::shared_ptr<const std::unordered_set<std::uint32_t>> processes_before;
};

// What was found: the frame of a packaged application, or the windows of
// one process of the tree (possibly none), and the process to report.
struct DiscoveryResult {
  std::optional<FrameWindowRecord> frame;
  std::vector<win32::Win32WindowRecord> windows;
  std::uint32_t reported_process = 0;
};

// Whether the file name (ASCII lower-cased) begins with "gimp", "blender",
// "inkscape", "krita" or "freecad".
bool is_slow_start_file_name(const std::optional<std::string>& launch_file_name);

// The search, steps in order: the frame (packaged only, 10 attempts), the
// launched process's windows (5 attempts), then the tree: each process 3
// attempts (30 for a slow starter), a pause after every empty attempt; a
// slow starter's tree is listed again every 500 ms until the budget (1 per
// window search, 3 per listing) passes 60.
DiscoveryResult discover_launched_windows(const DiscoveryEnv& env, const DiscoveryRequest& request);

// The minimise pass: the windows found minimised, then at most 25 sweeps
// 200 ms apart over the windows of the new processes of the reported
// process's tree, each new or restored window minimised; it ends after
// three quiet sweeps once a window was met. The guard is given back at its
// end, and on every early way out (a stopped call included).
void run_minimize_pass(const DiscoveryEnv& env, std::vector<platform::WindowId> found, std::uint32_t reported_process,
                       std::shared_ptr<const std::unordered_set<std::uint32_t>> processes_before,
                       std::optional<ForegroundLockGuard> guard);

}  // namespace zor::driver::platform_windows::launch
