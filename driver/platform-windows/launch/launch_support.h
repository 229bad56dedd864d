#pragma once

// What `launch_app` uses around a launch: looks at the target before
// anything starts (the Chromium flags that keep a hidden browser rendering,
// the executable test, the AUMID form), the standard-user token step, the
// 15-second limit on the desktop launch job, the process-wide foreground
// lock that keeps a minimised launch from activating itself, and the six
// blocking jobs that find and minimise what was started.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "driver/core/tool/blocking_step.h"
#include "driver/platform-windows/launch/standard_user_token.h"
#include "driver/platform-windows/win32/window_records.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::launch {

// Text operations.

// Makes sure the three flags are in the list, inserting at the front what
// is missing: "--disable-renderer-backgrounding",
// "--disable-backgrounding-occluded-windows", and the feature
// "CalculateNativeWinOcclusion" in a "--disable-features=" argument (the
// first such argument gets it appended after a comma; without one a new
// argument is inserted). Letter case counts; running it again changes
// nothing.
void add_chromium_occlusion_flags(std::vector<std::string>& arguments);

// True when the path names an existing plain file (links followed) whose
// extension (after the file name's last ".", a leading "." not counting) is
// "exe" in any letter case. Reads through the desktop's file access.
bool is_existing_exe_file(platform::Platform& platform, const std::optional<std::string>& path);

// The value when it has the form of a packaged application's user model id
// (exactly one "!" with text on both sides), else nothing.
std::optional<std::string> aumid_if_well_formed(const std::optional<std::string>& value);

// The standard-user token step.

inline constexpr std::string_view kTokenRefusalPrefix =
    "The Driver is elevated and could not prepare the standard-user token it uses to launch apps, so no app was "
    "started: ";

// No token when the driver is not elevated, the shared standard-user token
// when it is, or the refusal: kTokenRefusalPrefix and the step's failure.
std::expected<std::optional<StandardUserToken>, std::string> prepare_standard_user_token(
    platform::Platform& platform, StandardUserTokenCache& cache = standard_user_token_cache());

// The limit on the desktop launch job.

inline constexpr std::chrono::seconds kLaunchTimeout{15};

struct LaunchTimedOut {
  friend bool operator==(const LaunchTimedOut&, const LaunchTimedOut&) = default;
};
// Why the wait for the launch job ended without its outcome.
struct LaunchWaitFailure {
  enum class Kind { timed_out, cancelled, failed };
  Kind kind = Kind::failed;
  std::string text;  // "Task error: …" for a job that ended abnormally or a cancelled wait
};

// Runs the job on a blocking worker and waits on `clock` for at most 15 s
// counted from this call (without a limit when that would overflow the
// clock), or until `stop` is requested. A job that is not waited for any
// longer runs on to its end and its outcome is dropped.
template <class T>
std::expected<T, LaunchWaitFailure> with_launch_timeout(const Clock& clock, std::stop_token stop,
                                                        std::function<T()> job) {
  const auto now = clock.now();
  std::optional<Clock::Steady> deadline;
  if (Clock::Steady::max() - now > kLaunchTimeout) deadline = now + kLaunchTimeout;
  auto outcome = core::tool::run_blocking_step<T>(clock, stop, deadline, std::move(job));
  if (outcome) return std::move(*outcome);
  using Kind = core::tool::BlockingStepFailure::Kind;
  if (outcome.error().kind == Kind::failed) {
    return std::unexpected(LaunchWaitFailure{LaunchWaitFailure::Kind::failed, std::move(outcome.error().text)});
  }
  if (stop.stop_requested()) {
    return std::unexpected(LaunchWaitFailure{LaunchWaitFailure::Kind::cancelled, std::move(outcome.error().text)});
  }
  return std::unexpected(LaunchWaitFailure{LaunchWaitFailure::Kind::timed_out, {}});
}

// The foreground lock.

class ForegroundLockGuard;
class ForegroundLockState;
ForegroundLockGuard lock_foreground_during_launch(platform::Platform& platform, ForegroundLockState& state);

