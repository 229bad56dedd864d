// The screen stream's grabber over a fake desktop that logs each capture it
// is asked for, on a clock the tests move: which picture each kind of view
// gives, what is published for the events stream, the pacing, failures, the
// owner's application limit and the secret cover.

#include "infra/device-agent/screen/grabber.h"
#include "infra/device-agent/screen/events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/cover.h"
#include "infra/device-agent/shared/vault_state.h"
#include "platform/random.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"

namespace zor::infra::device_agent::screen {
namespace {

using namespace std::chrono_literals;
using platform::DisplayRecord;
using platform::ScreenPicture;
using platform::WindowRecord;
using shared::AgentState;
using shared::HeldView;
using shared::StreamedDisplay;
using testing_support::FakeDesktopPlatform;
using Strings = std::vector<std::string>;

// Display 1 (primary) at the origin, display 2 to its right.
const DisplayRecord kDisplay1{0, 0, 100, 50, 1};
const DisplayRecord kDisplay2{100, 0, 80, 40, 2};

WindowRecord grab_window(std::string id, std::string app, std::int64_t x, std::int64_t y, bool hidden = false) {
  return WindowRecord{std::move(id), std::move(app), "title", 100, x, y, 20, 10, false, hidden};
}

// Notepad "10" on display 2 with its owned dialog "30"; Paint "20" on
// display 1; a minimised Notepad window "40".
std::vector<WindowRecord> grab_windows() {
  return {grab_window("10", "Notepad", 120, 5), grab_window("20", "Paint", 10, 10),
          grab_window("30", "Notepad", 130, 20), grab_window("40", "Notepad", 10, 30, true)};
}

class FakeDuplication final : public platform::ScreenDuplication {
 public:
  explicit FakeDuplication(int* acquired) : acquired_(acquired) {}
  std::expected<std::optional<ScreenPicture>, shared::AgentError> acquire_frame(std::chrono::nanoseconds) override {
    ++*acquired_;
    // Each picture says only its first pixel may have changed.
    return ScreenPicture{std::vector<std::uint8_t>(12, 0xFF), 2, 2, std::vector<platform::PictureRect>{{0, 0, 1, 1}}};
  }

 private:
  int* acquired_;
};

struct GrabFixture {
  ManualClock clock;
  std::shared_ptr<FakeDesktopPlatform> desktop = std::make_shared<FakeDesktopPlatform>();
  std::shared_ptr<AgentState> agent = std::make_shared<AgentState>(nullptr, &clock);
  int acquired = 0;

  explicit GrabFixture(bool duplication = false) : grabber_duplication(duplication) {
    desktop->set_displays({kDisplay1, kDisplay2});
    desktop->set_windows(grab_windows());
    desktop->set_owner_map({{"30", "10"}});
    desktop->set_screen_size(platform::ScreenSize{8, 6});
    desktop->answer_captures();
    agent->platform = desktop;
  }

  ScreenGrabber make() {
    return ScreenGrabber(desktop, agent,
                         grabber_duplication ? std::make_unique<FakeDuplication>(&acquired) : nullptr);
  }
  void hold(std::optional<HeldView> view, std::optional<std::uint32_t> requested = std::nullopt) {
    std::lock_guard lock(agent->screen_mutex);
    agent->held_view = std::move(view);
    agent->requested_display = requested;
  }
  std::vector<std::uint32_t> numbers() const {
    std::lock_guard lock(agent->screen_mutex);
    return agent->display_numbers;
  }
  std::optional<StreamedDisplay> streamed() const {
    std::lock_guard lock(agent->screen_mutex);
    return agent->streamed_display;
  }
  // One grab a frame slot after the last, with the callers' usual timeout.
  GrabResult grab(ScreenGrabber& grabber) {
    clock.advance(40ms);
    return grabber.next_frame(50'000'000);
  }

