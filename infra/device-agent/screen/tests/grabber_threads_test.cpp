// The grabber on one thread while others change what it reads: the held
// view, the requested display and the target window. Every grab must
// answer a frame or nothing, never fail, and the state it publishes must
// stay one of the displays.

#include "infra/device-agent/screen/grabber.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"

namespace zor::infra::device_agent::screen {
namespace {

TEST(ScreenGrabberThreads, GrabsWhileTheViewAndTargetChange) {
  ManualClock clock;
  auto desktop = std::make_shared<testing_support::FakeDesktopPlatform>();
  desktop->set_displays({{0, 0, 100, 50, 1}, {100, 0, 80, 40, 2}});
  desktop->set_windows({{"10", "Notepad", "a", 100, 120, 5, 20, 10, false, false},
                        {"20", "Paint", "b", 100, 10, 10, 20, 10, false, false}});
  desktop->answer_captures();
  auto agent = std::make_shared<shared::AgentState>(nullptr, &clock);
  agent->platform = desktop;

  std::atomic<bool> done{false};
  std::vector<std::jthread> writers;
  writers.emplace_back([&] {
    for (int i = 0; !done; ++i) {
      std::lock_guard lock(agent->screen_mutex);
      if (i % 3 == 0) {
        agent->held_view.reset();
      } else {
        agent->held_view = shared::HeldView{{i % 2 ? "10" : "20"}, i % 5 == 0};
      }
      agent->requested_display = 1 + i % 2;
    }
  });
  writers.emplace_back([&] {
    for (int i = 0; !done; ++i) {
      shared::agent_note_target_window(*agent, i % 2 ? std::optional<platform::WindowRecord>{} :
                                                       desktop->list_windows()->front());
    }
  });

  ScreenGrabber grabber(desktop, agent, nullptr);
  for (int i = 0; i < 2000; ++i) {
    clock.advance(std::chrono::milliseconds(i % 7 == 0 ? 1100 : 40));
    const GrabResult frame = grabber.next_frame(i % 2 ? 0 : 50'000'000);
    ASSERT_TRUE(frame.has_value()) << frame.error().message();
    std::lock_guard lock(agent->screen_mutex);
    if (agent->streamed_display) {
      EXPECT_TRUE(agent->streamed_display->number == 1 || agent->streamed_display->number == 2);
    }
  }
  done = true;
}

}  // namespace
}  // namespace zor::infra::device_agent::screen
