// The simulated desktop's low-level input hooks, the person's own keyboard
// and mouse, and a real thread's message loop (GetMessageW,
// PostThreadMessageW).
#include "platform/sim/internal/low_level_hooks.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/sim/desktop.h"

namespace zor::platform::sim {
// Named rather than anonymous: the tests are built as one unit.
namespace low_level_hooks_test {

constexpr std::string_view kFixture = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\notepad.exe"}],
  "windows": [{"id": "main", "class": "Notepad", "title": "notes", "pid": 100, "rect": [0, 0, 800, 600],
               "foreground": true, "focus": "edit",
               "children": [{"id": "edit", "class": "Edit", "behaviour": "edit", "text": "",
                             "rect": [0, 0, 800, 600]}]}]})";

struct Seen {
  std::uint64_t message;
  std::uint32_t vk;
  std::uint32_t flags;
  std::uint64_t extra;
};

class LowLevelHooksTest : public ::testing::Test {
 protected:
  LowLevelHooksTest() {
    auto loaded = SimDesktop::from_text(kFixture, clock_);
    EXPECT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(loaded).value();
  }
  std::u16string typed() const { return desktop_->typed_text(desktop_->window("edit")); }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(LowLevelHooksTest, EveryEventPassesTheHooksNewestFirstAndNonZeroSwallowsIt) {
  std::vector<std::pair<int, Seen>> seen;
  auto& input = desktop_->input();
  const auto older = input.set_low_level_keyboard_hook([&](std::int32_t code, std::uint64_t message,
                                                           const LowLevelKeyboardRecord& record) {
    seen.push_back({1, {message, record.vk, record.flags, record.extra_info}});
    return desktop_->input().call_next_hook(code, message, record);
  });
  // The newer hook swallows 'X' only.
  const auto newer = input.set_low_level_keyboard_hook([&](std::int32_t code, std::uint64_t message,
                                                           const LowLevelKeyboardRecord& record) -> std::int64_t {
    seen.push_back({2, {message, record.vk, record.flags, record.extra_info}});
    if (record.vk == 'X') return 1;
    return desktop_->input().call_next_hook(code, message, record);
  });
  ASSERT_TRUE(older && newer);
  EXPECT_EQ(desktop_->low_level_hook_count(), 2u);

  const InputRecord injected[] = {InputRecord::key({'A', 0, 0, 0, 0x55}),
                                  InputRecord::key({'A', 0, keyboard_flags::key_up, 0, 0x55}),
                                  InputRecord::key({'X', 0, 0, 0, 0x55})};
  EXPECT_EQ(input.send_input(injected, kInputRecordSize), 3u);
  // The person's key: no injected flag, no extra information; held down, it
  // repeats.
  EXPECT_TRUE(desktop_->person_key('B', true));
  EXPECT_TRUE(desktop_->person_key('B', true));
  EXPECT_TRUE(desktop_->person_key('B', false));
  EXPECT_FALSE(desktop_->person_key('X', true));

  constexpr std::uint32_t kInjected = low_level_flags::key_injected;
  constexpr std::uint32_t kUp = low_level_flags::key_up;
  const std::vector<std::tuple<int, std::uint64_t, std::uint32_t, std::uint32_t, std::uint64_t>> expected{
      {2, 0x100, 'A', kInjected, 0x55}, {1, 0x100, 'A', kInjected, 0x55},
      {2, 0x101, 'A', kInjected | kUp, 0x55}, {1, 0x101, 'A', kInjected | kUp, 0x55},
      {2, 0x100, 'X', kInjected, 0x55},
      {2, 0x100, 'B', 0, 0}, {1, 0x100, 'B', 0, 0},
      {2, 0x100, 'B', 0, 0}, {1, 0x100, 'B', 0, 0},
      {2, 0x101, 'B', kUp, 0}, {1, 0x101, 'B', kUp, 0},
      {2, 0x100, 'X', 0, 0}};
  ASSERT_EQ(seen.size(), expected.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& [hook, message, vk, flags, extra] = expected[i];
    EXPECT_EQ(seen[i].first, hook);
    EXPECT_EQ(seen[i].second.message, message);
    EXPECT_EQ(seen[i].second.vk, vk);
    EXPECT_EQ(seen[i].second.flags, flags);
    EXPECT_EQ(seen[i].second.extra, extra);
  }
  // What passed reached the edit and the input log; the swallowed 'X's did
  // not.
  EXPECT_EQ(typed(), u"abb");
  EXPECT_EQ(desktop_->input_log().size(), 5u);
  EXPECT_EQ(desktop_->next_hook_calls(), 10u);

  ASSERT_TRUE(desktop_->messages().unhook(*newer));
  ASSERT_TRUE(desktop_->messages().unhook(*older));
  EXPECT_EQ(desktop_->low_level_hook_count(), 0u);
  EXPECT_FALSE(desktop_->messages().unhook(*older));
  EXPECT_TRUE(desktop_->person_key('X', true));
}

TEST_F(LowLevelHooksTest, TheMouseHookSeesMovesAndButtonsAndCanHoldThePointer) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> seen;
  const auto hook = desktop_->input().set_low_level_mouse_hook(
      [&](std::int32_t, std::uint64_t message, const LowLevelMouseRecord& record) -> std::int64_t {
        seen.emplace_back(message, record.flags);
        return record.extra_info == 7 ? 0 : 1;
      });
  ASSERT_TRUE(hook);
  EXPECT_FALSE(desktop_->person_mouse_move({300, 200}));
  EXPECT_FALSE(desktop_->person_mouse_button(mouse_flags::right_down));
  EXPECT_EQ(*desktop_->input().cursor_pos(), (Point{0, 0}));
  const InputRecord move = InputRecord::mouse_input({10, 20, 0, mouse_flags::move | mouse_flags::left_down, 0, 7});
  EXPECT_EQ(desktop_->input().send_input({&move, 1}, kInputRecordSize), 1u);
  EXPECT_EQ(*desktop_->input().cursor_pos(), (Point{10, 20}));
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected{
      {0x200, 0}, {0x204, 0}, {0x200, low_level_flags::mouse_injected}, {0x201, low_level_flags::mouse_injected}};
  EXPECT_EQ(seen, expected);
  // A button flag that is not one button is no event.
  EXPECT_FALSE(desktop_->person_mouse_button(mouse_flags::left_down | mouse_flags::left_up));
}

