#pragma once

// STAND-IN for the pointer tools' foreground give-back job, which that
// module replaces: after a foreground click the window that was in front
// gets the foreground back once the target's process has taken it. What it
// leaves to the replacement: running on the driver's runtime instead of a
// thread of its own.

#include <cstdint>

#include "platform/platform.h"

namespace zor::driver::platform_windows::tools {

inline constexpr std::uint32_t kGiveBackPollMs = 100;
inline constexpr std::uint32_t kGiveBackLimitMs = 3000;

// Looks at once and then every 100 ms of the desktop's clock, for at most
// 3 s: when the foreground window is no longer `prior` and belongs to
// `pid`, hands the foreground back to `prior` (only while it is still a
// window) and ends. Ends without doing anything at the limit, or at once
// for a null `prior`. Blocks the calling thread.
void restore_prior_foreground(platform::Platform& platform, platform::WindowId prior, std::uint32_t pid);

// Runs `restore_prior_foreground` on a detached thread. The platform must
// outlive it (the process's desktop does).
void start_restore_prior_foreground(platform::Platform& platform, platform::WindowId prior, std::uint32_t pid);

}  // namespace zor::driver::platform_windows::tools
