// Connections for bindings: driver-owned endpoints and the bounded
// reconnect of an existing-profile attachment, on a manual clock with a fake
// platform and hand-driven peers standing in for the browser's endpoint
// (each peer takes one websocket; the connector opens a fresh one per
// socket, holding it until the person has allowed the attempt when the test
// says so).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/tests/store_fixture.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using testing::FakeBrowserPlatform;

constexpr std::int64_t kPersonPid = 5100;
const ProcessIdentity kPersonIdentity{kPersonPid, 321, "/usr/lib/chromium/chromium"};
constexpr const char* kPersonUrl = "ws://127.0.0.1:9611/devtools/browser/person";

// Waits (10 s of real time at most) until `ready` holds.
template <class Ready>
void await_real(Ready ready, const char* what) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) {
      std::fprintf(stderr, "gave up waiting for %s\n", what);
      std::abort();
    }
    std::this_thread::yield();
  }
}

// The state's clock: the test's manual clock, except for the one wait the
// test arms: made from the arming thread, it first lets what it waits for
// become ready (10 s of real time at most) and only then waits on the manual
// clock, so that the reconnect's race finds the socket and the prompt's
// delay both ready when it looks.
class BothReadyClock final : public Clock {
 public:
  explicit BothReadyClock(ManualClock& inner) : inner_(inner) {}
  Steady now() const override { return inner_.now(); }
  System wall_now() const override { return inner_.wall_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { inner_.sleep_for(duration); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed, Steady until,
                  std::stop_token stop, const std::function<bool()>& ready) const override {
    bool held_back = false;
    {
      std::lock_guard arm(mutex_);
      if (armed_ && *armed_ == std::this_thread::get_id()) {
        armed_.reset();
        entered_ = true;
        held_back = true;
        entered_changed_.notify_all();
      }
    }
    if (held_back && !changed.wait_for(lock, stop, 10s, ready)) {
      std::fprintf(stderr, "the armed wait's condition never became ready\n");
      std::abort();
    }
    return inner_.wait_until(lock, changed, until, stop, ready);
  }

  // The next wait of the calling thread is held back.
  void arm() {
    std::lock_guard arm(mutex_);
    armed_ = std::this_thread::get_id();
    entered_ = false;
  }
  // Blocks (10 s of real time at most) until the armed wait began.
  void await_entered() const {
    std::unique_lock arm(mutex_);
    if (!entered_changed_.wait_for(arm, 10s, [&] { return entered_; })) {
      std::fprintf(stderr, "the armed wait never began\n");
      std::abort();
    }
  }

 private:
  ManualClock& inner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable entered_changed_;
  mutable std::optional<std::thread::id> armed_;
  mutable bool entered_ = false;
};

class ReconnectTest : public ::testing::Test {
 protected:
  ReconnectTest() : state_(make_browser_tool_state(platform_, race_clock_)), engine_(state_, connector()) {
    engine_.socket_first = [] { return true; };
    platform_->identities[kPersonPid] = kPersonIdentity;
    platform_->validated = EndpointOwnershipProof{};
    platform_->validated->owner_pid = kPersonPid;
    platform_->validated->websocket_url = kPersonUrl;
    platform_->on_prompt = [this](std::uint8_t) { allow(); };
  }

  // Sockets open at once unless `hold_` is set; then the n-th held one
  // waits until the person allowed n attempts. `fail_` makes them fail after
  // that.
  CdpConnector connector() {
    return [this](std::string_view, std::chrono::nanoseconds limit,
                  std::stop_token stop) -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
      if (both_ready_) {
        // The socket opens just as the prompt's delay is over.
        race_clock_.await_entered();
        clock_.advance(kReconnectPromptDelay);
      }
      std::unique_lock lock(mutex_);
      ++opened_;
      if (hold_) {
        const int mine = ++held_;
        if (!changed_.wait_for(lock, stop, 10s, [&] { return allowed_ >= mine; })) {
          return std::unexpected("the socket attempt was abandoned");
        }
      }
      if (fail_) return std::unexpected("connection refused");
      peers_.emplace_back();
      const std::string url = peers_.back().url();
      lock.unlock();
      return cdp_connect_websocket(testing::test_loop(), url, limit, clock_, stop);
    };
  }
  // The person allows one more held socket attempt.
  void allow() {
    std::lock_guard lock(mutex_);
    ++allowed_;
    changed_.notify_all();
  }

