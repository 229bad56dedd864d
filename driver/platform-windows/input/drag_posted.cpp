#include "driver/platform-windows/input/drag_posted.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "driver/platform-windows/input/send_input_drag.h"
#include "driver/platform-windows/uia/com.h"
#include "platform/messages.h"

namespace zor::driver::platform_windows::input {
namespace {

std::string posted_drag_error(platform::Platform& platform, std::uint32_t code) {
  return uia::com_error_text(platform.errors(), platform::hresult_from_os_error(code));
}

}  // namespace

BackgroundClickResult post_message_drag(platform::Platform& platform, std::string_view button,
                                        platform::WindowId window, std::uint64_t duration_ms, std::uint64_t steps,
                                        platform::Point start, platform::Point end) {
  namespace wm = platform::window_message;
  platform::Windows& windows = platform.windows();
  platform::Messages& messages = platform.messages();
  platform::Threads& threads = platform.threads();

  std::uint64_t key = 0x0001;
  std::uint32_t down = wm::left_button_down;
  std::uint32_t up = wm::left_button_up;
  if (button == "middle") {
    key = 0x0010;
    down = wm::middle_button_down;
    up = wm::middle_button_up;
  } else if (button == "right") {
    key = 0x0002;
    down = wm::right_button_down;
    up = wm::right_button_up;
  }

  // 1-3.
  const platform::WindowId receiver = posted_click_receiver(platform, window, start);
  const auto from = windows.screen_to_client(receiver, start);
  if (!from) return std::unexpected(BackgroundClickError(posted_drag_error(platform, from.error().code)));
  const auto to = windows.screen_to_client(receiver, end);
  if (!to) return std::unexpected(BackgroundClickError(posted_drag_error(platform, to.error().code)));
  if (auto checked = check_target_integrity_level(platform, receiver); !checked) {
    return std::unexpected(BackgroundClickError(std::move(checked.error())));
  }

  // 4.
  const std::uint64_t moves = std::max<std::uint64_t>(steps, 1);
  const std::uint64_t pause = steps >= 2 ? duration_ms / steps : duration_ms;
  const auto sleep = [&](std::uint64_t ms) {
    threads.sleep_for(std::chrono::milliseconds(
        static_cast<std::int64_t>(std::min<std::uint64_t>(ms, std::numeric_limits<std::int32_t>::max()))));
  };
  const auto post = [&](std::uint32_t message, std::uint64_t wparam, platform::Point at) -> BackgroundClickResult {
    const auto posted = messages.post_message(receiver, message, wparam, mouse_message_lparam(at.x, at.y));
    if (!posted) return std::unexpected(BackgroundClickError(posted_drag_error(platform, posted.error().code)));
    return {};
  };

  // 5-8. The first failed post ends the sequence.
  if (auto posted = post(wm::mouse_move, 0, *from); !posted) return posted;
  if (auto posted = post(down, key, *from); !posted) return posted;
  sleep(kPostedDragPressSettleMs);
  for (std::uint64_t i = 1; i <= moves; ++i) {
    if (auto posted = post(wm::mouse_move, key, drag_path_point(*from, *to, i, moves)); !posted) return posted;
    if (pause != 0) sleep(pause);
  }
  return post(up, 0, *to);
}

}  // namespace zor::driver::platform_windows::input
