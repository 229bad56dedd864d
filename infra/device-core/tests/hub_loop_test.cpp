// The hub loop against a hub of the test's own: the hello and the grant,
// the asks turned into streams and refusals, the share notices, the ends
// (a close, the end of the connection, silence, sleep) and the tick's
// rules at their limits.
#include "infra/device-core/hub_loop.h"

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/json.h"
#include "infra/device-core/http_client.h"
#include "infra/device-core/tests/fake_hub.h"
#include "infra/device-core/tests/link_test_support.h"

namespace zor::infra::device_core {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeHub;
using testing_support::HubFrame;
using testing_support::HubSession;

TEST(HubTick, TheChecksAtTheirLimits) {
  const Clock::Steady t0{std::chrono::hours(1)};
  const Clock::System w0{std::chrono::sys_days{std::chrono::year{2026} / 1 / 1}};
  struct Case {
    const char* name;
    std::chrono::nanoseconds steady_step;
    std::chrono::nanoseconds wall_step;  // negative: the wall clock went back
    std::chrono::nanoseconds since_heard;
    std::chrono::nanoseconds since_ping;
    std::optional<std::string> end;
    bool ping;
  };
  const std::string silent = "nothing from the host for 45s";
  const Case cases[] = {
      {"quiet", 5s, 5s, 5s, 5s, std::nullopt, false},
      {"wall 10 s ahead", 5s, 15s, 5s, 5s, std::nullopt, false},
      {"wall 10 s and 1 ns ahead", 5s, 15s + 1ns, 5s, 5s, "the device slept", false},
      {"wall 11 s ahead, steady still", 0s, 11s, 0s, 0s, "the device slept", false},
      {"wall back", 5s, -3600s, 5s, 5s, std::nullopt, false},
      {"heard exactly 45 s ago", 5s, 5s, 45s, 5s, std::nullopt, false},
      {"heard 45 s and 1 ns ago", 5s, 5s, 45s + 1ns, 5s, silent, false},
      {"heard 300 s ago: still 45", 5s, 5s, 300s, 5s, silent, false},
      {"ping just under 20 s", 5s, 5s, 5s, 20s - 1ns, std::nullopt, false},
      {"ping at 20 s", 5s, 5s, 5s, 20s, std::nullopt, true},
      {"slept wins over silence", 5s, 60s, 100s, 100s, "the device slept", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Clock::Steady now = t0 + std::chrono::hours(1);
    HubTimes times{now - c.since_heard, now - c.since_ping, now - c.steady_step,
                   w0 - std::chrono::duration_cast<Clock::System::duration>(c.wall_step)};
    const Clock::System wall = w0;
    const TickOutcome outcome = hub_tick(times, now, wall);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.ping, c.ping);
    EXPECT_EQ(times.last_tick, now);
    EXPECT_EQ(times.last_tick_wall, wall);
    if (c.ping) {
      EXPECT_EQ(times.last_ping, now);
    }
  }
}

struct Loop {
  explicit Loop(FakeHub& hub, bool sharing_watch = false, std::string grant = "g-1") : hub(hub) {
    config.base_address = hub.base();
    config.signer = std::make_shared<testing_support::ZeroSigner>();
    config.http = std::make_shared<HttpClient>(clock);
    config.computer = "c-1";
    config.name = "Desk";
    config.version = "1.2.3";
    config.services = services;
    config.tunnel_up = std::make_shared<std::atomic<bool>>(false);
    config.extra_identity = Json{{"machine", nullptr}};
    if (sharing_watch) config.sharing_watch = std::make_shared<WatchedSubscription<bool>>(share->sharing);
    context.clock = &clock;
    context.random = &random;
    context.log = log.sink();
    outcome = io.spawn(hub_loop(config, Connection{hub.base(), std::move(grant), "files.test"}, context));
  }
  // The result within the 30 s guard.
  std::optional<std::expected<void, std::string>> result() {
    if (outcome.wait_for(30s) != std::future_status::ready) return std::nullopt;
    return outcome.get();
  }

  // The streams still open end with the hub's connections.
  ~Loop() {
    hub.end_all();
    std::lock_guard lock(services->mutex);
    services->opened.clear();
  }