  ExistingProfileGrant grant(const std::string& session) {
    NewExistingProfileGrant in;
    in.session = session;
    in.approved_pid = kPersonPid;
    in.approved_window_id = 77;
    in.identity = kPersonIdentity;
    in.endpoint_url = kPersonUrl;
    in.browser_kind = 3;
    return create_existing_profile_grant(state_->grants, clock_, std::move(in));
  }
  static GrantKey key(const std::string& session) {
    return existing_profile_grant_key(session, std::nullopt, kPersonPid);
  }
  static GrantCheckEnvironment environment() {
    return GrantCheckEnvironment{authz::PermissionMode::standard, current_managed_policy_file(), current_policy_file()};
  }
  // The grant's socket, registered for `generations`.
  std::shared_ptr<CdpConnection> socket_for(std::set<std::uint64_t> generations) {
    auto opened = obtain_grant_socket(state_->endpoints, state_->grants.claims, clock_, connector(), {}, kPersonUrl, 0,
                                      *generations.begin());
    EXPECT_TRUE(opened.has_value());
    auto held = state_->endpoints.lock(clock_);
    held.value().entries().at(kPersonUrl).attachment->holders = std::move(generations);
    return opened.value();
  }
  static void kill(const std::shared_ptr<CdpConnection>& connection) {
    connection->close_socket();
    await_real([&] { return connection->shared->closed.load(); }, "the socket to close");
  }
  std::expected<ReconnectedGrant, BrowserRefusal> reconnect(const std::string& session) {
    return reconnect_existing_profile(engine_, session, std::nullopt, kPersonPid, environment());
  }
  // Runs `call` on a thread and moves the clock past each attempt's prompt
  // delay `prompts` times.
  template <class Call>
  void run_with_prompts(Call call, int prompts) {
    std::thread running(call);
    for (int i = 0; i < prompts; ++i) {
      clock_.await_waiters(1);
      clock_.advance(500ms);
      await_real(
          [&] {
            std::lock_guard lock(platform_->mutex);
            return platform_->prompted_attempts.size() > static_cast<std::size_t>(i);
          },
          "the prompt");
    }
    running.join();
  }
  std::vector<std::uint8_t> prompted() {
    std::lock_guard lock(platform_->mutex);
    return platform_->prompted_attempts;
  }

  ManualClock clock_;
  BothReadyClock race_clock_{clock_};
  std::shared_ptr<FakeBrowserPlatform> platform_ = std::make_shared<FakeBrowserPlatform>();
  std::shared_ptr<BrowserToolState> state_;
  BrowserEngine engine_;
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::list<testing::PeerServer> peers_;
  int opened_ = 0;
  int held_ = 0;
  int allowed_ = 0;
  bool hold_ = false;
  bool fail_ = false;
  std::atomic<bool> both_ready_ = false;
};

TEST_F(ReconnectTest, ALiveSocketIsUsedWithoutTheGate) {
  const ExistingProfileGrant made = grant("s");
  auto socket = socket_for({made.connection_generation});
  auto reconnected = reconnect("s");
  ASSERT_TRUE(reconnected.has_value()) << reconnected.error().message;
  EXPECT_EQ(reconnected->connection, socket);
  EXPECT_EQ(reconnected->snapshot.reconnect_budget, 3);
  EXPECT_EQ(engine_.reconnect_gates.size(), 0u);

  auto none = reconnect("other");
  EXPECT_EQ(none.error(), new_browser_error(BrowserRefusalKind::consent_required,
                                            "no live existing-profile grant remains for this browser session"));
}

TEST_F(ReconnectTest, AKilledSocketIsReopenedAfterThePersonAllowsIt) {
  const ExistingProfileGrant made = grant("s");
  kill(socket_for({made.connection_generation}));
  // A binding and a store entry of the old generation.
  BrowserTargetRecord binding = testing::target_record(kPersonPid, made.connection_generation, {"tab-a"});
  binding.endpoint_url = kPersonUrl;
  const std::string target_id = browser_store_insert_target(*state_->store, "s", binding);
  hold_ = true;
  std::expected<std::shared_ptr<CdpConnection>, BrowserRefusal> connected;
  run_with_prompts([&] { connected = connect_for_binding(engine_, "s", binding, environment()); }, 1);
  ASSERT_FALSE(connected.has_value());
  EXPECT_EQ(connected.error(),
            new_browser_error(BrowserRefusalKind::binding_stale,
                              "the browser reconnected and invalidated this target; re-run get_browser_state"));
  EXPECT_EQ(prompted(), (std::vector<std::uint8_t>{1}));
  const auto now = state_->grants.active_copy(key("s"));
  ASSERT_TRUE(now.has_value());
  EXPECT_NE(now->connection_generation, made.connection_generation);
  EXPECT_EQ(now->reconnect_budget, 2);
  EXPECT_FALSE(browser_store_target_lookup(*state_->store, "s", target_id).has_value());
  // The new socket serves the new generation, and a binding of it connects.
  auto fresh = check_grant_socket(state_->endpoints, clock_, kPersonUrl, now->connection_generation);
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_TRUE((*fresh)->existing_profile.load());
  binding.generation = now->connection_generation;
  auto rebound = connect_for_binding(engine_, "s", binding, environment());
  ASSERT_TRUE(rebound.has_value());
  EXPECT_EQ(*rebound, *fresh);
}