// How many guards share the Windows foreground lock, and whether it is in
// force; `count` is above 0 only while `held`. Behind one mutex, held only
// for the few steps of a take or a give-back, the Windows call included.
class ForegroundLockState {
 public:
  std::size_t count() const;
  bool held() const;

 private:
  friend class ForegroundLockGuard;
  friend ForegroundLockGuard lock_foreground_during_launch(platform::Platform&, ForegroundLockState&);
  mutable std::mutex mutex_;
  std::size_t count_ = 0;
  bool held_ = false;
};
// The process-wide one.
ForegroundLockState& foreground_lock_state();

// A share of the foreground lock. `held` false: the lock was refused and
// there is nothing to give back. A held guard gives its share back exactly
// once: by `release_foreground_lock`, or when it is dropped. Move-only; a
// moved-from guard holds nothing. The platform must outlive a held guard.
class ForegroundLockGuard {
 public:
  ForegroundLockGuard() = default;
  ForegroundLockGuard(ForegroundLockGuard&& other) noexcept;
  ForegroundLockGuard& operator=(ForegroundLockGuard&& other) noexcept;
  ForegroundLockGuard(const ForegroundLockGuard&) = delete;
  ForegroundLockGuard& operator=(const ForegroundLockGuard&) = delete;
  ~ForegroundLockGuard();

  bool held() const { return held_; }

 private:
  friend ForegroundLockGuard lock_foreground_during_launch(platform::Platform&, ForegroundLockState&);
  friend void release_foreground_lock(ForegroundLockGuard& guard);
  void give_back();

  platform::Platform* platform_ = nullptr;
  ForegroundLockState* state_ = nullptr;
  bool held_ = false;
};

// Takes a share: the first share calls LockSetForegroundWindow(LSFW_LOCK)
// (a refusal answers a guard that does not hold and leaves nothing
// stored); later shares only count while the lock is in force. Of the
// process-wide state (the other overload takes a state of the caller's).
ForegroundLockGuard lock_foreground_during_launch(platform::Platform& platform);
// Gives a guard's share back (nothing for a guard that does not hold); the
// give-back that brings the count to 0 calls LSFW_UNLOCK, whose failure is
// ignored.
void release_foreground_lock(ForegroundLockGuard& guard);

// The blocking jobs. Each makes window or process calls and blocks while it
// makes them; a failed query only shortens what it finds.

// A packaged application's frame window: its title, handle, the process
// that owns the frame (the frame host, not the application) and its frame
// rectangle.
struct FrameWindowRecord {
  std::string title;
  platform::WindowId window;
  std::uint32_t pid = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const FrameWindowRecord&, const FrameWindowRecord&) = default;
};

// The frame holding a window of `pid`; nothing for pid 0 (nothing is
// enumerated) or when no frame qualifies.
std::optional<FrameWindowRecord> find_application_frame_window(platform::Platform& platform, std::uint32_t pid);
// The visible, titled top-level windows of `pid`.
std::vector<win32::Win32WindowRecord> list_process_windows(platform::Platform& platform, std::uint32_t pid);
// `pid` first, then its descendants, from a fresh process snapshot.
std::vector<std::uint32_t> list_process_tree(platform::Platform& platform, std::uint32_t pid);
// The processes of `pid`'s tree that still run in a second snapshot and,
// when `before` is not empty, are not in it; in that snapshot's order.
std::vector<std::uint32_t> list_new_tree_processes(platform::Platform& platform, std::uint32_t pid,
                                                   std::shared_ptr<const std::unordered_set<std::uint32_t>> before);
// SW_SHOWMINNOACTIVE unless the window is minimised already: true when it
// was minimised now.
bool minimize_window_if_shown(platform::Platform& platform, platform::WindowId window);
// SW_SHOWMINNOACTIVE on each window, whatever its state.
void minimize_windows(platform::Platform& platform, std::span<const platform::WindowId> windows);

}  // namespace zor::driver::platform_windows::launch