  FakeHub& hub;
  ManualClock clock;
  testing_support::PlainRandom random;
  testing_support::KeptLog log;
  std::shared_ptr<testing_support::TakenServices> services = std::make_shared<testing_support::TakenServices>();
  std::shared_ptr<InternetShare> share = std::make_shared<InternetShare>();
  TunnelConfig config;
  LinkContext context;
  testing_support::IoThread io;
  std::future<std::expected<void, std::string>> outcome;
};

bool has_frame(const HubSession& session, HubFrame::Kind kind, const std::string& data) {
  for (const auto& frame : session.frames) {
    if (frame.kind == kind && frame.data == data) return true;
  }
  return false;
}

std::size_t count_sessions(const std::vector<HubSession>& sessions, const std::string& target) {
  std::size_t count = 0;
  for (const auto& session : sessions) count += session.target == target;
  return count;
}

TEST(HubLoop, HelloGrantAndTheHubsCloseEndsWell) {
  FakeHub hub;
  Loop loop(hub);
  ASSERT_TRUE(hub.wait([](const auto& sessions) { return !sessions.empty() && !sessions[0].frames.empty(); }));
  const HubSession session = hub.sessions()[0];
  EXPECT_EQ(session.target, "/v1/devices/c-1/connect");
  EXPECT_EQ(session.authorization, "VornCap g-1");
  ASSERT_EQ(session.frames[0].kind, HubFrame::Kind::text);
  EXPECT_EQ(session.frames[0].data, R"({"t":"hello","name":"Desk","platform":"windows","version":"1.2.3"})");
  ASSERT_TRUE(testing_support::wait_true(*loop.config.tunnel_up));
  {
    std::lock_guard lock(loop.services->mutex);
    ASSERT_EQ(loop.services->answers.size(), 1u);
    EXPECT_EQ(loop.services->answers[0].storage_host, "files.test");
  }
  hub.close(0);
  const auto result = loop.result();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->has_value()) << result->error();
  // No close frame of ours: the hub saw its own close answered by the
  // websocket layer only, and nothing after the hello.
  EXPECT_TRUE(loop.log.copy().empty());
}

TEST(HubLoop, TheConnectionsEndIsSuccessAndABadGrantNeverConnects) {
  {
    FakeHub hub;
    Loop loop(hub);
    ASSERT_TRUE(testing_support::wait_true(*loop.config.tunnel_up));
    hub.drop(0);
    const auto result = loop.result();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->has_value()) << result->error();
  }
  {
    FakeHub hub;
    Loop loop(hub, false, "g\n1");
    const auto result = loop.result();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), "bad grant");
    EXPECT_TRUE(hub.sessions().empty());
    EXPECT_FALSE(loop.config.tunnel_up->load());
  }
}

TEST(HubLoop, AsksBecomeStreamsAndRefusalsAndJunkIsDropped) {
  FakeHub hub;
  Loop loop(hub);
  ASSERT_TRUE(testing_support::wait_true(*loop.config.tunnel_up));
  for (const char* ask : {
           "not json", R"([1,2])", R"({"t":"open","s":1,"port":22})", R"({"t":"open","s":-2,"port":4000})",
           R"({"t":"dial","s":3,"port":443})", R"({"t":"dial","s":4,"port":443,"addr":null})",
           R"({"t":"wave","s":5,"port":4000})", R"({"t":"open","s":7,"port":4000})", R"({"t":"open","s":7,"port":6080})",
           R"({"t":"dial","s":9,"port":443,"addr":"10.1.2.3"})"}) {
    hub.send_text(0, ask);
  }
  ASSERT_TRUE(hub.wait([](const auto& sessions) {
    return count_sessions(sessions, "/v1/devices/c-1/streams/7") == 2 &&
           has_frame(sessions[0], HubFrame::Kind::text,
                     R"({"t":"refused","s":9,"why":"this computer isn't sharing its internet"})");
  }));
  const auto sessions = hub.sessions();
  for (const auto& session : sessions) {
    if (session.target == "/v1/devices/c-1/streams/7") {
      EXPECT_EQ(session.authorization, "VornCap g-1");
    }
  }
  EXPECT_EQ(count_sessions(sessions, "/v1/devices/c-1/streams/1"), 0u);
  EXPECT_EQ(count_sessions(sessions, "/v1/devices/c-1/streams/5"), 0u);
  ASSERT_TRUE(loop.services->wait_opened(2));
  {
    std::lock_guard lock(loop.services->mutex);
    std::vector<std::uint16_t> ports;
    for (const auto& [port, end] : loop.services->opened) ports.push_back(port);
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (std::vector<std::uint16_t>{4000, 6080}));
    ASSERT_EQ(loop.services->dials.size(), 1u);
    EXPECT_EQ(loop.services->dials[0], (std::pair<std::string, std::uint16_t>{"10.1.2.3", 443}));
  }
  hub.close(0);
  ASSERT_TRUE(loop.result().has_value());
}

