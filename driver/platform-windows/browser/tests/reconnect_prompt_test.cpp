// The simulated reconnect consent prompt: each answer a test can set, a
// pending prompt answered by the person or closed unanswered.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "driver/platform-windows/browser/browser_platform_state.h"

namespace zor::driver::platform_windows::state {
namespace {

using core::browser::BrowserRefusalKind;
using Answer = BrowserPlatformState::ReconnectPromptAnswer;

TEST(ReconnectPrompt, AnswersAsTheTestSetsAndNeverAllowsUnasked) {
  BrowserPlatformState state(nullptr, nullptr);
  auto shown = std::make_shared<std::atomic<bool>>(false);
  auto none = state.prompt_existing_profile_reconnect(shown, 10, 20, 2, {});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "no browser reconnect consent prompt appeared for attempt 2");
  EXPECT_EQ(none.error().kind, BrowserRefusalKind::consent_required);
  EXPECT_FALSE(shown->load());

  state.set_reconnect_prompt_answer(10, 20, Answer::allow);
  EXPECT_TRUE(state.prompt_existing_profile_reconnect(shown, 10, 20, 1, {}).has_value());
  EXPECT_TRUE(shown->load());
  // Another window of the process has no answer.
  EXPECT_FALSE(state.prompt_existing_profile_reconnect(shown, 10, 21, 1, {}).has_value());
  state.set_reconnect_prompt_answer(10, 20, Answer::decline);
  // Shown, but cancelled: not acted on.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  EXPECT_EQ(state.prompt_existing_profile_reconnect(cancelled, 10, 20, 1, {}).error().kind,
            BrowserRefusalKind::consent_revoked);
  EXPECT_FALSE(cancelled->load());
  EXPECT_EQ(state.reconnect_prompts_shown(), 2u);
  // Shown, but its Allow cannot be pressed.
  state.set_reconnect_prompt_answer(10, 20, Answer::action_fails);
  auto failed = state.prompt_existing_profile_reconnect(cancelled, 10, 20, 3, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, BrowserRefusalKind::action_unavailable);
  EXPECT_EQ(failed.error().message, "the Allow button of the browser reconnect prompt could not be pressed for attempt 3");
  EXPECT_FALSE(cancelled->load());
  EXPECT_EQ(state.reconnect_prompts_shown(), 3u);
}

TEST(ReconnectPrompt, APendingPromptWaitsForThePersonOrItsClosing) {
  BrowserPlatformState state(nullptr, nullptr);
  state.set_reconnect_prompt_answer(10, 20, Answer::pending);
  for (const bool allow : {true, false}) {
    const std::size_t before = state.reconnect_prompts_shown();
    std::expected<void, core::browser::BrowserRefusal> answered;
    auto acted = std::make_shared<std::atomic<bool>>(false);
    std::thread asking([&] { answered = state.prompt_existing_profile_reconnect(acted, 10, 20, 1, {}); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (state.reconnect_prompts_shown() == before && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    // Counted as shown together with its opening, under one lock hold.
    state.answer_reconnect_prompt(10, 20, allow);
    asking.join();
    EXPECT_EQ(answered.has_value(), allow);
    EXPECT_EQ(acted->load(), allow);
  }
  // Closed unanswered: the asker is told, the closing counted.
  std::expected<void, core::browser::BrowserRefusal> closed;
  const std::size_t before = state.reconnect_prompts_shown();
  std::thread asking([&] { closed = state.prompt_existing_profile_reconnect(nullptr, 10, 20, 3, {}); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (state.reconnect_prompts_shown() == before && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  (void)state.close_existing_profile_reconnect_prompt(10, 20);
  asking.join();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(state.reconnect_prompts_closed(), 1u);
  // A stopped asker leaves.
  std::stop_source stop;
  std::expected<void, core::browser::BrowserRefusal> stopped;
  std::thread stopping(
      [&] { stopped = state.prompt_existing_profile_reconnect(nullptr, 10, 20, 4, stop.get_token()); });
  stop.request_stop();
  stopping.join();
  EXPECT_FALSE(stopped.has_value());
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
