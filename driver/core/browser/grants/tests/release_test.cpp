// How grants end: the sweep on a manual clock, the browser tools' session
// end, the release of shared connections, the live-grant lookup.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <set>

#include "common/clock.h"
#include "driver/core/browser/cdp/tests/peer_server.h"
#include "driver/core/browser/grants/release.h"
#include "driver/core/browser/tests/quiet_platform.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;

class FakePlatform final : public testing::QuietBrowserPlatform {
 public:
  struct Cleanup {
    std::int64_t pid;
    std::uint64_t window;
    std::uint8_t product;
    bool operator==(const Cleanup&) const = default;
  };
  std::mutex mutex;
  std::vector<Cleanup> cleanups;
  // Per pid: the refusal message of its clean-up; absent pids succeed.
  std::map<std::int64_t, std::string> refuse;

  std::expected<void, BrowserRefusal> cleanup_existing_profile_setup(std::int64_t pid, std::uint64_t window,
                                                                     std::uint8_t product) override {
    std::lock_guard lock(mutex);
    cleanups.push_back({pid, window, product});
    const auto found = refuse.find(pid);
    if (found == refuse.end()) return {};
    return std::unexpected(BrowserRefusal{found->second, std::nullopt, BrowserRefusalKind::route_unavailable});
  }
};

class FakeProcess final : public OwnedBrowserProcess {
 public:
  FakeProcess(std::int64_t pid, std::vector<std::string>& log) : pid_(pid), log_(log) {}
  std::int64_t process_id() const override { return pid_; }
  std::expected<void, std::string> kill() override {
    log_.push_back("kill " + std::to_string(pid_));
    return {};
  }
  std::expected<void, std::string> wait(std::stop_token) override {
    log_.push_back("wait " + std::to_string(pid_));
    return {};
  }
  void remove_profile(const std::filesystem::path&, const ProfileMarker&, const RemovalStep&) override {
    log_.push_back("remove " + std::to_string(pid_));
  }

 private:
  std::int64_t pid_;
  std::vector<std::string>& log_;
};

constexpr const char* kUrl = "ws://127.0.0.1:9222/devtools/browser/aaa";
constexpr const char* kOtherUrl = "ws://127.0.0.1:9333/devtools/browser/bbb";

class GrantReleaseTest : public ::testing::Test {
 protected:
  GrantReleaseTest() : state_(make_browser_tool_state(platform_, clock_)) {}

  ExistingProfileGrant grant(std::string session, std::optional<std::string> alias, std::int64_t pid,
                             std::string url = kUrl, bool cleanup_owed = false) {
    NewExistingProfileGrant in;
    in.session = std::move(session);
    in.alias = std::move(alias);
    in.approved_pid = pid;
    in.approved_window_id = static_cast<std::uint64_t>(pid) * 10;
    in.identity = ProcessIdentity{pid, 5000, "/usr/lib/chromium/chromium"};
    in.endpoint_url = url;
    in.browser_kind = 1;
    in.cleanup_owed = cleanup_owed;
    in.attachment = GrantAttachment{};
    auto made = create_existing_profile_grant(state_->grants, clock_, std::move(in));
    hold(url, made.connection_generation);
    return made;
  }

  // The grant connection's holders gain `generation`; the entry is made on
  // first use, with `connection` (none: a connection already gone).
  void hold(const std::string& url, std::uint64_t generation, std::shared_ptr<CdpConnection> connection = nullptr) {
    auto held = state_->endpoints.lock(clock_);
    ASSERT_TRUE(held);
    auto& entries = held->entries();
    auto found = entries.find(url);
    if (found == entries.end()) {
      SharedEndpointEntry entry;
      entry.connection = std::move(connection);
      entry.attachment = SharedEndpointEntry::Attachment{{generation}, clock_.now()};
      register_shared_browser_endpoint(state_->grants.claims, *held, url, std::move(entry));
      return;
    }
    found->second.attachment->holders.insert(generation);
    if (connection) found->second.connection = std::move(connection);
  }

  // The URL's holders; none once its registration is dropped.
  std::optional<std::set<std::uint64_t>> holders(const std::string& url) {
    auto held = state_->endpoints.lock(clock_);
    EXPECT_TRUE(held);
    const auto found = held.value().entries().find(url);
    if (found == held->entries().end()) return std::nullopt;
    return found->second.attachment->holders;
  }

  std::vector<std::uint64_t> retired_generations() {
    std::vector<std::uint64_t> out;
    for (const auto& grant : state_->grants.retired_copy()) out.push_back(grant.connection_generation);
    return out;
  }

  void settle() { ASSERT_TRUE(state_->tasks.wait_idle(10s)); }

  ManualClock clock_;
  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
  std::shared_ptr<BrowserToolState> state_;
};

