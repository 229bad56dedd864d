// Two starts of one label racing with different capture scopes: one scope
// is stored, the other start is refused, never both stored.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include "common/tests/bounded_wait.h"
#include "driver/core/session/session_tools.h"
#include "driver/core/session/tests/session_tools_fixture.h"

namespace zor::driver::core::session::start_threads_tests {
namespace {

using tools_testing::internal;

std::string text_of(const tool::ToolResult& result) {
  const auto* text = result.content.empty() ? nullptr : std::get_if<contract::TextContent>(&result.content.front());
  return text != nullptr ? text->text : "";
}

TEST(StartSessionThreads, RacingScopesStoreOneAndRefuseTheOther) {
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    ManualClock clock;
    SessionRegistry registry{clock};
    const StartSessionTool start{registry};
    const std::array<std::string, 2> scopes = {"window", "desktop"};
    std::array<tool::ToolResult, 2> results;
    zor::testing_support::BoundedLatch ready(2);
    {
      std::array<std::jthread, 2> threads;
      for (int i = 0; i < 2; ++i) {
        threads[i] = std::jthread([&, i] {
          Json arguments = internal(Json{{"session", "work"}, {"capture_scope", scopes[i]}}, "work", "conn-1", "work");
          ready.arrive_and_wait();
          results[i] = start.call(tool::CallContext{}, std::move(arguments));
        });
      }
    }
    const bool first_ok = !results[0].is_error.value_or(false);
    const bool second_ok = !results[1].is_error.value_or(false);
    ASSERT_NE(first_ok, second_ok) << text_of(results[0]) << " / " << text_of(results[1]);
    const int winner = first_ok ? 0 : 1;
    const tool::ToolResult& refused = results[1 - winner];
    const auto stored = registry.session_capture_scope("work");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(capture_scope_name(stored->requested_scope), scopes[winner]);
    EXPECT_EQ((*results[winner].structured_content)["capture_scope"], scopes[winner]);
    EXPECT_EQ((*refused.structured_content)["code"], "session_policy_conflict");
    EXPECT_EQ((*refused.structured_content)["capture_scope"], scopes[winner]);
    EXPECT_EQ((*refused.structured_content)["requested_capture_scope"], scopes[1 - winner]);
    const std::string message = text_of(refused);
    const std::string late = "session 'work' already uses capture_scope='" + scopes[winner] +
                             "'; capture scope is immutable until the session ends";
    EXPECT_TRUE(message == "session already uses a different deprecated capture policy" || message == late)
        << message;
    // The late refusal left the session registered.
    EXPECT_NE(registry.lock().find_live("work"), nullptr);
  }
}

}  // namespace
}  // namespace zor::driver::core::session::start_threads_tests
