// The hand-back listener: what each hold notice does to the activity
// record, the renders it asks for (the follow-up one on a manual clock) and
// the reports, and how it keeps up with a channel that ran ahead of it.
#include "src/activity/hand_back.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "infra/device-agent/shared/agent_state.h"

namespace zor::app::activity {
namespace {

using namespace std::chrono_literals;
using Notices = infra::device_agent::shared::Broadcast<std::uint8_t>;

struct Listening {
  boost::asio::io_context io;
  ManualClock clock;
  std::shared_ptr<App> app = make_app("/tmp/none.json", AppSettings{}, "0.1.0", io.get_executor(), clock);
  std::atomic<int> renders{0};
  std::mutex mutex;
  std::vector<std::string> reports;
  HandBackHooks hooks{.refresh = [this] { ++renders; },
                      .report = [this](std::string_view how) {
                        std::lock_guard lock(mutex);
                        reports.emplace_back(how);
                      }};

  void target_window() {
    std::lock_guard lock(app->activity_mutex);
    app->activity.target = AuraTarget::window("42", "Sketch");
    app->activity.text = "Clicking Save";
  }
  std::size_t report_count() {
    std::lock_guard lock(mutex);
    return reports.size();
  }
};

TEST(HandBack, EachNoticeSetsTheLineTheFlagAndTheNote) {
  struct Case {
    std::uint8_t notice;
    bool window;
    const char* text;
    bool taken;
    bool noted;
    int renders;
    std::size_t reports;
  };
  const Case cases[] = {
      {2, true, "Using your mouse", true, false, 2, 0},
      {2, false, "", true, false, 1, 0},
      {0, true, "Your mouse is yours again", false, false, 2, 0},
      {1, false, "", false, true, 1, 1},
      {7, true, "You took your mouse back", false, true, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.notice) << (c.window ? " on a window" : " with no target"));
    Listening l;
    if (c.window) l.target_window();
    {
      std::lock_guard lock(l.app->activity_mutex);
      l.app->activity.taken = !c.taken;
      if (!c.window) l.app->activity.text = "";
    }
    const bool owed = aura_hold_notice(*l.app, c.notice, l.clock, l.hooks);
    EXPECT_EQ(owed, c.noted);
    EXPECT_EQ(l.renders.load(), c.renders);
    EXPECT_EQ(l.report_count(), c.reports);
    std::lock_guard lock(l.app->activity_mutex);
    EXPECT_EQ(l.app->activity.text, c.text);
    EXPECT_EQ(l.app->activity.taken, c.taken);
    EXPECT_EQ(l.app->activity.note_until.has_value(), c.noted);
    if (c.noted) {
      EXPECT_EQ(*l.app->activity.note_until, l.clock.now() + 3s);
    }
    if (c.reports != 0) {
      EXPECT_EQ(l.reports[0], "esc");
    }
  }
}

TEST(HandBack, TheListenerRendersAgainAfterEachNoteAndEndsWithTheChannel) {
  Listening l;
  l.target_window();
  auto agent = std::make_shared<infra::device_agent::shared::AgentState>();
  Notices* notices = &agent->use_sender;
  auto receiver = notices->subscribe();
  std::thread listener([&] { aura_hold_listener(receiver, *l.app, l.clock, l.hooks, {}); });
  const auto settle = [&](int renders) {
    for (int i = 0; i < 2000 && l.renders.load() < renders; ++i) std::this_thread::sleep_for(1ms);
    l.clock.await_waiters(1);
  };
  const Clock::Steady start = l.clock.now();
  notices->send(1);  // t = 0: taken back
  settle(2);
  l.clock.advance(400ms);
  notices->send(2);  // t = 0.4: held again
  settle(4);
  l.clock.advance(400ms);
  notices->send(1);  // t = 0.8: taken back again
  settle(6);
  {
    std::lock_guard lock(l.app->activity_mutex);
    EXPECT_EQ(*l.app->activity.note_until, start + 800ms + 3s) << "the second note moves the deadline";
  }
  l.clock.advance(2299ms);  // t = 3.099
  settle(6);
  EXPECT_EQ(l.renders.load(), 6);
  l.clock.advance(1ms);  // t = 3.1: the first follow-up
  settle(7);
  EXPECT_EQ(l.renders.load(), 7);
  l.clock.advance(800ms);  // t = 3.9: the second
  settle(8);
  EXPECT_EQ(l.renders.load(), 8);
  EXPECT_EQ(l.report_count(), 2u);
  agent.reset();  // the agent's state dropped: the channel closes
  listener.join();
  std::lock_guard lock(l.app->activity_mutex);
  EXPECT_EQ(l.app->activity.text, "You took your mouse back");
  EXPECT_FALSE(l.app->activity.taken);
}

TEST(HandBack, AListenerThatFellBehindActsOnTheLastSixteenInOrder) {
  Listening l;
  l.target_window();
  auto notices = std::make_unique<Notices>(16);
  auto receiver = notices->subscribe();
  // Twenty notices before the listener runs: 1 at the first four (dropped),
  // then sixteen alternating holds and releases, the last a hold.
  for (int i = 0; i < 4; ++i) notices->send(1);
  for (int i = 0; i < 16; ++i) notices->send(i % 2 == 0 ? 0 : 2);
  notices->close();
  aura_hold_listener(receiver, *l.app, l.clock, l.hooks, {});
  EXPECT_EQ(l.report_count(), 0u) << "the dropped notices are not replayed";
  EXPECT_EQ(l.renders.load(), 32);
  std::lock_guard lock(l.app->activity_mutex);
  EXPECT_TRUE(l.app->activity.taken);
  EXPECT_EQ(l.app->activity.text, "Using your mouse");
}

}  // namespace
}  // namespace zor::app::activity