TEST_F(GrantReleaseTest, EachSweepFinishesOnlyGrantsReplacedMoreThanTheHoldAgo) {
  const auto a = grant("s1", std::nullopt, 40);
  spawn_grant_sweep(state_);
  const auto b = grant("s1", std::nullopt, 40);  // replaces a at T
  spawn_grant_sweep(state_);
  clock_.advance(1000s);
  const auto c = grant("s1", std::nullopt, 40);  // replaces b at T + 1000 s
  spawn_grant_sweep(state_);
  using Gens = std::set<std::uint64_t>;
  EXPECT_EQ(holders(kUrl), (Gens{a.connection_generation, b.connection_generation, c.connection_generation}));

  clock_.advance(800s);  // T + 1800 s: the hold is not over
  settle();
  EXPECT_EQ(retired_generations(), (std::vector{a.connection_generation, b.connection_generation}));
  clock_.advance(10ms);  // T + 1800.01 s: the first two sweeps wake
  settle();
  EXPECT_EQ(retired_generations(), (std::vector{b.connection_generation}));
  EXPECT_EQ(holders(kUrl), (Gens{b.connection_generation, c.connection_generation}));
  EXPECT_EQ(state_->tasks.pending(), 1u);

  clock_.advance(999s);
  settle();
  EXPECT_EQ(retired_generations().size(), 1u);
  clock_.advance(1s);  // T + 2800.01 s: b's own sweep
  settle();
  EXPECT_TRUE(retired_generations().empty());
  EXPECT_EQ(holders(kUrl), (Gens{c.connection_generation}));

  // The session's end lets go of the last holder: the connection goes.
  EXPECT_EQ(release_browser_session(state_, "s1"), std::nullopt);
  settle();
  EXPECT_EQ(holders(kUrl), std::nullopt);
  EXPECT_TRUE(state_->grants.claims.claimed_urls().empty());
}

TEST_F(GrantReleaseTest, TheSessionEndReleasesAReplacedGrantAtOnce) {
  const auto a = grant("s1", "w", 40);
  const auto b = grant("s1", "w", 40);
  const auto other = grant("s2", std::nullopt, 41);
  EXPECT_EQ(release_browser_session(state_, "w"), std::nullopt);
  settle();
  EXPECT_TRUE(retired_generations().empty());
  EXPECT_EQ(holders(kUrl), (std::set{other.connection_generation}));
  EXPECT_FALSE(state_->grants.active_copy(b.key()));
  EXPECT_TRUE(state_->grants.active_copy(other.key()));
  (void)a;
}

TEST_F(GrantReleaseTest, SessionEndTable) {
  // The store's entry, a launch it shares with s2 and the approvals naming
  // the launched browser.
  BrowserTargetRecord target;
  target.pid = 900;
  const auto target_id = browser_store_insert_target(*state_->store, "s1", target);
  std::vector<std::string> launch_log;
  const ProcessIdentity browser{900, 7000, "/usr/lib/chromium/chromium"};
  {
    OwnedBrowserLaunch launch;
    launch.identity = browser;
    launch.owners = {"s1", "s2"};
    launch.process = std::make_unique<FakeProcess>(900, launch_log);
    launch.browser_pid = 900;
    launch.remove_profile_on_release = true;
    state_->launches.add(std::move(launch));
    OwnedBrowserLaunch kept;
    kept.owners = {"s3"};
    kept.process = std::make_unique<FakeProcess>(901, launch_log);
    kept.browser_pid = 901;
    state_->launches.add(std::move(kept));
  }
  auto& approvals = *state_->consent_approvals;
  approvals.approve("s1", 900, {browser});
  approvals.approve("s2", 900, {ProcessIdentity{900, 6999, "/usr/lib/chromium/chromium"}});  // an older process
  approvals.approve("s2", 902, {ProcessIdentity{902, 1, std::nullopt}});

  // Its grants: one plain, one by alias owing a clean-up that succeeds, two
  // owing one that is refused; another session's replaced grant on the
  // same (already closed) connection.
  const auto plain = grant("s1", std::nullopt, 40);
  const auto by_alias = grant("x", "s1", 42, kOtherUrl, true);
  const auto refused_a = grant("s1", std::nullopt, 43, kOtherUrl, true);
  const auto refused_b = grant("s1", "w2", 44, kOtherUrl, true);
  const auto replaced = grant("s9", std::nullopt, 50);
  const auto replacing = grant("s9", std::nullopt, 50);
  platform_->refuse = {{43, "refused one"}, {44, "refused two"}};

  EXPECT_EQ(release_browser_session(state_, "s1"), std::optional<std::string>("refused one; refused two"));
  settle();

  EXPECT_FALSE(browser_store_target_lookup(*state_->store, "s1", target_id));
  EXPECT_EQ(launch_log, (std::vector<std::string>{"kill 900", "wait 900", "remove 900"}));
  EXPECT_EQ(state_->launches.size(), 1u);
  EXPECT_FALSE(approvals.has_session("s1"));
  EXPECT_TRUE(approvals.find("s2", 900));  // another process's approval stays
  EXPECT_TRUE(approvals.find("s2", 902));

  using Cleanup = FakePlatform::Cleanup;
  EXPECT_EQ(platform_->cleanups, (std::vector<Cleanup>{{43, 430, 1}, {44, 440, 1}, {42, 420, 1}}));
  EXPECT_TRUE(plain.attachment->ended->load());
  EXPECT_TRUE(by_alias.attachment->ended->load());
  EXPECT_TRUE(refused_a.attachment->ended->load());
  EXPECT_FALSE(replacing.attachment->ended->load());

  // The ended grants let go; the closed connection finishes the replaced
  // grant of s9 at once; the refused ones wait as owing their clean-up.
  EXPECT_EQ(holders(kUrl), (std::set{replacing.connection_generation}));
  EXPECT_EQ(holders(kOtherUrl), std::nullopt);
  const auto retired = state_->grants.retired_copy();
  ASSERT_EQ(retired.size(), 2u);
  EXPECT_EQ(retired[0].connection_generation, refused_a.connection_generation);
  EXPECT_EQ(retired[1].connection_generation, refused_b.connection_generation);
  EXPECT_TRUE(std::holds_alternative<grant_state::Ended>(retired[1].state));
  EXPECT_EQ(state_->grants.active_count(), 1u);
  (void)replaced;

  // Another session of the alias ends: the clean-up is tried again.
  platform_->refuse.erase(44);
  EXPECT_EQ(release_browser_session(state_, "w2"), std::nullopt);
  settle();
  EXPECT_EQ(platform_->cleanups.back(), (Cleanup{44, 440, 1}));
  EXPECT_EQ(retired_generations(), (std::vector{refused_a.connection_generation}));

  // A key nothing matches changes nothing and says nothing.
  EXPECT_EQ(release_browser_session(state_, "nobody"), std::nullopt);
  settle();
  EXPECT_EQ(platform_->cleanups.size(), 4u);
  EXPECT_EQ(state_->launches.size(), 1u);
}

