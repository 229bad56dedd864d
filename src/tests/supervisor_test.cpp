// The tunnel supervisor on the test's clock against a service of the test's
// own: its log lines whole and in order through the back-off, the key
// retry, the end on "not paired", and the delay's rules at their limits.
#include "src/device/supervisor.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include "infra/device-agent/server/agent_router.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/tests/fake_desktop_platform.h"
#include "infra/device-core/connect.h"
#include "infra/device-core/tests/fake_hub.h"
#include "infra/device-core/tests/link_test_support.h"
#include "src/tests/agent_fixture.h"

namespace zor::app::device {
namespace {

using namespace std::chrono_literals;
namespace core = infra::device_core;
using core::testing_support::FakeHub;

TEST(SupervisorDelay, DoublingAndTheSessionRules) {
  std::vector<long> waits;
  std::chrono::seconds delay{1};
  for (int i = 0; i < 8; ++i) {
    waits.push_back(delay.count());
    delay = doubled_delay(delay);
  }
  EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));
  EXPECT_EQ(doubled_delay(16s), 30s);  // 32 becomes exactly 30
  struct Case {
    std::chrono::seconds delay;
    bool failed;
    std::chrono::nanoseconds lasted;
    std::chrono::seconds want;
  };
  const Case cases[] = {
      {4s, true, 10s, 4s},  {4s, true, 60s, 4s}, {4s, true, 60s + 1ns, 1s},
      {30s, true, 61s, 1s}, {16s, false, 2s, 1s}, {30s, false, 0s, 1s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(delay_after_session(c.delay, c.failed, c.lasted), c.want)
        << c.delay.count() << " " << c.failed << " " << c.lasted.count();
  }
}

using testing_support::agent_state;

DeviceKey some_key() {
  DeviceKey key;
  key.seed = infra::vault_crypto::SecretBytes(32, 7);
  return key;
}

struct SupervisorRun {
  explicit SupervisorRun(std::string base, std::function<std::expected<DeviceKey, std::string>()> key = [] { return some_key(); }) {
    link->share = std::make_shared<core::InternetShare>();
    SupervisorContext context;
    context.link.clock = &clock;
    context.link.random = &random;
    context.link.log = log.sink();
    context.key = std::move(key);
    context.inputs = [base] { return TunnelInputs{base, "Desk", std::nullopt}; };
    done = ended.get_future();
    boost::asio::co_spawn(io.io, device_tunnel_supervisor("c-1", agent_state(), link, std::move(context)),
                          boost::asio::bind_cancellation_slot(stop.slot(), [this](std::exception_ptr) {
                            finished = true;
                            ended.set_value();
                          }));
  }
  // A supervisor never ends by itself but on "not paired": it is cancelled
  // where it waits, so no wait on the test's clock outlives the test. The
  // signal is emitted on the io thread, and only while the task runs.
  ~SupervisorRun() {
    boost::asio::post(io.io, [this] {
      if (!finished) stop.emit(boost::asio::cancellation_type::all);
    });
    (void)done.wait_for(30s);
  }
  ManualClock clock;
  core::testing_support::PlainRandom random;
  core::testing_support::KeptLog log;
  std::shared_ptr<core::DeviceLinkState> link = std::make_shared<core::DeviceLinkState>();
  core::testing_support::IoThread io;
  boost::asio::cancellation_signal stop;
  bool finished = false;  // on the io thread
  std::promise<void> ended;
  std::future<void> done;
};

TEST(Supervisor, AnUnreachableServiceBacksOffWithoutJitter) {
  std::string base;
  {
    FakeHub gone;
    base = gone.base() + "//";  // trailing slashes: the same address
  }
  SupervisorRun run(base);
  const std::string prefix = std::string("vorn-device: no host yet (") + core::kUnreachable + "); trying again in ";
  std::vector<std::string> want;
  for (const int seconds : {1, 2, 4, 8, 16, 30, 30}) {
    want.push_back(prefix + std::to_string(seconds) + "s");
    ASSERT_TRUE(run.log.wait_count(want.size()));
    run.clock.await_waiters(1);
    run.clock.advance(std::chrono::seconds(seconds));
  }
  ASSERT_TRUE(run.log.wait_count(want.size()));
  auto lines = run.log.copy();
  lines.resize(want.size());
  EXPECT_EQ(lines, want);
  EXPECT_FALSE(run.link->tunnel_up->load());
}

TEST(Supervisor, NotPairedEndsItAndLeavesTheId) {
  FakeHub hub;
  hub.script_connect(403, R"({"error":"this computer isn't paired to an account"})");
  SupervisorRun run(hub.base());
  ASSERT_EQ(run.done.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(core::take_unpaired(*run.link), "c-1");
  EXPECT_FALSE(run.link->tunnel_up->load());
  EXPECT_TRUE(run.log.copy().empty());
  EXPECT_EQ(hub.connect_requests(), 1u);
}

TEST(Supervisor, TheKeyIsRetriedEveryThirtySecondsBeforeAnyConnect) {
  FakeHub hub;
  hub.script_connect(403, R"({"error":"isn't paired"})");
  std::atomic<int> calls{0};
  SupervisorRun run(hub.base(), [&]() -> std::expected<DeviceKey, std::string> {
    if (++calls <= 2) return std::unexpected(std::string("keychain: locked"));
    return some_key();
  });
  for (std::size_t line = 1; line <= 2; ++line) {
    ASSERT_TRUE(run.log.wait_count(line));
    EXPECT_EQ(hub.connect_requests(), 0u);
    run.clock.await_waiters(1);
    run.clock.advance(29s);
    EXPECT_EQ(run.log.copy().size(), line);
    run.clock.advance(1s);
  }
  ASSERT_EQ(run.done.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(run.log.copy(), (std::vector<std::string>{"vorn: no key yet (keychain: locked); trying again in 30s",
                                                      "vorn: no key yet (keychain: locked); trying again in 30s"}));
  EXPECT_EQ(hub.connect_requests(), 1u);
}

TEST(Supervisor, ASessionThatFailsEarlyKeepsTheDelay) {
  // Two failures (the delay is 4 s), a session the silent hub ends after
  // 46 s, then failures again: the next wait is 4 s and the one after 8 s.
  FakeHub hub;
  hub.accept_silent(true);
  hub.script_connect(500, R"({"error":"down"})");
  hub.script_connect(500, R"({"error":"down"})");
  hub.script_connect(200, "{\"hostUrl\":\"" + hub.base() + "\",\"grant\":\"g\"}");
  SupervisorRun run(hub.base());
  ASSERT_TRUE(run.log.wait_count(1));
  run.clock.await_waiters(1);
  run.clock.advance(1s);
  ASSERT_TRUE(run.log.wait_count(2));
  run.clock.await_waiters(1);
  run.clock.advance(2s);
  ASSERT_TRUE(core::testing_support::wait_true(*run.link->tunnel_up));
  // The loop takes its start instants just after raising the flag: the
  // clock moves in steps until the silence ends the session.
  for (int step = 0; step < 24 && run.log.copy().size() < 3; ++step) {
    run.clock.advance(5s);
    std::unique_lock lock(run.log.mutex);
    run.log.changed.wait_for(lock, 100ms, [&] { return run.log.lines.size() >= 3; });
  }
  ASSERT_TRUE(run.log.wait_count(3));
  // The ended session's own waits (its refresher's) may still be leaving
  // the clock: move it a second at a time until the next attempt is made.
  // The delay it waited is in the line that attempt writes.
  for (int step = 0; step < 60 && run.log.copy().size() < 4; ++step) {
    run.clock.await_waiters(1);
    run.clock.advance(1s);
    std::unique_lock lock(run.log.mutex);
    run.log.changed.wait_for(lock, 100ms, [&] { return run.log.lines.size() >= 4; });
  }
  ASSERT_TRUE(run.log.wait_count(4));
  const auto lines = run.log.copy();
  EXPECT_EQ(lines[0], "vorn-device: no host yet (down); trying again in 1s");
  EXPECT_EQ(lines[1], "vorn-device: no host yet (down); trying again in 2s");
  EXPECT_EQ(lines[2], "vorn-device: the tunnel dropped: nothing from the host for 45s");
  EXPECT_EQ(lines[3], "vorn-device: no host yet (no answer scripted); trying again in 8s");
  EXPECT_FALSE(run.link->tunnel_up->load());
}

TEST(SpawnDeviceTunnel, NothingWithoutAnAgentAndOneSupervisorPerId) {
  core::testing_support::IoThread io;
  auto app = make_app("1.0", io.io.get_executor());
  spawn_device_tunnel(*app, "c-1");
  {
    std::lock_guard lock(app->tunnels_mutex);
    EXPECT_TRUE(app->tunnels.empty());
  }
  app->device_agent = agent_state();
  FakeHub hub;
  hub.script_connect(403, R"({"error":"isn't paired"})");
  SupervisorContext context;
  context.key = [] { return some_key(); };
  context.inputs = [&] { return TunnelInputs{hub.base(), "Desk", std::nullopt}; };
  core::testing_support::PlainRandom random;
  context.link.random = &random;
  spawn_device_tunnel(*app, "c-1", context);
  spawn_device_tunnel(*app, "c-1", context);
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!core::take_unpaired(*app->link) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  // One supervisor, one request; it has ended and left the running set.
  EXPECT_EQ(hub.connect_requests(), 1u);
  const auto cleared = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < cleared) {
    std::lock_guard lock(app->tunnels_mutex);
    if (app->tunnels.empty()) break;
  }
  std::lock_guard lock(app->tunnels_mutex);
  EXPECT_TRUE(app->tunnels.empty());
}

}  // namespace
}  // namespace zor::app::device