  bool grabber_duplication;
};

TEST(ScreenGrabber, HeldViewsPickTheirDisplayAndPaintList) {
  struct Row {
    const char* label;
    HeldView view;
    std::optional<std::uint32_t> requested;
    std::string capture;
    std::vector<std::uint32_t> numbers;
    StreamedDisplay streamed;
  };
  const std::vector<Row> rows = {
      {"the whole screen, display 2 asked for", {{}, true}, 2, "display 2 as is", {1, 2}, {2, 100, 0}},
      {"held windows only on display 2; display 1 is not in view", {{"10"}, false}, 1, "display 2 painting [10,30]",
       {2}, {2, 100, 0}},
      {"every held window minimised: black, the first display", {{"40"}, false}, std::nullopt,
       "display 1 painting []", {}, {1, 0, 0}},
      {"no windows and no screen is a view", {{}, false}, std::nullopt, "display 1 painting []", {}, {1, 0, 0}},
      {"a held window's owned dialog paints", {{"10"}, false}, std::nullopt, "display 2 painting [10,30]", {2},
       {2, 100, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    GrabFixture fx;
    ScreenGrabber grabber = fx.make();
    fx.hold(row.view, row.requested);
    const GrabResult frame = fx.grab(grabber);
    ASSERT_TRUE(frame.has_value());
    ASSERT_TRUE(frame->has_value());
    EXPECT_EQ(fx.desktop->captures(), Strings{row.capture});
    EXPECT_EQ(fx.numbers(), row.numbers);
    EXPECT_EQ(fx.streamed(), std::optional<StreamedDisplay>(row.streamed));
  }
}

TEST(ScreenGrabber, APlanIsRemadeAfterASecondOrForAnotherView) {
  GrabFixture fx;
  ScreenGrabber grabber = fx.make();
  fx.hold(HeldView{{"10"}, false});
  ASSERT_TRUE(fx.grab(grabber));
  const std::size_t listed = fx.desktop->list_calls();
  // The held window moves to display 1: within the plan's second the stream
  // stays on display 2 without listing again.
  fx.desktop->set_windows({grab_window("10", "Notepad", 10, 5), grab_window("30", "Notepad", 20, 20)});
  fx.clock.advance(900ms);
  ASSERT_TRUE(fx.grab(grabber));  // 940 ms after the plan
  EXPECT_EQ(fx.desktop->list_calls(), listed);
  fx.clock.advance(30ms);
  ASSERT_TRUE(fx.grab(grabber));  // 1,010 ms: remade
  EXPECT_EQ(fx.desktop->captures(),
            (Strings{"display 2 painting [10,30]", "display 2 painting [10,30]", "display 1 painting [10,30]"}));
  // Other held ids remake it at once.
  fx.hold(HeldView{{"30"}, false});
  ASSERT_TRUE(fx.grab(grabber));
  EXPECT_EQ(fx.desktop->captures().back(), "display 1 painting [30]");
}

TEST(ScreenGrabber, AFollowedDisplayNotListedIsKeptUntilItIs) {
  GrabFixture fx;
  ScreenGrabber grabber = fx.make();
  fx.hold(HeldView{{}, true});
  screen_follow_display(*fx.agent, 7);
  ASSERT_TRUE(fx.grab(grabber));
  EXPECT_EQ(fx.desktop->captures().back(), "display 1 as is") << "no display 7: the first listed";
  {
    std::lock_guard lock(fx.agent->screen_mutex);
    EXPECT_EQ(fx.agent->requested_display, std::optional<std::uint32_t>(7)) << "kept";
  }
  fx.desktop->set_displays({kDisplay1, DisplayRecord{100, 0, 80, 40, 7}});
  fx.clock.advance(1s);
  ASSERT_TRUE(fx.grab(grabber));
  EXPECT_EQ(fx.desktop->captures().back(), "display 7 as is");
  EXPECT_EQ(fx.streamed(), std::optional(StreamedDisplay{7, 100, 0}));
}

TEST(ScreenGrabber, LeavingTheHeldViewPublishesNoDisplayOnceThenTheScreen) {
  GrabFixture fx(/*duplication=*/true);
  ScreenGrabber grabber = fx.make();
  auto changes = fx.agent->display_changes.subscribe();
  fx.hold(HeldView{{}, true});
  ASSERT_TRUE(fx.grab(grabber));
  EXPECT_TRUE(changes.try_receive().has_value());
  ASSERT_TRUE(fx.grab(grabber));
  EXPECT_FALSE(changes.try_receive().has_value()) << "nothing changed";

  fx.hold(std::nullopt);
  ASSERT_TRUE(fx.grab(grabber));
  EXPECT_TRUE(changes.try_receive().has_value());
  EXPECT_TRUE(fx.numbers().empty());
  EXPECT_EQ(fx.streamed(), std::nullopt);
  ASSERT_TRUE(fx.grab(grabber));
  EXPECT_FALSE(changes.try_receive().has_value()) << "published once";
  // The first grab after the view is a direct screen capture, the next one
  // the duplication's.
  EXPECT_EQ(fx.desktop->captures(), (Strings{"display 1 as is", "display 1 as is", "screen"}));
  EXPECT_EQ(fx.acquired, 1);
}

TEST(ScreenGrabber, TheTargetWindowWhileFresh) {
  struct Row {
    const char* label;
    WindowRecord stored;
    std::chrono::seconds age;
    std::string capture;
  };
  const std::vector<Row> rows = {
      {"noted 119 s ago, resolved from the list", grab_window("10", "Notepad", 1, 1), 119s, "window 10 at 120,5"},
      {"noted 120 s ago", grab_window("10", "Notepad", 1, 1), 120s, "screen"},
      {"minimised", grab_window("40", "Notepad", 10, 30), 0s, "screen"},
      // The window has closed: a viewer follows the whole screen rather
      // than failing on a capture of a window that is gone.
      {"no longer listed: the whole screen", grab_window("99", "Notepad", 5, 7), 0s, "screen"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    GrabFixture fx;
    ScreenGrabber grabber = fx.make();
    shared::agent_note_target_window(*fx.agent, row.stored);
    fx.clock.advance(row.age);
    ASSERT_TRUE(fx.grab(grabber));
    EXPECT_EQ(fx.desktop->captures(), Strings{row.capture});
  }
}

TEST(ScreenGrabber, AfterTheTargetWindowTheScreenIsCapturedOnceThenDuplicated) {
  GrabFixture fx(/*duplication=*/true);
  ScreenGrabber grabber = fx.make();
  shared::agent_note_target_window(*fx.agent, grab_window("10", "Notepad", 120, 5));
  ASSERT_TRUE(fx.grab(grabber));
  shared::agent_note_target_window(*fx.agent, std::nullopt);
  ASSERT_TRUE(fx.grab(grabber));
  ASSERT_TRUE(fx.grab(grabber));
  ASSERT_TRUE(fx.grab(grabber));
  EXPECT_EQ(fx.desktop->captures(), (Strings{"window 10 at 120,5", "screen"}));
  EXPECT_EQ(fx.acquired, 2);
}

TEST(ScreenGrabber, WhatChangedHoldsOnlyBetweenDuplicationPicturesInARow) {
  GrabFixture fx(/*duplication=*/true);
  ScreenGrabber grabber = fx.make();
  auto word = [&] {
    GrabResult result = fx.grab(grabber);
    EXPECT_TRUE(result && *result);
    return result && *result ? (*result)->changed.has_value() : false;
  };
  EXPECT_FALSE(word());  // nothing handed out before it
  EXPECT_TRUE(word());
  // A target window's capture between them breaks the chain, and so does
  // the screen's one capture after it.
  shared::agent_note_target_window(*fx.agent, grab_window("10", "Notepad", 120, 5));
  EXPECT_FALSE(word());
  shared::agent_note_target_window(*fx.agent, std::nullopt);
  EXPECT_FALSE(word());
  EXPECT_FALSE(word());
  EXPECT_TRUE(word());
  EXPECT_EQ(fx.desktop->captures(), (Strings{"window 10 at 120,5", "screen"}));
}

// A grab on its own thread, which the test lets through by moving the clock
// once the grab waits on it.
GrabResult grab_after(ManualClock& clock, ScreenGrabber& grabber, std::uint32_t timeout_ns,
                      std::chrono::nanoseconds move) {
  GrabResult result = std::nullopt;
  std::thread grab([&] { result = grabber.next_frame(timeout_ns); });
  clock.await_waiters(1);
  clock.advance(move);
  grab.join();
  return result;
}

TEST(ScreenGrabber, PacedFramesKeepThirtyThreeMillisecondsApart) {
  GrabFixture fx;
  ScreenGrabber grabber = fx.make();
  ASSERT_TRUE(grabber.next_frame(50'000'000).value().has_value());
  fx.clock.advance(10ms);
  // A 0 timeout never waits: not yet, at once.
  const GrabResult at_once = grabber.next_frame(0);
  ASSERT_TRUE(at_once.has_value());
  EXPECT_FALSE(at_once->has_value());
  // A timeout shorter than the 23 ms left waits the timeout: not yet.
  const GrabResult short_wait = grab_after(fx.clock, grabber, 10'000'000, 10ms);
  ASSERT_TRUE(short_wait.has_value());
  EXPECT_FALSE(short_wait->has_value());
  // 20 ms after the frame, a 50 ms timeout waits the 13 ms left and grabs.
  const GrabResult paced = grab_after(fx.clock, grabber, 50'000'000, 13ms);
  ASSERT_TRUE(paced.has_value());
  EXPECT_TRUE(paced->has_value());
  EXPECT_EQ(fx.desktop->captures(), (Strings{"screen", "screen"}));
}

TEST(ScreenGrabber, PublishingCountsOnlyListAndNumberChanges) {
  GrabFixture fx;
  auto changes = fx.agent->display_changes.subscribe();
  publish_displays(*fx.agent, {1, 2}, StreamedDisplay{2, 100, 0});
  EXPECT_TRUE(changes.try_receive().has_value());
  publish_displays(*fx.agent, {1, 2}, StreamedDisplay{2, 300, 50});
  EXPECT_FALSE(changes.try_receive().has_value()) << "a new corner alone";
  EXPECT_EQ(fx.streamed(), (std::optional<StreamedDisplay>{{2, 300, 50}})) << "stored anyway";
  publish_displays(*fx.agent, {1, 2}, StreamedDisplay{1, 0, 0});
  EXPECT_TRUE(changes.try_receive().has_value());
  EXPECT_FALSE(changes.try_receive().has_value()) << "exactly one";
  publish_displays(*fx.agent, {1}, StreamedDisplay{1, 0, 0});
  EXPECT_TRUE(changes.try_receive().has_value());
  publish_displays(*fx.agent, {1}, std::nullopt);
  EXPECT_TRUE(changes.try_receive().has_value());
}

TEST(ScreenGrabber, ListingFailuresEndAHeldGrabButNotATargetedOne) {
  GrabFixture fx;
  ScreenGrabber grabber = fx.make();
  fx.desktop->fail_listing(shared::AgentError::py("OSError", "the listing broke"));
  fx.hold(HeldView{{"10"}, false});
  const GrabResult failed = fx.grab(grabber);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "the listing broke");
  EXPECT_TRUE(fx.desktop->captures().empty());

  fx.hold(std::nullopt);
  shared::agent_note_target_window(*fx.agent, grab_window("10", "Notepad", 3, 4));
  ASSERT_TRUE(fx.grab(grabber));
  EXPECT_EQ(fx.desktop->captures(), Strings{"window 10 at 3,4"}) << "the stored record is used";

  fx.desktop->answer_captures(shared::AgentError::py("OSError", "no picture"));
  const GrabResult capture_failed = fx.grab(grabber);
  ASSERT_FALSE(capture_failed.has_value());
  EXPECT_EQ(capture_failed.error().message(), "no picture");
}

TEST(ScreenGrabber, AnApplicationLimitComposesEveryPicture) {
  struct Row {
    const char* label;
    std::optional<HeldView> view;
    std::optional<WindowRecord> target;
    std::string capture;
  };
  const std::vector<Row> rows = {
      {"the whole screen: the primary display, Notepad alone", std::nullopt, std::nullopt,
       "display 1 painting [10,30]"},
      {"a Notepad target: its display, it alone", std::nullopt, grab_window("10", "Notepad", 120, 5),
       "display 2 painting [10]"},
      {"a Paint target falls through to the screen", std::nullopt, grab_window("20", "Paint", 10, 10),
       "display 1 painting [10,30]"},
      {"a held screen paints Notepad's windows", HeldView{{}, true}, std::nullopt, "display 1 painting [10,30]"},
      {"a held Paint window is not shown", HeldView{{"20"}, false}, std::nullopt, "display 1 painting []"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    GrabFixture fx(/*duplication=*/true);
    ScreenGrabber grabber = fx.make();
    shared::OwnerLimits limits;
    limits.apps = Strings{"notepad"};
    shared::set_owner_limits(*fx.agent, limits);
    fx.hold(row.view);
    if (row.target) {
      shared::agent_note_target_window(*fx.agent, *row.target);
    }
    ASSERT_TRUE(fx.grab(grabber));
    ASSERT_TRUE(fx.grab(grabber));
    EXPECT_EQ(fx.desktop->captures(), (Strings{row.capture, row.capture}));
    EXPECT_EQ(fx.acquired, 0) << "never the duplication";
  }
  GrabFixture fx;
  ScreenGrabber grabber = fx.make();
  ASSERT_TRUE(fx.grab(grabber));
  EXPECT_EQ(fx.desktop->captures(), Strings{"screen"}) << "no limit, nothing changes";
}

TEST(ScreenGrabber, AHeldVaultItemBlacksTheFramesOut) {
  GrabFixture fx;
  ScreenGrabber grabber = fx.make();
  const GrabResult clear = fx.grab(grabber);
  ASSERT_TRUE(clear.has_value() && clear->has_value());
  EXPECT_EQ((*clear)->rgb, std::vector<std::uint8_t>(8 * 6 * 3, 0xFF));

  struct CountingRandom final : zor::platform::Random {
    zor::platform::NtStatus system_preferred(std::span<std::uint8_t> bytes) override {
      for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(next++ * 151u + 7u);
      return {};
    }
    bool rtl_gen_random(std::span<std::uint8_t> bytes) override { return system_preferred(bytes).value == 0; }
    std::optional<std::string> status_description(zor::platform::NtStatus) const override { return std::nullopt; }
    std::uint32_t next = 0;
  } random;
  {
    std::lock_guard lock(fx.agent->vault.lock);
    ASSERT_TRUE(shared::vault_put_secret(fx.agent->vault.state, random, "bank", "hunter2", "text",
                                         shared::vault_instant(fx.clock.now())));
  }
  fx.clock.advance(1s);  // the cover is looked at again at most once a second
  const GrabResult held = fx.grab(grabber);
  ASSERT_TRUE(held.has_value() && held->has_value());
  EXPECT_EQ((*held)->rgb, std::vector<std::uint8_t>(8 * 6 * 3, 0xFF)) << "held, but put into no window";

  {
    std::lock_guard lock(fx.agent->vault.lock);
    shared::vault_note_typed_surface(fx.agent->vault.state, "20");
  }
  fx.clock.advance(1s);
  const GrabResult covered = fx.grab(grabber);
  ASSERT_TRUE(covered.has_value() && covered->has_value());
  // Paint's window (10, 10, 20 × 10) has no accessibility tree here, so it
  // is covered whole: grown by 6, columns 4 to 7 and rows 4 to 5 of the
  // 8 × 6 screen.
  std::vector<std::uint8_t> expected(8 * 6 * 3, 0xFF);
  for (std::size_t y = 4; y < 6; ++y) {
    for (std::size_t x = 4; x < 8; ++x) {
      for (std::size_t c = 0; c < 3; ++c) expected[(y * 8 + x) * 3 + c] = 0;
    }
  }
  EXPECT_EQ((*covered)->rgb, expected);
}

// A 10 × 4 picture of the screen area (100, 50, 20 × 8): two screen pixels a
// picture pixel. Each row is the cover and the columns left white in each
// picture row.
TEST(BlankCoveredAreas, BlacksOutEachRectangleGrownBySixPixels) {
  struct Row {
    const char* label;
    shared::CoverRect area;
    shared::ScreenCover cover;
    std::vector<std::string> rows;  // '#' white, '.' black
  };
  const std::vector<Row> rows = {
      {"nothing to cover", {100, 50, 20, 8}, {{}, false}, {"##########", "##########", "##########", "##########"}},
      // x 110..112 grown to 104..118 → columns 2..8; y 50..51 grown to 44..57 → rows 0..3.
      {"one rectangle", {100, 50, 20, 8}, {{{110, 50, 2, 1}}, false},
       {"##.......#", "##.......#", "##.......#", "##.......#"}},
      // x 80..95 grown to 74..101 → column 0; y 60..70 grown to 54..76 → rows 2..3.
      {"left of the picture: clipped at 0", {100, 50, 20, 8}, {{{80, 60, 15, 10}}, false},
       {"##########", "##########", ".#########", ".#########"}},
      {"far past the right edge", {100, 50, 20, 8}, {{{500, 50, 5, 5}}, false},
       {"##########", "##########", "##########", "##########"}},
      {"a whole cover", {100, 50, 20, 8}, {{}, true}, {"..........", "..........", "..........", ".........."}},
      {"another shape than the area", {100, 50, 20, 20}, {{}, false},
       {"..........", "..........", "..........", ".........."}},
      {"an empty area", {100, 50, 0, 8}, {{}, false}, {"..........", "..........", "..........", ".........."}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<std::uint8_t> rgb(10 * 4 * 3, 0xFF);
    shared::blank_covered_areas(rgb, 10, 4, row.area, row.cover);
    std::vector<std::string> seen;
    for (std::size_t y = 0; y < 4; ++y) {
      std::string line;
      for (std::size_t x = 0; x < 10; ++x) {
        const std::size_t at = (y * 10 + x) * 3;
        line += rgb[at] == 0xFF && rgb[at + 1] == 0xFF && rgb[at + 2] == 0xFF ? '#'
                : rgb[at] == 0 && rgb[at + 1] == 0 && rgb[at + 2] == 0     ? '.'
                                                                            : '?';
      }
      seen.push_back(line);
    }
    EXPECT_EQ(seen, row.rows);
  }
  std::vector<std::uint8_t> short_picture(10, 0xFF);
  shared::blank_covered_areas(short_picture, 10, 4, {100, 50, 20, 8}, {{}, false});
  EXPECT_EQ(short_picture, std::vector<std::uint8_t>(10, 0)) << "a byte count that does not fit";
}

}  // namespace
}  // namespace zor::infra::device_agent::screen
