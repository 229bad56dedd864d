// Holding the person's input over the simulated desktop: the agent's tagged
// input passes, the person's does not, Escape runs the callback; the hold's
// start, its refusals and its end.
#include "infra/device-agent/platform/windows/hold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "common/clock.h"
#include "infra/device-agent/platform/windows/input.h"
#include "platform/sim/desktop.h"

namespace zor::infra::device_agent::platform {
// Named rather than anonymous: the tests are built as one unit.
namespace hold_test {

namespace sim = zor::platform::sim;
namespace seam = zor::platform;

constexpr std::string_view kFixture = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\notepad.exe"}],
  "windows": [{"id": "main", "class": "Notepad", "title": "notes", "pid": 100, "rect": [0, 0, 800, 600],
               "foreground": true, "focus": "edit",
               "children": [{"id": "edit", "class": "Edit", "behaviour": "edit", "text": "",
                             "rect": [0, 0, 800, 600]}]}]})";

constexpr std::uint16_t kEscape = 0x1B;
constexpr auto kThreadEnd = std::chrono::seconds(20);

class HoldTest : public ::testing::Test {
 protected:
  HoldTest() {
    auto loaded = sim::SimDesktop::from_text(kFixture, clock_);
    EXPECT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(loaded).value();
  }
  ~HoldTest() override {
    // A hook thread must not outlive the desktop it calls.
    EXPECT_TRUE(wait_for_hold_threads(kThreadEnd));
  }

  std::unique_ptr<HoldHandle> hold() {
    return hold_input(*desktop_, [this] { escapes_.fetch_add(1); });
  }
  void released(std::unique_ptr<HoldHandle> handle) {
    handle.reset();
    ASSERT_TRUE(wait_for_hold_threads(kThreadEnd));
    EXPECT_EQ(desktop_->low_level_hook_count(), 0u);
  }
  std::u16string typed() const { return desktop_->typed_text(desktop_->window("edit")); }
  bool edit_saw_escape() const {
    for (const auto& m : desktop_->received(desktop_->window("edit"))) {
      if (m.wparam == kEscape) return true;
    }
    return false;
  }

  ManualClock clock_;
  std::unique_ptr<sim::SimDesktop> desktop_;
  std::atomic<int> escapes_{0};
};

TEST_F(HoldTest, AgentInputPassesAndThePersonsDoesNot) {
  auto handle = hold();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(desktop_->low_level_hook_count(), 2u);
  EXPECT_NE(handle->thread_id(), 0u);

  // The person's key and pointer are swallowed before any window sees them.
  EXPECT_FALSE(desktop_->person_key('B', true));
  EXPECT_FALSE(desktop_->person_key('B', false));
  EXPECT_FALSE(desktop_->person_mouse_move({300, 200}));
  EXPECT_FALSE(desktop_->person_mouse_button(seam::mouse_flags::left_down));
  EXPECT_EQ(desktop_->input_log().size(), 0u);
  // The agent's tagged typing and move take effect.
  ASSERT_TRUE(type_text(*desktop_, "a", {}));
  ASSERT_TRUE(mouse_move_to(*desktop_, 120, 80));
  EXPECT_EQ(typed(), u"a");
  EXPECT_EQ(*desktop_->input().cursor_pos(), (seam::Point{120, 80}));

  // Input the agent sends untagged is the person's as far as the hold goes.
  const seam::InputRecord untagged = seam::InputRecord::key({'C', 0, 0, 0, 0});
  EXPECT_EQ(desktop_->input().send_input({&untagged, 1}, seam::kInputRecordSize), 1u);
  EXPECT_EQ(typed(), u"a");

  released(std::move(handle));
  EXPECT_FALSE(escape_callback_set());
  // Once the hold is over the person's keys arrive again.
  EXPECT_TRUE(desktop_->person_key('B', true));
  EXPECT_TRUE(desktop_->person_key('B', false));
  EXPECT_EQ(typed(), u"ab");
}