TEST(HubLoop, ShareNoticesFollowEveryStore) {
  FakeHub hub;
  Loop loop(hub, true);
  ASSERT_TRUE(testing_support::wait_true(*loop.config.tunnel_up));
  loop.share->sharing->store(true);
  ASSERT_TRUE(hub.wait([](const auto& sessions) { return sessions[0].frames.size() >= 2; }));
  loop.share->sharing->store(true);  // the same value again: a notice again
  ASSERT_TRUE(hub.wait([](const auto& sessions) { return sessions[0].frames.size() >= 3; }));
  const auto frames = hub.sessions()[0].frames;
  EXPECT_EQ(frames[0].data, R"({"t":"hello","name":"Desk","platform":"windows","version":"1.2.3","sharesInternet":false})");
  EXPECT_EQ(frames[1].data, R"({"t":"share","on":true})");
  EXPECT_EQ(frames[2].data, R"({"t":"share","on":true})");
  hub.close(0);
  ASSERT_TRUE(loop.result().has_value());
  // The loop's listener is gone with it: a later store reaches nobody.
  loop.share->sharing->store(false);
}

// The loop takes its start instants just after the tunnel flag is raised,
// so the clock is moved in steps until the effect shows (bounded): the
// limits themselves are the table's above.
TEST(HubLoop, PingsOnTheClockAndTheEndsOfSilenceAndSleep) {
  const auto saw_ping = [](const std::vector<HubSession>& sessions) {
    for (const auto& frame : sessions[0].frames) {
      if (frame.kind == HubFrame::Kind::ping) return true;
    }
    return false;
  };
  {
    FakeHub hub;
    Loop loop(hub);
    ASSERT_TRUE(testing_support::wait_true(*loop.config.tunnel_up));
    std::chrono::seconds moved{0};
    while (moved < 120s && !hub.wait(saw_ping, 100ms)) {
      loop.clock.advance(5s);
      moved += 5s;
    }
    ASSERT_TRUE(hub.wait(saw_ping, 100ms));
    EXPECT_GE(moved, 20s);
    hub.close(0);
    ASSERT_TRUE(loop.result().has_value());
  }
  const auto ended = [](Loop& loop) { return loop.outcome.wait_for(100ms) == std::future_status::ready; };
  {
    FakeHub hub;
    hub.accept_silent(true);
    Loop loop(hub);
    ASSERT_TRUE(testing_support::wait_true(*loop.config.tunnel_up));
    std::chrono::seconds moved{0};
    while (moved < 120s && !ended(loop)) {
      loop.clock.advance(5s);
      moved += 5s;
    }
    EXPECT_GT(moved, 45s);
    const auto result = loop.result();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), "nothing from the host for 45s");
  }
  {
    FakeHub hub;
    Loop loop(hub);
    ASSERT_TRUE(testing_support::wait_true(*loop.config.tunnel_up));
    for (int step = 0; step < 24 && !ended(loop); ++step) {
      loop.clock.set_wall(loop.clock.wall_now() + 11s);
      loop.clock.advance(5s);
    }
    const auto result = loop.result();
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), "the device slept");
  }
}

TEST(HubLoop, AStreamOutlivesTheHubConnectionThatStartedIt) {
  FakeHub hub;
  Loop loop(hub);
  ASSERT_TRUE(testing_support::wait_true(*loop.config.tunnel_up));
  hub.send_text(0, R"({"t":"open","s":11,"port":4000})");
  ASSERT_TRUE(loop.services->wait_opened(1));
  hub.drop(0);
  ASSERT_TRUE(loop.result().has_value());
  // The stream is session 1: bytes still cross it both ways.
  hub.send_binary(1, "after");
  PipeEnd* end = nullptr;
  {
    std::lock_guard lock(loop.services->mutex);
    end = loop.services->opened[0].second.get();
  }
  std::array<char, 5> got{};
  auto read = boost::asio::co_spawn(loop.io.io, boost::asio::async_read(*end, boost::asio::buffer(got), boost::asio::use_awaitable),
                                    boost::asio::use_future);
  ASSERT_EQ(read.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(std::string(got.data(), got.size()), "after");
}

}  // namespace
}  // namespace zor::infra::device_core
