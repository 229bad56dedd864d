// The input thread over a fake desktop that logs each input call: origins,
// moves, button and wheel edges, held keys and their release at the end
// and on pause, the clipboard's text and its failure.

#include "infra/device-agent/screen/rfb/internal/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "infra/device-agent/tests/fake_desktop_platform.h"

namespace zor::infra::device_agent::screen::rfb {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;
using testing_support::FakeDesktopPlatform;

struct InputRig {
  ManualClock clock;
  std::shared_ptr<FakeDesktopPlatform> desktop = std::make_shared<FakeDesktopPlatform>();
  std::shared_ptr<shared::AgentState> agent = std::make_shared<shared::AgentState>(nullptr, &clock);
  InputLoopState state;

  InputRig() {
    desktop->record_input();
    agent->platform = desktop;
  }
  void apply(const ViewerInput& input) { apply_viewer_input(*agent, state, input); }
  Log take() {
    Log log = desktop->input_log();
    desktop->clear_input_log();
    return log;
  }
};

platform::WindowRecord window_at(std::int64_t x, std::int64_t y, bool active) {
  return platform::WindowRecord{"77", "Notepad", "notes", 5, x, y, 300, 200, active, false};
}

TEST(RfbViewerInput, MovesButtonsAndWheelByTheirEdges) {
  InputRig rig;
  rig.apply(PointerInput{0, 0, 1});  // at (0, 0): no move, the press alone
  rig.apply(PointerInput{0, 0, 1});  // held: nothing
  rig.apply(PointerInput{5, 6, 0});  // move, then release where it ended
  EXPECT_EQ(rig.take(), (Log{"button 1 down at 0,0", "move 5,6", "button 1 up at 5,6"}));

  rig.apply(PointerInput{5, 6, 8});
  rig.apply(PointerInput{5, 6, 8});
  EXPECT_EQ(rig.take(), (Log{"wheel 0 at 5,6"}));
  rig.apply(PointerInput{5, 6, 0});
  rig.apply(PointerInput{5, 6, 8 | 16 | 64 | 128});
  EXPECT_EQ(rig.take(), (Log{"wheel 0 at 5,6", "wheel 1 at 5,6", "wheel 3 at 5,6"}));
  rig.apply(PointerInput{65535, 5, 2 | 4});  // coordinates are unsigned
  EXPECT_EQ(rig.take(), (Log{"move 65535,5", "button 2 down at 65535,5", "button 3 down at 65535,5"}));
}

TEST(RfbViewerInput, OriginFromTheStreamedDisplayElseTheFreshTargetWindow) {
  InputRig rig;
  {
    std::lock_guard lock(rig.agent->screen_mutex);
    rig.agent->streamed_display = shared::StreamedDisplay{2, -1920, 100};
  }
  shared::agent_note_target_window(*rig.agent, window_at(400, 300, false));
  rig.apply(PointerInput{10, 20, 1});
  EXPECT_EQ(rig.take(), (Log{"move -1910,120", "button 1 down at -1910,120"}));
  EXPECT_TRUE(rig.desktop->focused_ids().empty());  // a streamed display activates nothing
  rig.apply(PointerInput{10, 20, 0});
  rig.take();

  {
    std::lock_guard lock(rig.agent->screen_mutex);
    rig.agent->streamed_display.reset();
  }
  rig.apply(PointerInput{10, 20, 1});  // a fresh press: activated first
  rig.apply(PointerInput{10, 20, 3});  // another button while one is down: not again
  rig.apply(PointerInput{10, 20, 0});
  rig.apply(PointerInput{11, 20, 4});  // a fresh press again
  EXPECT_EQ(rig.desktop->focused_ids(), (std::vector<std::string>{"77", "77"}));
  EXPECT_EQ(rig.take().front(), "move 410,320");

  // A window already in front is not activated; a stale one is no origin.
  rig.apply(PointerInput{0, 0, 0});
  shared::agent_note_target_window(*rig.agent, window_at(400, 300, true));
  rig.apply(PointerInput{0, 0, 1});
  EXPECT_EQ(rig.desktop->focused_ids().size(), 2U);
  rig.apply(PointerInput{0, 0, 0});
  rig.clock.advance(121s);
  rig.take();
  rig.apply(PointerInput{1, 1, 0});
  EXPECT_EQ(rig.take(), (Log{"move 1,1"}));
}

TEST(RfbViewerInput, HeldKeysAndTheClipboard) {
  InputRig rig;
  rig.apply(KeyInput{0x61, false});  // never pressed: ignored
  for (int i = 0; i < 3; ++i) {
    rig.apply(KeyInput{0x61, true});
  }
  rig.apply(KeyInput{0x61, false});
  rig.apply(KeyInput{0x61, false});
  EXPECT_EQ(rig.take(), (Log{"key 97 down", "key 97 down", "key 97 down", "key 97 up"}));

  rig.apply(CutTextInput{"caf\xE9"});
  rig.apply(CutTextInput{"caf\xC3\xA9"});
  rig.apply(CutTextInput{""});
  rig.apply(CutTextInput{"\xED\xA0\x80"});  // a surrogate is no UTF-8: Latin-1
  EXPECT_EQ(rig.take(), (Log{"clipboard caf\xC3\xA9", "clipboard caf\xC3\xA9", "clipboard ",
                             "clipboard \xC3\xAD\xC2\xA0\xC2\x80"}));

  InputRig failing;
  failing.desktop->record_input(shared::AgentError::py("OSError", "the clipboard is busy"));
  ::testing::internal::CaptureStderr();
  failing.apply(CutTextInput{"x"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vorn-agent: screen: the clipboard: OSError: the clipboard is busy\n");
}

TEST(RfbViewerInput, EveryAppliedMessageIsStamped) {
  InputRig rig;
  rig.apply(KeyInput{1, false});
  const Clock::Steady first = rig.clock.now();
  rig.clock.advance(5s);
  rig.apply(PointerInput{0, 0, 0});
  std::lock_guard lock(rig.agent->viewer_input_mutex);
  EXPECT_EQ(rig.agent->last_viewer_input, first + 5s);
}

// The thread itself: what it holds is let go at its end and on a pause.
struct InputLoopRig : InputRig {
  InputChannel::Sender sender;
  std::thread thread;
  InputLoopRig() {
    auto [s, r] = InputChannel::make();
    sender = std::move(s);
    thread = std::thread(viewer_input_loop, std::move(r), agent);
  }
  ~InputLoopRig() {
    sender.reset();
    if (thread.joinable()) {
      thread.join();
    }
  }
  // Waits (30 s of real time at most) until the log holds `count` entries.
  void await_log(std::size_t count) {
    const auto guard = std::chrono::steady_clock::now() + 30s;
    while (desktop->input_log().size() < count && std::chrono::steady_clock::now() < guard) {
      std::this_thread::yield();
    }
    ASSERT_GE(desktop->input_log().size(), count);
  }
};

TEST(RfbViewerInputLoop, EndingReleasesTheButtonAndBothKeys) {
  InputLoopRig rig;
  rig.sender.send(PointerInput{3, 4, 1});
  rig.sender.send(KeyInput{0xFFE3, true});
  rig.sender.send(KeyInput{0x63, true});
  rig.sender.reset();
  rig.thread.join();
  Log log = rig.take();
  ASSERT_EQ(log.size(), 7U);
  EXPECT_EQ(log[4], "button 1 up at 3,4");
  Log keys(log.begin() + 5, log.end());
  std::ranges::sort(keys);
  EXPECT_EQ(keys, (Log{"key 65507 up", "key 99 up"}));
  EXPECT_EQ(rig.agent.use_count(), 1);
}

TEST(RfbViewerInputLoop, PauseReleasesWithin100ms) {
  InputLoopRig rig;
  rig.sender.send(KeyInput{0xFFE3, true});
  rig.await_log(1);
  rig.clock.await_waiters(1);
  rig.agent->paused = true;
  // The thread looks at the pause at least every 100 ms of its clock.
  rig.clock.advance(100ms);
  rig.await_log(2);
  EXPECT_EQ(rig.take(), (Log{"key 65507 down", "key 65507 up"}));
}

TEST(RfbViewerInputLoop, WhilePausedMessagesAreDroppedAndNotStamped) {
  InputLoopRig rig;
  rig.agent->paused = true;
  rig.sender.send(KeyInput{0x61, true});
  rig.sender.send(PointerInput{9, 9, 1});
  rig.sender.reset();
  rig.thread.join();
  EXPECT_TRUE(rig.take().empty());
  std::lock_guard lock(rig.agent->viewer_input_mutex);
  EXPECT_EQ(rig.agent->last_viewer_input, std::nullopt);
}

}  // namespace
}  // namespace zor::infra::device_agent::screen::rfb
