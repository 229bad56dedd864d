#include "driver/platform-windows/tools/foreground_give_back_stand_in.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace zor::driver::platform_windows::tools {

void restore_prior_foreground(platform::Platform& platform, platform::WindowId prior, std::uint32_t pid) {
  if (!prior) return;
  const Clock& clock = platform.clock();
  const auto limit = clock.now() + std::chrono::milliseconds(kGiveBackLimitMs);
  for (;;) {
    const platform::WindowId now_in_front = platform.windows().foreground_window();
    if (now_in_front && now_in_front != prior) {
      const auto owner = platform.windows().thread_process(now_in_front);
      if (owner && owner->process == pid) {
        if (platform.windows().is_window(prior)) (void)platform.windows().set_foreground_window(prior);
        return;
      }
    }
    if (clock.now() >= limit) return;
    platform.threads().sleep(kGiveBackPollMs);
  }
}

void start_restore_prior_foreground(platform::Platform& platform, platform::WindowId prior, std::uint32_t pid) {
  if (!prior) return;
  try {
    std::thread([&platform, prior, pid] { restore_prior_foreground(platform, prior, pid); }).detach();
  } catch (const std::system_error&) {
    // No thread: the foreground stays where the click left it.
  }
}

}  // namespace zor::driver::platform_windows::tools