TEST_F(HoldTest, EachEscapeDownCallsBackOnceAndEscapeNeverArrives) {
  auto handle = hold();
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(escape_callback_set());
  // Down, two auto-repeats, up.
  EXPECT_FALSE(desktop_->person_key(kEscape, true));
  EXPECT_FALSE(desktop_->person_key(kEscape, true));
  EXPECT_FALSE(desktop_->person_key(kEscape, true));
  EXPECT_FALSE(desktop_->person_key(kEscape, false));
  EXPECT_EQ(escapes_.load(), 3);
  EXPECT_FALSE(edit_saw_escape());
  // The agent's own Escape passes without calling back.
  ASSERT_TRUE(key_combo_send(*desktop_, "escape", {}));
  EXPECT_EQ(escapes_.load(), 3);
  EXPECT_TRUE(edit_saw_escape());
  released(std::move(handle));
}

TEST_F(HoldTest, AHookThatCannotBeInstalledGivesNoHold) {
  // The mouse hook (the first installed), then the keyboard hook.
  for (std::uint32_t nth : {1u, 2u}) {
    SCOPED_TRACE(nth);
    desktop_->faults().clear();
    desktop_->faults().add({sim::Call::set_low_level_hook, std::nullopt, nth,
                            sim::FaultAction::fail(seam::os_error::access_denied)});
    EXPECT_EQ(hold(), nullptr);
    EXPECT_FALSE(escape_callback_set());
    ASSERT_TRUE(wait_for_hold_threads(kThreadEnd));
    EXPECT_EQ(desktop_->low_level_hook_count(), 0u);
    EXPECT_TRUE(desktop_->person_key('B', true));
  }
}

TEST_F(HoldTest, AThreadThatDoesNotReportWithinTwoSecondsGivesNoHold) {
  const auto rule = desktop_->faults().add({sim::Call::set_low_level_hook, std::nullopt, 1u,
                                            sim::FaultAction::block()});
  auto started = std::async(std::launch::async, [this] { return hold(); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(rule, 1, kThreadEnd));
  clock_.await_waiters(1);
  clock_.advance(std::chrono::milliseconds(1999));
  EXPECT_EQ(started.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(started.get(), nullptr);
  EXPECT_FALSE(escape_callback_set());
  // The late thread finds nobody waiting: it removes its hooks and ends
  // instead of holding the person with no handle to end it.
  desktop_->faults().release(rule);
  ASSERT_TRUE(wait_for_hold_threads(kThreadEnd));
  EXPECT_EQ(desktop_->low_level_hook_count(), 0u);
  EXPECT_TRUE(desktop_->person_key('B', true));
}

TEST_F(HoldTest, AFailingMessageLoopEndsTheHoldWithoutSpinning) {
  const auto rule = desktop_->faults().add(
      {sim::Call::get_message, std::nullopt, std::nullopt, sim::FaultAction::fail(seam::os_error::invalid_handle)});
  auto handle = hold();
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(wait_for_hold_threads(kThreadEnd));
  EXPECT_EQ(desktop_->faults().hits(rule), 1u);
  EXPECT_EQ(desktop_->low_level_hook_count(), 0u);
  // Dropping the handle of a thread that is gone is harmless.
  handle.reset();
  EXPECT_FALSE(escape_callback_set());
}

TEST_F(HoldTest, AnOlderHandlesReleaseLeavesTheNewerHoldsCallback) {
  auto older = hold();
  ASSERT_NE(older, nullptr);
  std::atomic<int> newer_escapes{0};
  auto newer = hold_input(*desktop_, [&] { newer_escapes.fetch_add(1); });
  ASSERT_NE(newer, nullptr);
  older.reset();
  EXPECT_TRUE(escape_callback_set());
  EXPECT_FALSE(desktop_->person_key(kEscape, true));
  EXPECT_EQ(newer_escapes.load(), 1);
  EXPECT_EQ(escapes_.load(), 0);
  released(std::move(newer));
  EXPECT_FALSE(escape_callback_set());
}

}  // namespace hold_test
}  // namespace zor::infra::device_agent::platform