TEST_F(ReconnectTest, ASocketWithinHalfASecondNeverAsksThePerson) {
  const ExistingProfileGrant made = grant("s");
  kill(socket_for({made.connection_generation}));
  auto reconnected = reconnect("s");
  ASSERT_TRUE(reconnected.has_value()) << reconnected.error().message;
  EXPECT_TRUE(prompted().empty());
  EXPECT_EQ(reconnected->snapshot.reconnect_budget, 2);
}

// The socket opens at the very instant the prompt's delay ends: the
// injected coin alone decides whether the person is asked.
TEST_F(ReconnectTest, WhenTheSocketAndTheDelayAreReadyTogetherTheCoinDecides) {
  struct Row {
    bool socket_first;
    std::vector<std::uint8_t> prompted;
  } rows[] = {{true, {}}, {false, {1}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.socket_first);
    const std::string session = row.socket_first ? "socket" : "timer";
    const ExistingProfileGrant made = grant(session);
    kill(socket_for({made.connection_generation}));
    {
      std::lock_guard lock(platform_->mutex);
      platform_->prompted_attempts.clear();
    }
    int tosses = 0;
    engine_.socket_first = [&] {
      ++tosses;
      return row.socket_first;
    };
    both_ready_ = true;
    race_clock_.arm();
    const Clock::Steady started = clock_.now();
    auto reconnected = reconnect(session);
    both_ready_ = false;
    ASSERT_TRUE(reconnected.has_value()) << reconnected.error().message;
    EXPECT_EQ(clock_.now() - started, kReconnectPromptDelay);
    EXPECT_EQ(tosses, 1);
    EXPECT_EQ(prompted(), row.prompted);
    EXPECT_GT(reconnected->snapshot.connection_generation, made.connection_generation);
    EXPECT_EQ(reconnected->snapshot.reconnect_budget, 2);
  }
}

