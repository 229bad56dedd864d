#include "driver/core/session/status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "driver/core/session/tests/session_tools_fixture.h"

namespace zor::driver::core::session {
namespace {

using namespace std::chrono_literals;
using tools_testing::SessionSpec;

class SessionStatusTest : public tools_testing::SessionsFixture {
 protected:
  // The label's status and output as the session tools build them.
  contract::outputs::SessionOutput output_of(std::string_view label) {
    std::optional<SessionStatus> status;
    {
      auto sessions = registry.lock();
      const LiveSession* live = sessions.find_live(label);
      EXPECT_NE(live, nullptr);
      if (live == nullptr) return {};
      status = session_status_from_entry(label, *live, clock);
    }
    return session_output_from_status(registry, std::move(*status));
  }
};

TEST_F(SessionStatusTest, IdleAndExpiryAreWholeSecondsOfTheTimeToLive) {
  struct Case {
    const char* what;
    std::chrono::nanoseconds idle;
    std::optional<Duration> idle_limit;
    std::uint64_t idle_seconds;
    std::uint64_t expires_in_seconds;
  };
  const Case cases[] = {
      {"10.6 s under the default: truncated, not rounded", 10'600ms, std::nullopt, 10, 289},
      {"0.4 s under the default", 400ms, std::nullopt, 0, 299},
      {"past the default", 301s, std::nullopt, 301, 0},
      {"exactly the default", 300s, std::nullopt, 300, 0},
      {"an own time-to-live replaces the default", 10'600ms, 60s, 10, 49},
      {"a second is borrowed from the nanoseconds", 2'700ms, 10'500ms, 2, 7},
      {"equal seconds, more nanoseconds: run out", 10'600ms, 10'500ms, 10, 0},
      {"no time passed", 0ns, std::nullopt, 0, 300},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string label = "s" + std::to_string(n++);
    start(SessionSpec{label, "conn-1", label, false, c.idle_limit});
    clock.advance(c.idle);
    const auto output = output_of(label);
    EXPECT_EQ(output.idle_seconds, c.idle_seconds) << c.what;
    EXPECT_EQ(output.expires_in_seconds, c.expires_in_seconds) << c.what;
  }
}

TEST_F(SessionStatusTest, IdleAndAgeComeFromTheirOwnInstants) {
  start(SessionSpec{"work", "conn-1", "work"});
  clock.advance(100s);
  {
    // A later call touched the session 40 s ago.
    auto sessions = registry.lock();
    sessions.find_live("work")->last_activity = clock.now() - 40s;
  }
  auto sessions = registry.lock();
  const SessionStatus status = session_status_from_entry("work", *sessions.find_live("work"), clock);
  EXPECT_EQ(status.age, 100s);
  EXPECT_EQ(status.idle, 40s);
  EXPECT_EQ(status.idle_limit, 300s);
  EXPECT_EQ(status.expires_in, 260s);
  EXPECT_EQ(status.owner, "conn-1");
  EXPECT_EQ(status.label, "work");
}

TEST_F(SessionStatusTest, AnActivityAfterTheReadingCountsAsNoIdle) {
  start(SessionSpec{"work", "conn-1", "work"});
  {
    auto sessions = registry.lock();
    sessions.find_live("work")->last_activity = clock.now() + 5s;
    sessions.find_live("work")->bound_at = clock.now() + 5s;
  }
  auto sessions = registry.lock();
  const SessionStatus status = session_status_from_entry("work", *sessions.find_live("work"), clock);
  EXPECT_EQ(status.idle, 0s);
  EXPECT_EQ(status.age, 0s);
  EXPECT_EQ(status.expires_in, 300s);
}

TEST_F(SessionStatusTest, TheRecordCarriesTheEntrysLabelFlagsAndKinds) {
  start(SessionSpec{"__zor_runtime_0102:implicit-direct", "t", std::nullopt, true, std::nullopt,
                    transport_kind::mcp_stdio, client_kind::python_sdk});
  start(SessionSpec{"named", "t", "named", false, std::nullopt, transport_kind::cli, client_kind::typescript_sdk});
  {
    auto sessions = registry.lock();
    mark_session_ending(*sessions.find_live("named"), 0, true);
  }
  // Every member, in the published order.
  EXPECT_EQ(write_session_output_json(output_of("__zor_runtime_0102:implicit-direct")).dump(),
            R"({"session":null,"implicit":true,"state":"active","client_kind":"python_sdk","transport":"mcp_stdio",)"
            R"("cursor_visible":false,"recording_active":false,"idle_seconds":0,"expires_in_seconds":300})");
  const auto named = write_session_output_json(output_of("named"));
  EXPECT_EQ(named["session"], "named");
  EXPECT_EQ(named["implicit"], false);
  EXPECT_EQ(named["state"], "ending");
  EXPECT_EQ(named["client_kind"], "typescript_sdk");
  EXPECT_EQ(named["transport"], "cli");
}

TEST_F(SessionStatusTest, TheLiveFlagsAreAskedOfTheProvidersByLabel) {
  start(SessionSpec{"work", "t", "work"});
  // No provider: neither flag.
  EXPECT_FALSE(output_of("work").cursor_visible);
  EXPECT_FALSE(output_of("work").recording_active);

  // The first recording provider says no, the second yes.
  std::vector<std::string> asked;
  registry.register_recording_activity_provider([&](std::string_view label) {
    asked.push_back("first " + std::string(label));
    return false;
  });
  registry.register_recording_activity_provider([&](std::string_view label) {
    asked.push_back("second " + std::string(label));
    return label == "work";
  });
  // A cursor provider that knows no cursor for the label, one whose cursor
  // is present but hidden, then one that shows it.
  registry.register_cursor_visibility_provider([](std::string_view) { return CursorSessionStatus{}; });
  registry.register_cursor_visibility_provider([](std::string_view) {
    CursorSessionStatus hidden;
    hidden.status = CursorSessionStatus::Flags{false, true, true, false};
    return hidden;
  });
  EXPECT_FALSE(output_of("work").cursor_visible);
  EXPECT_TRUE(output_of("work").recording_active);
  EXPECT_EQ(asked, (std::vector<std::string>{"first work", "second work", "first work", "second work"}));

  registry.register_cursor_visibility_provider([](std::string_view label) {
    CursorSessionStatus shown;
    shown.status = CursorSessionStatus::Flags{false, true, true, label == "work"};
    return shown;
  });
  EXPECT_TRUE(output_of("work").cursor_visible);
}

#ifndef NDEBUG
TEST_F(SessionStatusTest, ProvidersAreNeverAskedUnderTheRegistryLock) {
  start(SessionSpec{"work", "t", "work"});
  std::atomic<int> held{-1};
  registry.register_recording_activity_provider([&](std::string_view) {
    held = RegistryMutex::held_by_this_thread();
    // A provider may read the registry itself.
    return registry.lock().find_live("work") != nullptr;
  });
  EXPECT_TRUE(output_of("work").recording_active);
  EXPECT_EQ(held.load(), 0);
}
#endif

}  // namespace
}  // namespace zor::driver::core::session