TEST_F(LowLevelHooksTest, AThreadsHooksGoWithIt) {
  std::thread([&] {
    ASSERT_TRUE(desktop_->input().set_low_level_keyboard_hook(
        [](std::int32_t, std::uint64_t, const LowLevelKeyboardRecord&) -> std::int64_t { return 1; }));
  }).join();
  EXPECT_EQ(desktop_->low_level_hook_count(), 0u);
  EXPECT_TRUE(desktop_->person_key('B', true));
}

TEST_F(LowLevelHooksTest, GetMessageWaitsForAPostAndEndsOnQuit) {
  std::promise<ThreadId> id;
  auto loop = std::async(std::launch::async, [&] {
    id.set_value(desktop_->threads().current_thread_id());
    std::vector<std::int32_t> answers;
    Message message;
    std::int32_t answer = 0;
    do {
      answer = desktop_->messages().get_message(message);
      answers.push_back(answer);
      if (answer == 1) {
        EXPECT_EQ(message.message, 0x0400u);
      }
    } while (answer > 0);
    EXPECT_EQ(message.message, window_message::quit);
    return answers;
  });
  const ThreadId thread = id.get_future().get();
  ASSERT_TRUE(desktop_->messages().post_thread_message(thread, 0x0400, 1, 2));
  ASSERT_TRUE(desktop_->messages().post_thread_message(thread, window_message::quit, 0, 0));
  EXPECT_EQ(loop.get(), (std::vector<std::int32_t>{1, 0}));

  const auto unknown = desktop_->messages().post_thread_message(0x7777, window_message::quit, 0, 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, os_error::invalid_thread_id);
}

TEST_F(LowLevelHooksTest, AFailingGetMessageAnswersMinusOne) {
  desktop_->faults().add({Call::get_message, std::nullopt, std::nullopt, FaultAction::fail(os_error::invalid_handle)});
  Message message;
  EXPECT_EQ(desktop_->messages().get_message(message), -1);
}

}  // namespace low_level_hooks_test
}  // namespace zor::platform::sim