TEST_F(ReconnectTest, ThreeFailedAttemptsExhaustTheGrant) {
  const ExistingProfileGrant made = grant("s");
  kill(socket_for({made.connection_generation}));
  hold_ = true;
  fail_ = true;
  std::expected<ReconnectedGrant, BrowserRefusal> result;
  run_with_prompts([&] { result = reconnect("s"); }, 3);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(prompted(), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(result.error().kind, BrowserRefusalKind::reconnect_exhausted);
  EXPECT_EQ(result.error().message,
            "the bounded existing-profile reconnect attempts did not establish a proven browser socket");
  EXPECT_EQ(result.error().message.size(), 89u);
  EXPECT_EQ(compact(*result.error().detail),
            R"({"attempt_limit":3,"last_error":"connection_failed","retryable":false})");
  EXPECT_EQ(state_->grants.active_count(), 0u);
}

TEST_F(ReconnectTest, ASpentBudgetMakesNoAttempt) {
  const ExistingProfileGrant made = grant("s");
  kill(socket_for({made.connection_generation}));
  {
    std::lock_guard lock(state_->grants.mutex);
    state_->grants.active.at(key("s")).reconnect_budget = 0;
  }
  auto result = reconnect("s");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(compact(*result.error().detail), R"({"attempt_limit":3,"last_error":null,"retryable":false})");
  EXPECT_EQ(opened_, 1);  // only the socket the test made
  EXPECT_TRUE(prompted().empty());
  EXPECT_EQ(state_->grants.active_count(), 0u);
}

TEST_F(ReconnectTest, TheSecondCallerWaitsAtTheGateAndTakesTheFirstSocket) {
  const ExistingProfileGrant made = grant("s");
  kill(socket_for({made.connection_generation}));
  hold_ = true;
  std::expected<ReconnectedGrant, BrowserRefusal> first;
  std::expected<ReconnectedGrant, BrowserRefusal> second;
  std::thread one([&] { first = reconnect("s"); });
  clock_.await_waiters(1);  // the first waits for its prompt
  const auto gate = engine_.reconnect_gates.find_or_insert(browser_gate_key(
      consent::ProcessIdentity{kPersonIdentity.start_time, kPersonIdentity.executable, kPersonPid}, kPersonUrl));
  std::thread two([&] { second = reconnect("s"); });
  await_real([&] { return gate->waiting() == 1; }, "the second caller at the gate");
  clock_.advance(500ms);
  one.join();
  two.join();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(first->connection, second->connection);
  EXPECT_EQ(prompted(), (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(state_->grants.active_copy(key("s"))->reconnect_budget, 2);
}

TEST_F(ReconnectTest, AGrantEndedDuringTheAttemptReleasesTheNewSocket) {
  const ExistingProfileGrant made = grant("s");
  kill(socket_for({made.connection_generation}));
  hold_ = true;
  platform_->on_prompt = [this](std::uint8_t) {
    end_existing_profile_grant(*state_, key("s"));
    allow();
  };
  std::expected<ReconnectedGrant, BrowserRefusal> result;
  run_with_prompts([&] { result = reconnect("s"); }, 1);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), new_browser_error(BrowserRefusalKind::consent_required,
                                              "the existing-profile grant ended while reconnecting"));
  auto held = state_->endpoints.lock(clock_);
  EXPECT_FALSE(held->entries().contains(kPersonUrl));
}

TEST_F(ReconnectTest, DeclinedOrMissingPromptsEndTheAttempt) {
  struct Row {
    FakeBrowserPlatform::Prompt prompt;
    BrowserRefusalKind kind;
    bool grant_ends;
  } rows[] = {
      {FakeBrowserPlatform::Prompt::decline, BrowserRefusalKind::consent_revoked, true},
      {FakeBrowserPlatform::Prompt::none_appeared, BrowserRefusalKind::consent_required, false},
  };
  for (const Row& row : rows) {
    const std::string session = "s" + std::to_string(static_cast<int>(row.prompt));
    const ExistingProfileGrant made = grant(session);
    hold_ = false;
    kill(socket_for({made.connection_generation}));
    hold_ = true;
    platform_->prompt = row.prompt;
    platform_->on_prompt = {};
    const int closed_before = platform_->closed_prompts;
    std::expected<ReconnectedGrant, BrowserRefusal> result;
    run_with_prompts([&] { result = reconnect(session); }, 1);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, row.kind);
    EXPECT_EQ(platform_->closed_prompts, closed_before + 1);
    EXPECT_EQ(state_->grants.active_copy(key(session)).has_value(), !row.grant_ends);
  }
}

TEST_F(ReconnectTest, TwoSessionsOnOneEndpointReconnectEachWithItsOwnBudget) {
  const ExistingProfileGrant a = grant("a");
  const ExistingProfileGrant b = grant("b");
  kill(socket_for({a.connection_generation, b.connection_generation}));
  auto first = reconnect("a");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // b's generation is not on the new socket: b reconnects on its own.
  EXPECT_FALSE(check_grant_socket(state_->endpoints, clock_, kPersonUrl, b.connection_generation).has_value());
  auto second = reconnect("b");
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(first->connection, second->connection);
  EXPECT_EQ(opened_, 2);  // the test's socket and a's new one
  EXPECT_NE(first->snapshot.connection_generation, second->snapshot.connection_generation);
  EXPECT_EQ(state_->grants.active_copy(key("a"))->reconnect_budget, 2);
  EXPECT_EQ(state_->grants.active_copy(key("b"))->reconnect_budget, 2);
  EXPECT_TRUE(check_grant_socket(state_->endpoints, clock_, kPersonUrl, first->snapshot.connection_generation));
  EXPECT_TRUE(check_grant_socket(state_->endpoints, clock_, kPersonUrl, second->snapshot.connection_generation));
}