TEST_F(GrantReleaseTest, ALiveConnectionKeepsReplacedGrantsUntilItIsTooOld) {
  testing::PeerServer peer;
  auto loop = start_browser_cdp_loop();
  ASSERT_TRUE(loop);
  auto connected = cdp_connect_websocket(*loop, peer.url(), 10s, system_clock());
  ASSERT_TRUE(connected) << connected.error();
  std::shared_ptr<CdpConnection> connection = std::move(*connected);
  const std::string url = peer.url();

  const auto replaced = grant("s9", std::nullopt, 50, url);
  hold(url, replaced.connection_generation, connection);
  const auto replacing = grant("s9", std::nullopt, 50, url);
  const auto mine = grant("s1", std::nullopt, 40, url);
  const auto later = grant("s8", std::nullopt, 41, url);

  EXPECT_EQ(release_browser_session(state_, "s1"), std::nullopt);
  settle();
  EXPECT_EQ(holders(url), (std::set{replaced.connection_generation, replacing.connection_generation,
                                    later.connection_generation}));
  EXPECT_EQ(retired_generations(), (std::vector{replaced.connection_generation}));

  // Eight hours on, the connection is too old to keep anything alive.
  clock_.advance(28800s);
  EXPECT_EQ(release_browser_session(state_, "s8"), std::nullopt);
  settle();
  EXPECT_TRUE(retired_generations().empty());
  EXPECT_EQ(holders(url), (std::set{replacing.connection_generation}));
  (void)mine;
  connection.reset();
}

TEST_F(GrantReleaseTest, LiveGrantLookupWithdrawsPastTheIdleLimitOrOnAClosedConnection) {
  const auto made = grant("s1", std::nullopt, 40);
  const auto at = made.last_used_at;
  std::vector<std::uint64_t> withdrawn;
  auto note = [&](ExistingProfileGrant grant) { withdrawn.push_back(grant.connection_generation); };

  EXPECT_TRUE(live_existing_profile_grant(*state_, made.key(), at + 1800s, note));
  EXPECT_FALSE(live_existing_profile_grant(*state_, made.key(), at + 1800s + 1ns, note));
  EXPECT_EQ(withdrawn, (std::vector{made.connection_generation}));
  EXPECT_EQ(state_->grants.active_count(), 0u);

  const auto fresh = grant("s1", std::nullopt, 40);
  state_->grant_policy.connection_closed = [](const ExistingProfileGrant&) { return true; };
  EXPECT_FALSE(live_existing_profile_grant(*state_, fresh.key(), fresh.last_used_at, note));
  EXPECT_EQ(withdrawn.size(), 2u);
  EXPECT_FALSE(live_existing_profile_grant(*state_, fresh.key(), fresh.last_used_at, note));
  EXPECT_EQ(withdrawn.size(), 2u);
}

TEST(BrowserStateHookTest, AHookWhoseStateIsGoneDoesNothing) {
  ManualClock clock;
  auto state = make_browser_tool_state(std::make_shared<FakePlatform>(), clock);
  const auto hook = browser_state_cleanup_hook(state);
  EXPECT_TRUE(hook("s1"));
  state.reset();
  EXPECT_TRUE(hook("s1"));
}

}  // namespace
}  // namespace zor::driver::core::browser
