#pragma once

// Giving the foreground back after an action that left the target in front
// (a click through the input stream, a launched application). Given the
// window that held the foreground just before the action and the target's
// process, the settle waits (at most 1000 ms) for the process to be ready
// for input, then watches the foreground for 3 s, looking at once and then
// every 100 ms of the desktop's clock: as soon as a window of the process
// other than `window` is in front, `window` is made the foreground again
// (once, its answer ignored, and only while it is still a window), and the
// watch ends. Nothing is reported anywhere.
//
// A later action that brings a window to the front for its input
// (`ensure_foreground_window`) ends the watch of every settle begun before
// it, at its next look: that action owns the foreground now and gives it
// back itself. Without this, a settle still watching after a click would
// take the foreground from the next click on the same application, between
// its activation and its proof that the target stayed in front.
//
// `foreground_guard_task` runs the settle on a detached worker and returns
// at once: the action's result never waits for it. The worker is counted
// with the UI Automation workers (`uia::uia_workers_running`,
// `uia::await_uia_workers_idle`), so tests and teardown wait for it before
// the desktop goes; the platform must outlive it.

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/platform.h"

namespace zor::driver::platform_windows::input {

inline constexpr std::chrono::milliseconds kInputIdleWait{1000};
inline constexpr std::chrono::milliseconds kForegroundWatch{3000};
inline constexpr std::uint32_t kForegroundPollMs = 100;

// OpenProcess (SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION), then
// WaitForInputIdle for at most 1000 ms and CloseHandle. Every outcome and
// failure is dropped.
void wait_for_input_idle_job(platform::Platform& platform, std::uint32_t pid);

// How many foreground actions this process has begun; each
// `ensure_foreground_window` notes one first.
std::uint64_t foreground_actions_begun();
void note_foreground_action_begun();

// The settle itself, on the calling thread. Ends at once for a null
// `window` or pid 0 (no process opened, no wait). It watches only while no
// foreground action begins after `actions_begun` (by default the count at
// its call).
void settle_foreground_timed(platform::Platform& platform, platform::WindowId window, std::uint32_t pid,
                             std::optional<std::uint64_t> actions_begun = std::nullopt);

// The settle on a detached, counted worker; returns at once. A worker that
// cannot be started leaves the foreground where it is.
void foreground_guard_task(platform::Platform& platform, platform::WindowId window, std::uint32_t pid);

}  // namespace zor::driver::platform_windows::input