TEST_F(ReconnectTest, TheApprovedBrowserIsProvenBeforeEachAttempt) {
  struct Row {
    const char* name;
    std::function<void(FakeBrowserPlatform&)> change;
    BrowserRefusal refusal;
    bool grant_kept;
  };
  Row rows[] = {
      {"not a browser any more", [](FakeBrowserPlatform& p) { p.process_class.recognized_browser = false; },
       new_browser_error(BrowserRefusalKind::consent_required,
                         "the approved process is no longer a supported Chromium browser"),
       false},
      {"restarted", [](FakeBrowserPlatform& p) { p.identities[kPersonPid].start_time = 322; },
       new_browser_error(BrowserRefusalKind::consent_required,
                         "the browser process changed; existing-profile attachment needs fresh approval"),
       false},
      {"endpoint changed", [](FakeBrowserPlatform& p) { p.validated->websocket_url = "ws://127.0.0.1:9611/x"; },
       new_browser_error(BrowserRefusalKind::endpoint_owner_mismatch,
                         "the browser DevTools endpoint changed during reconnect"),
       false},
  };
  for (Row& row : rows) {
    const ExistingProfileGrant made = grant("s");
    kill(socket_for({made.connection_generation}));
    row.change(*platform_);
    auto result = reconnect("s");
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), row.refusal) << row.name;
    EXPECT_EQ(state_->grants.active_copy(key("s")).has_value(), row.grant_kept) << row.name;
    platform_->process_class.recognized_browser = true;
    platform_->identities[kPersonPid] = kPersonIdentity;
    platform_->validated->websocket_url = kPersonUrl;
  }
  // An endpoint that disappeared detaches the grant, keeping the approval.
  const ExistingProfileGrant made = grant("s");
  kill(socket_for({made.connection_generation}));
  platform_->validated.reset();
  auto gone = reconnect("s");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, BrowserRefusalKind::requires_setup);
  EXPECT_TRUE(
      gone.error().message.starts_with("the approved browser endpoint disappeared during reconnect; the "
                                       "approval is kept but nothing is attached"));
  auto again = reconnect("s");
  EXPECT_EQ(again.error(), gone.error());
}

TEST_F(ReconnectTest, OwnedEndpointsReopenDeadSocketsAndKeepOffGrantPorts) {
  testing::PeerServer placeholder;
  const std::string owned = "ws://127.0.0.1:9700/devtools/browser/owned";
  auto first = connect_owned_endpoint(engine_, owned);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  auto shared = connect_owned_endpoint(engine_, owned);
  EXPECT_EQ(*shared, *first);
  kill(*first);
  auto reopened = connect_owned_endpoint(engine_, owned);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_NE(*reopened, *first);
  EXPECT_FALSE((*reopened)->existing_profile.load());

  // A binding of generation 0 goes to the owned endpoint, never to a grant.
  BrowserTargetRecord binding = testing::target_record(kPersonPid, 0, {"tab-a"});
  binding.endpoint_url = owned;
  EXPECT_EQ(connect_for_binding(engine_, "s", binding, environment()), *reopened);

  // A port a grant socket holds is refused in both attempts.
  const ExistingProfileGrant made = grant("g");
  socket_for({made.connection_generation});
  auto refused = connect_owned_endpoint(engine_, "ws://127.0.0.1:9611/devtools/browser/another");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), new_browser_error(BrowserRefusalKind::route_unavailable,
                                               "cannot connect to owned DevTools endpoint: this DevTools endpoint is "
                                               "owned by a first-class existing-profile attachment"));
  // A URL without a readable port skips that check.
  fail_ = true;
  auto portless = connect_owned_endpoint(engine_, "ws://127.0.0.1/devtools/browser/x");
  EXPECT_EQ(portless.error().message, "cannot connect to owned DevTools endpoint: connection refused");
}

TEST_F(ReconnectTest, AStoppedWaiterLeavesWhileAnotherHoldsTheTableAcrossAHangingConnect) {
  // A listener that never answers the websocket handshake.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/devtools/browser/silent";
  CdpConnector real = [this](std::string_view to, std::chrono::nanoseconds limit, std::stop_token stop) {
    return cdp_connect_websocket(testing::test_loop(), to, limit, clock_, stop);
  };
  std::expected<std::shared_ptr<CdpConnection>, std::string> holder;
  std::expected<std::shared_ptr<CdpConnection>, std::string> waiter;
  std::thread holding([&] { holder = open_shared_endpoint_socket(state_->endpoints, clock_, real, url); });
  clock_.await_waiters(1);  // the connect waits for its handshake
  std::stop_source stop;
  std::thread waiting([&] {
    waiter = open_shared_endpoint_socket(state_->endpoints, clock_, real, url, CdpCallWait{stop.get_token()});
  });
  clock_.await_waiters(2);
  stop.request_stop();
  waiting.join();
  clock_.advance(10s);
  holding.join();
  ::close(listener);
  ASSERT_FALSE(waiter.has_value());
  EXPECT_EQ(waiter.error(), "the wait for the shared browser socket was stopped");
  ASSERT_FALSE(holder.has_value());
  EXPECT_EQ(holder.error(), "CDP connect to " + url + " timed out");
  // Nothing was registered.
  auto held = state_->endpoints.lock(clock_);
  EXPECT_TRUE(held->entries().empty());
}

}  // namespace
}  // namespace zor::driver::core::browser
