// Existing-profile grants as the engine checks and ends them, their
// grant-owned sockets, and the ownership proofs, on a manual clock with a
// fake platform.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <tuple>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/clock.h"
#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/ownership.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/grants/existing_profile.h"
#include "driver/core/browser/grants/sockets.h"
#include "driver/core/browser/prepare/consent_flow.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using testing::FakeBrowserPlatform;

constexpr std::int64_t kPid = 4100;
const ProcessIdentity kIdentity{kPid, 777, "/usr/lib/chromium/chromium"};

class GrantsTest : public ::testing::Test {
 protected:
  GrantsTest() : state_(make_browser_tool_state(platform_, clock_)) { platform_->identities[kPid] = kIdentity; }

  ExistingProfileGrant grant(const std::string& session, bool cleanup_owed = false, std::uint8_t kind = 3,
                             ProcessIdentity identity = kIdentity, std::string url = kUrl) {
    NewExistingProfileGrant in;
    in.session = session;
    in.approved_pid = identity.pid;
    in.approved_window_id = 55;
    in.identity = std::move(identity);
    in.endpoint_url = std::move(url);
    in.browser_kind = kind;
    in.cleanup_owed = cleanup_owed;
    in.attachment = GrantAttachment{};
    return create_existing_profile_grant(state_->grants, clock_, std::move(in));
  }
  static GrantKey key(const std::string& session, std::int64_t pid = kPid) {
    return existing_profile_grant_key(session, std::nullopt, pid);
  }
  GrantCheckEnvironment environment() const {
    return GrantCheckEnvironment{authz::PermissionMode::standard, current_managed_policy_file(), current_policy_file()};
  }
  auto check(const std::string& session) { return check_existing_profile_grant(*state_, key(session), environment()); }
  static void expect_expired(const std::expected<std::optional<ExistingProfileGrant>, BrowserRefusal>& checked) {
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), new_browser_error(BrowserRefusalKind::consent_required,
                                                 "the existing-profile grant expired; approve this attachment again"));
  }
  // A grant-owned socket under `url` for `generations`, opened at now.
  void register_socket(std::string url, std::set<std::uint64_t> generations) {
    auto connected = cdp_connect_websocket(testing::test_loop(), peer_.url(), 10s, clock_);
    ASSERT_TRUE(connected.has_value()) << connected.error();
    auto held = state_->endpoints.lock(clock_);
    ASSERT_TRUE(held.has_value());
    SharedEndpointEntry entry;
    entry.connection = *connected;
    entry.attachment = SharedEndpointEntry::Attachment{std::move(generations), clock_.now()};
    register_shared_browser_endpoint(state_->grants.claims, *held, url, std::move(entry));
  }

  static constexpr const char* kUrl = "ws://127.0.0.1:9555/devtools/browser/g";
  ManualClock clock_;
  std::shared_ptr<FakeBrowserPlatform> platform_ = std::make_shared<FakeBrowserPlatform>();
  std::shared_ptr<BrowserToolState> state_;
  testing::PeerServer peer_;
};

TEST_F(GrantsTest, IdleAndAbsoluteAgesAreInclusiveLimits) {
  const ExistingProfileGrant made = grant("s");
  clock_.advance(1800s);
  auto live = check("s");
  ASSERT_TRUE(live.has_value() && live->has_value());
  EXPECT_EQ((*live)->last_used_at, clock_.now());  // touched
  EXPECT_EQ((*live)->connection_generation, made.connection_generation);
  clock_.advance(1800s + 1ns);
  expect_expired(check("s"));
  EXPECT_EQ(state_->grants.active_count(), 0u);
  // Removed: the next check finds none and changes nothing.
  auto none = check("s");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // Used every minute: live until exactly 28800 s, then expired.
  grant("t");
  for (int minute = 0; minute < 480; ++minute) {
    clock_.advance(60s);
    auto used = check("t");
    ASSERT_TRUE(used.has_value() && used->has_value()) << minute;
  }
  clock_.advance(1ns);
  expect_expired(check("t"));
}

TEST_F(GrantsTest, ADifferentModeOrPolicyFileEndsTheGrantAtTheFirstCheck) {
  const ExistingProfileGrant made = grant("s");
  GrantCheckEnvironment bounded = environment();
  bounded.permission_mode = authz::PermissionMode::bounded;
  expect_expired(check_existing_profile_grant(*state_, key("s"), bounded));
  // Its end signal is raised.
  EXPECT_TRUE(made.attachment->ended->load());

  grant("p");
  GrantCheckEnvironment other_file = environment();
  other_file.policy_file = "/etc/zor/other-policy.yaml";
  expect_expired(check_existing_profile_grant(*state_, key("p"), other_file));

  grant("m");
  GrantCheckEnvironment unreadable = environment();
  unreadable.permission_mode = std::nullopt;
  expect_expired(check_existing_profile_grant(*state_, key("m"), unreadable));

  // An ended attachment expires its grant.
  const ExistingProfileGrant signalled = grant("e");
  signalled.attachment->ended->store(true);
  expect_expired(check("e"));
}

TEST_F(GrantsTest, EndingHandsTheCleanupToAGrantOfTheSameBrowser) {
  grant("a", /*cleanup_owed=*/true);
  grant("b");
  grant("c", false, /*kind=*/1);  // another product: never takes the duty
  end_existing_profile_grant(*state_, key("a"));
  EXPECT_EQ(platform_->cleanups.load(), 0);
  EXPECT_TRUE(state_->grants.active_copy(key("b"))->cleanup_owed);
  EXPECT_FALSE(state_->grants.active_copy(key("c"))->cleanup_owed);
  end_existing_profile_grant(*state_, key("c"));
  EXPECT_EQ(platform_->cleanups.load(), 0);
  end_existing_profile_grant(*state_, key("b"));
  EXPECT_EQ(platform_->cleanups.load(), 1);
  // Ending a key without a grant does nothing.
  end_existing_profile_grant(*state_, key("b"));
  EXPECT_EQ(platform_->cleanups.load(), 1);

  // A failed clean-up leaves the grant on the retired list for the sweep.
  platform_->cleanup_refusals[kPid] = "could not turn remote debugging off";
  grant("d", true);
  end_existing_profile_grant(*state_, key("d"));
  EXPECT_EQ(platform_->cleanups.load(), 2);
  auto retired = state_->grants.retired_copy();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<grant_state::Ended>(retired[0].state));
}

TEST_F(GrantsTest, TwoSessionsEndingAtOnceCleanUpTheBrowserOnce) {
  for (int round = 0; round < 20; ++round) {
    const std::string a = "a" + std::to_string(round);
    const std::string b = "b" + std::to_string(round);
    grant(a, true);
    grant(b);
    std::thread first([&] { end_existing_profile_grant(*state_, key(a)); });
    std::thread second([&] { end_existing_profile_grant(*state_, key(b)); });
    first.join();
    second.join();
    ASSERT_EQ(platform_->cleanups.load(), round + 1);
  }
}

TEST_F(GrantsTest, ALostEndpointKeepsTheApprovalAndPointsAtPrepare) {
  ExistingProfileGrant made = grant("s");
  register_socket(kUrl, {made.connection_generation});
  BrowserRefusal with_object{"the approved existing-profile DevTools endpoint is no longer available", Json{{"k", 1}},
                             BrowserRefusalKind::requires_setup};
  BrowserRefusal shaped = grant_without_attachment_refusal(*state_, key("s"), made, with_object);
  EXPECT_EQ(shaped.kind, BrowserRefusalKind::requires_setup);
  EXPECT_EQ(shaped.message,
            "the approved existing-profile DevTools endpoint is no longer available; the approval is kept but "
            "nothing is attached, so call browser_prepare in detail.next_call to attach this browser again");
  EXPECT_EQ(compact(*shaped.detail),
            R"({"k":1,"attachment":"needs_setup","next_call":{"tool":"browser_prepare","arguments":{"pid":4100,)"
            R"("window_id":55,"session":"s","strategy":{"kind":"existing_profile"}}}})");
  // The grant is detached holding the refusal; its socket hold is gone.
  auto kept = state_->grants.active_copy(key("s"));
  ASSERT_TRUE(kept.has_value());
  ASSERT_TRUE(std::holds_alternative<grant_state::Detached>(kept->state));
  EXPECT_EQ(std::get<grant_state::Detached>(kept->state).refusal, shaped);
  EXPECT_EQ(check_grant_socket(state_->endpoints, clock_, kUrl, made.connection_generation).error(),
            "the grant-owned browser socket is missing");

  // A text detail gives way to the two keys; a grant at another generation
  // is left as it is.
  ExistingProfileGrant newer = grant("s");
  ExistingProfileGrant old_snapshot = made;
  BrowserRefusal with_text{"x", Json("text"), BrowserRefusalKind::endpoint_owner_mismatch};
  BrowserRefusal second = grant_without_attachment_refusal(*state_, key("s"), old_snapshot, with_text);
  EXPECT_EQ(std::vector<std::string>({second.detail->begin().key(), std::next(second.detail->begin()).key()}),
            (std::vector<std::string>{"attachment", "next_call"}));
  EXPECT_EQ(second.detail->size(), 2u);
  EXPECT_TRUE(state_->grants.active_copy(key("s"))->attached());
  EXPECT_EQ(state_->grants.active_copy(key("s"))->connection_generation, newer.connection_generation);

  // An existing next_call keeps its place and takes the new value.
  BrowserRefusal with_next{"y", Json{{"next_call", 1}, {"z", 2}}, BrowserRefusalKind::requires_setup};
  BrowserRefusal replaced = add_prepare_next_call(with_next, "s", -1, 18446744073709551615ULL);
  EXPECT_EQ(replaced.detail->begin().key(), "next_call");
  EXPECT_EQ(compact((*replaced.detail)["next_call"]["arguments"]),
            R"({"pid":-1,"window_id":18446744073709551615,"session":"s","strategy":{"kind":"existing_profile"}})");
}

TEST_F(GrantsTest, GrantSocketsServeTheirGenerationsWithinTheirLifetime) {
  register_socket(kUrl, {5});
  EXPECT_TRUE(check_grant_socket(state_->endpoints, clock_, kUrl, 5).has_value());
  EXPECT_EQ(check_grant_socket(state_->endpoints, clock_, kUrl, 6).error(),
            "the browser socket belongs to a different connection generation");
  EXPECT_EQ(check_grant_socket(state_->endpoints, clock_, "ws://127.0.0.1:1/other", 5).error(),
            "the grant-owned browser socket is missing");
  CdpConnector never = [](std::string_view, std::chrono::nanoseconds,
                          std::stop_token) -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
    return std::unexpected("not called");
  };
  auto rebound = obtain_grant_socket(state_->endpoints, state_->grants.claims, clock_, never, {}, kUrl, 5, 6);
  ASSERT_TRUE(rebound.has_value()) << rebound.error();
  EXPECT_TRUE(check_grant_socket(state_->endpoints, clock_, kUrl, 6).has_value());
  EXPECT_FALSE(check_grant_socket(state_->endpoints, clock_, kUrl, 5).has_value());

  clock_.advance(28800s);
  EXPECT_TRUE(check_grant_socket(state_->endpoints, clock_, kUrl, 6).has_value());
  clock_.advance(1ns);
  EXPECT_EQ(check_grant_socket(state_->endpoints, clock_, kUrl, 6).error(),
            "the grant-owned browser socket reached its absolute lifetime");
  // Past its lifetime it is not reused but replaced by a new socket.
  int opened = 0;
  // The first peer takes one client: a second one stands in for the browser.
  testing::PeerServer fresh_peer;
  CdpConnector counting = [&](std::string_view, std::chrono::nanoseconds limit,
                              std::stop_token stop) -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
    ++opened;
    return cdp_connect_websocket(testing::test_loop(), fresh_peer.url(), limit, clock_, stop);
  };
  auto renewed = obtain_grant_socket(state_->endpoints, state_->grants.claims, clock_, counting, {}, kUrl, 6, 7);
  ASSERT_TRUE(renewed.has_value()) << renewed.error();
  EXPECT_EQ(opened, 1);
  EXPECT_TRUE((*renewed)->existing_profile.load());
  EXPECT_TRUE(check_grant_socket(state_->endpoints, clock_, kUrl, 7).has_value());

  // A closed connection, and an entry that is not grant-owned.
  (*renewed)->close_socket();
  fresh_peer.await_client_gone();
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!(*renewed)->shared->closed.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  EXPECT_EQ(check_grant_socket(state_->endpoints, clock_, kUrl, 7).error(), "the grant-owned browser socket is closed");
  {
    auto held = state_->endpoints.lock(clock_);
    SharedEndpointEntry plain;
    plain.connection = *renewed;
    held->entries()["ws://127.0.0.1:9556/owned"] = plain;
  }
  EXPECT_EQ(check_grant_socket(state_->endpoints, clock_, "ws://127.0.0.1:9556/owned", 7).error(),
            "the browser socket is not grant-owned");
}

TEST_F(GrantsTest, ProcessIdentitiesAreTheSameOnlyWhenEveryKnownFactAgrees) {
  struct Row {
    ProcessIdentity a, b;
    bool same;
  } rows[] = {
      {{1, 10, "/a"}, {1, 10, "/a"}, true},
      {{1, 10, "/a"}, {2, 10, "/a"}, false},
      {{1, 10, "/a"}, {1, 11, "/a"}, false},
      {{1, 10, "/a"}, {1, std::nullopt, "/a"}, false},
      {{1, std::nullopt, "/a"}, {1, std::nullopt, "/b"}, false},
      {{1, std::nullopt, "/a"}, {1, std::nullopt, "/a"}, true},
      {{1, 10, std::nullopt}, {1, 10, "/b"}, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(same_process_identity(row.a, row.b), row.same);
    EXPECT_EQ(same_process_identity(row.b, row.a), row.same);
  }
}

TEST_F(GrantsTest, WindowAndEndpointOwnershipNeedTheExactPid) {
  platform_->window = NativeWindowProof{0x3004, "Inbox", kPid + 1, kPid, 0, 0, 800, 600, true};
  auto child_window = verify_native_window_owner(*platform_, kPid, 0x3004);
  ASSERT_FALSE(child_window.has_value());
  EXPECT_EQ(child_window.error(),
            new_browser_error(BrowserRefusalKind::wrong_target_refused,
                              "native ownership proof attributes window 12292 to pid 4101 \u2014 not the requested "
                              "pid 4100"));
  platform_->window->owner_pid = kPid;
  EXPECT_TRUE(verify_native_window_owner(*platform_, kPid, 0x3004).has_value());

  auto none = verify_endpoint_owner_pid(*platform_, kPid);
  EXPECT_EQ(none.error(), new_browser_error(BrowserRefusalKind::requires_setup,
                                            "no owned DevTools endpoint for pid 4100 \u2014 run browser_prepare "
                                            "explicitly to set one up"));
  platform_->discovered = EndpointOwnershipProof{};
  platform_->discovered->owner_pid = 4200;
  EXPECT_EQ(verify_endpoint_owner_pid(*platform_, kPid).error(),
            new_browser_error(BrowserRefusalKind::endpoint_owner_mismatch,
                              "endpoint ownership proof attributes the endpoint to pid 4200 but the target is pid "
                              "4100"));
  platform_->discovered->owner_pid = kPid;
  EXPECT_TRUE(verify_endpoint_owner_pid(*platform_, kPid).has_value());

  // The approved existing-profile endpoint: gone, then owned by another pid.
  ExistingProfileGrant made = grant("s");
  auto gone = verify_existing_profile_endpoint_owner(*state_, key("s"), made);
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().message.starts_with(
      "the approved existing-profile DevTools endpoint is no longer available; the approval is kept"));
  EXPECT_EQ((*gone.error().detail)["attachment"], "needs_setup");
  made = grant("t");
  platform_->validated = EndpointOwnershipProof{};
  platform_->validated->owner_pid = 4200;
  auto foreign = verify_existing_profile_endpoint_owner(*state_, key("t"), made);
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error().kind, BrowserRefusalKind::endpoint_owner_mismatch);
  EXPECT_TRUE(foreign.error().message.starts_with(
      "the existing-profile endpoint is not owned by the approved browser process; the approval is kept"));
}

TEST_F(GrantsTest, ADetachedGrantAnswersItsRefusalWhileItsBrowserLives) {
  ExistingProfileGrant made = grant("s");
  BrowserRefusal held = grant_without_attachment_refusal(*state_, key("s"), made,
                                                         new_browser_error(BrowserRefusalKind::requires_setup, "gone"));
  for (int call = 0; call < 2; ++call) {
    auto again = verify_attachment_grant(*state_, key("s"), kPid, environment());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), held);
  }
  EXPECT_EQ(state_->grants.active_count(), 1u);
  // The browser restarted under the same pid.
  platform_->identities[kPid] = ProcessIdentity{kPid, 999, "/usr/lib/chromium/chromium"};
  auto changed = verify_attachment_grant(*state_, key("s"), kPid, environment());
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(),
            new_browser_error(BrowserRefusalKind::consent_required,
                              "the browser process changed; existing-profile attachment needs fresh approval"));
  EXPECT_EQ(state_->grants.active_count(), 0u);
  // An attached grant is answered; no grant is none.
  grant("t");
  auto attached = verify_attachment_grant(*state_, key("t"), kPid, environment());
  ASSERT_TRUE(attached.has_value() && attached->has_value());
  auto missing = verify_attachment_grant(*state_, key("u"), kPid, environment());
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

// The bind's reading of an approval: the live grant of exactly this
// session, transport session and pid, its process and endpoint proved again.
TEST_F(GrantsTest, TheApprovedEndpointIsReprovedForTheBind) {
  EndpointOwnershipProof live;
  live.owner_pid = kPid;
  live.websocket_url = kUrl;
  struct Case {
    const char* name;
    std::function<void(FakeBrowserPlatform&)> change;
    std::optional<BrowserRefusal> refusal;  // none: the approval is found
    bool grant_kept;
    bool detached;
  };
  const Case cases[] = {
      {"the approved process and endpoint", [](FakeBrowserPlatform&) {}, std::nullopt, true, false},
      {"the browser restarted under the same pid",
       [](FakeBrowserPlatform& p) { p.identities[kPid] = ProcessIdentity{kPid, 778, "/usr/lib/chromium/chromium"}; },
       new_browser_error(BrowserRefusalKind::consent_required,
                         "the browser process changed; existing-profile attachment needs fresh approval"),
       false, false},
      {"the process is gone", [](FakeBrowserPlatform& p) { p.identities.erase(kPid); },
       new_browser_error(BrowserRefusalKind::consent_required,
                         "the browser process changed; existing-profile attachment needs fresh approval"),
       false, false},
      {"the endpoint disappeared", [](FakeBrowserPlatform& p) { p.validated.reset(); },
       new_browser_error(BrowserRefusalKind::requires_setup, "the approved browser endpoint disappeared during reconnect"),
       true, true},
      {"another process listens", [](FakeBrowserPlatform& p) { p.validated->owner_pid = kPid + 1; },
       new_browser_error(BrowserRefusalKind::endpoint_owner_mismatch,
                         "the reconnect endpoint is not owned by the approved browser process"),
       true, true},
      {"the platform cannot tell",
       [](FakeBrowserPlatform& p) {
         p.validate_refusal = new_browser_error(BrowserRefusalKind::route_unavailable, "no procfs");
       },
       new_browser_error(BrowserRefusalKind::route_unavailable, "no procfs"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    end_existing_profile_grant(*state_, key("s"));
    platform_->identities[kPid] = kIdentity;
    platform_->validated = live;
    platform_->validate_refusal.reset();
    const ExistingProfileGrant made = grant("s");
    c.change(*platform_);
    auto found = verify_reconnect_endpoint(*state_, "s", std::nullopt, kPid, environment());
    const auto kept = state_->grants.active_copy(key("s"));
    EXPECT_EQ(kept.has_value(), c.grant_kept);
    if (!c.refusal) {
      ASSERT_TRUE(found.has_value() && found->has_value());
      EXPECT_EQ((*found)->key, key("s"));
      EXPECT_EQ((*found)->grant.connection_generation, made.connection_generation);
      EXPECT_EQ((*found)->grant.endpoint_url, kUrl);
      EXPECT_EQ((*found)->grant.window_id, 55u);
      continue;
    }
    ASSERT_FALSE(found.has_value());
    if (c.detached) {
      // The approval is kept, nothing attached, the agent sent to prepare.
      EXPECT_EQ(found.error().kind, c.refusal->kind);
      EXPECT_EQ(found.error().message, c.refusal->message +
                                           "; the approval is kept but nothing is attached, so call browser_prepare "
                                           "in detail.next_call to attach this browser again");
      EXPECT_EQ(found.error().detail->at("attachment"), "needs_setup");
      ASSERT_TRUE(kept.has_value());
      EXPECT_FALSE(kept->attached());
    } else {
      EXPECT_EQ(found.error(), *c.refusal);
    }
  }
  // Another session, transport session or pid is not covered.
  end_existing_profile_grant(*state_, key("s"));
  platform_->identities[kPid] = kIdentity;
  platform_->validated = live;
  grant("s");
  for (const auto& [session, transport, pid] :
       {std::tuple<std::string, std::optional<std::string>, std::int64_t>{"t", std::nullopt, kPid},
        {"s", "lease-2", kPid},
        {"s", std::nullopt, kPid + 1}}) {
    auto none = verify_reconnect_endpoint(*state_, session,
                                          transport ? std::optional<std::string_view>(*transport) : std::nullopt, pid,
                                          environment());
    ASSERT_TRUE(none.has_value()) << none.error().message;
    EXPECT_FALSE(none->has_value());
  }
  EXPECT_TRUE(state_->grants.active_copy(key("s")).has_value());
}

TEST_F(GrantsTest, ALaunchedBrowserCountsForItsOwnSessionWhileItIsTheSameProcess) {
  OwnedBrowserLaunch launch;
  launch.identity = kIdentity;
  launch.owners = {"mine"};
  launch.browser_pid = kPid;
  state_->launches.add(std::move(launch));
  EXPECT_TRUE(is_driver_launched_browser(*state_, "mine", kPid));
  EXPECT_FALSE(is_driver_launched_browser(*state_, "theirs", kPid));
  EXPECT_FALSE(is_driver_launched_browser(*state_, "mine", kPid + 1));
  platform_->identities[kPid].start_time = 778;  // restarted under the pid
  EXPECT_FALSE(is_driver_launched_browser(*state_, "mine", kPid));
  platform_->identities.erase(kPid);
  EXPECT_FALSE(is_driver_launched_browser(*state_, "mine", kPid));
}

// A loopback port whose listener takes connections into its backlog and
// never answers, as a browser holding a new DevTools connection behind its
// "Allow remote debugging?" prompt does; `closed` keeps no listener at all.
class HeldPort {
 public:
  explicit HeldPort(bool listening = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    if (listening) {
      EXPECT_EQ(::listen(fd_, 8), 0);
    } else {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/devtools/browser/held"; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The step's outcome once its thread ended (30 s of real time at most).
std::optional<ClaimOutcome> ended(ConnectionStep& step) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (auto outcome = step.poll()) return outcome;
    std::this_thread::yield();
  }
  ADD_FAILURE() << "the connection step did not end";
  return std::nullopt;
}

// Returns once the connecting thread, woken by a move of the clock, has
// either parked again in a wait the move did not reach or ended its step.
void connect_waits_or_ends(const ManualClock& clock, ConnectionStep& step) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (clock.waits_in_progress() == 0 && !step.poll()) {
    if (std::chrono::steady_clock::now() > give_up) {
      ADD_FAILURE() << "the connect neither waited again nor ended";
      return;
    }
    std::this_thread::yield();
  }
}

TEST_F(GrantsTest, AClaimTakesTheConnectionWaitingForItUnlessItClosedFirst) {
  struct Row {
    const char* name;
    bool closed;
  };
  const Row rows[] = {{"open", false}, {"closed", true}};
  std::uint16_t port = 9601;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::PeerServer browser;
    const std::string url = "ws://127.0.0.1:" + std::to_string(++port) + "/devtools/browser/waiting";
    auto waiting = cdp_connect_websocket(testing::test_loop(), browser.url(), 10s, clock_);
    ASSERT_TRUE(waiting.has_value()) << waiting.error();
    offer_approved_connection(state_->endpoints, state_->grants.claims, clock_, url, *waiting);
    // Offered: under the person's browser's command policy, its port kept
    // from every other route, serving no generation yet.
    EXPECT_TRUE((*waiting)->existing_profile.load());
    EXPECT_EQ(attachment_port_count(port), 1u);
    EXPECT_EQ(check_grant_socket(state_->endpoints, clock_, url, 9).error(),
              "the browser socket belongs to a different connection generation");
    if (row.closed) {
      browser.drop();
      const auto give_up = std::chrono::steady_clock::now() + 10s;
      while (!(*waiting)->shared->closed.load() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::yield();
      }
      ASSERT_TRUE((*waiting)->shared->closed.load());
    }
    clock_.advance(100s);
    int opened = 0;
    CdpConnector counting = [&](std::string_view, std::chrono::nanoseconds,
                                std::stop_token) -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
      ++opened;
      return std::unexpected("no new connection may be opened");
    };
    auto claimed = obtain_grant_socket(state_->endpoints, state_->grants.claims, clock_, counting, {}, url, 0, 9, {},
                                       kApprovedConnectLimit);
    EXPECT_EQ(opened, 0);
    if (row.closed) {
      ASSERT_FALSE(claimed.has_value());
      EXPECT_EQ(claimed.error(), "the approved browser socket closed before it was claimed");
      EXPECT_EQ(check_grant_socket(state_->endpoints, clock_, url, 9).error(),
                "the grant-owned browser socket is missing");
      EXPECT_EQ(attachment_port_count(port), 0u);
      continue;
    }
    ASSERT_TRUE(claimed.has_value()) << claimed.error();
    EXPECT_EQ(claimed->get(), waiting->get());
    // Registered for the claim's generation alone, as opened when claimed.
    ASSERT_TRUE(check_grant_socket(state_->endpoints, clock_, url, 9).has_value());
    {
      auto held = state_->endpoints.lock(clock_);
      ASSERT_TRUE(held.has_value());
      const auto& attachment = held->entries().at(url).attachment;
      ASSERT_TRUE(attachment.has_value());
      EXPECT_EQ(attachment->holders, (std::set<std::uint64_t>{9}));
      EXPECT_EQ(attachment->opened_at, clock_.now());
      EXPECT_FALSE(attachment->awaiting_claim);
    }
    clock_.advance(28800s);
    EXPECT_TRUE(check_grant_socket(state_->endpoints, clock_, url, 9).has_value());
    (void)release_shared_endpoint_holder(state_->endpoints, state_->grants.claims, url, 9, clock_);
    EXPECT_EQ(attachment_port_count(port), 0u);
  }
}

TEST_F(GrantsTest, TheApprovedClaimWaitsForTheBrowser150SecondsAndNotForARefusedPort) {
  BrowserEngine engine(state_, loop_connector(testing::test_loop(), clock_));
  // A browser that holds the connection until its prompt is answered.
  HeldPort held;
  auto step = claim_approved_connection(engine, held.url(), 9);
  clock_.await_waiters(1);
  clock_.advance(150s - 1ns);
  // The connect has seen the move: it waits on the clock again, or it has
  // ended (its limit passed), which the poll then shows.
  connect_waits_or_ends(clock_, *step);
  EXPECT_FALSE(step->poll().has_value());
  clock_.advance(1ns);
  const auto timed_out = ended(*step);
  ASSERT_TRUE(timed_out.has_value());
  EXPECT_FALSE(timed_out->connected);
  EXPECT_EQ(timed_out->failure, "CDP connect to " + held.url() + " timed out");
  EXPECT_EQ(check_grant_socket(state_->endpoints, clock_, held.url(), 9).error(),
            "the grant-owned browser socket is missing");

  // Nothing listening: the claim fails as soon as the connection is
  // refused, with no time passing.
  HeldPort refused(false);
  const auto before = clock_.now();
  auto closed_step = claim_approved_connection(engine, refused.url(), 10);
  const auto failed = ended(*closed_step);
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->connected);
  EXPECT_EQ(failed->failure, "Connection refused");
  EXPECT_EQ(clock_.now(), before);
}

TEST_F(GrantsTest, AnAbandonedClaimGivesBackItsLockAndLeavesNothingBehind) {
  BrowserEngine engine(state_, loop_connector(testing::test_loop(), clock_));
  HeldPort held;
  auto step = claim_approved_connection(engine, held.url(), 9);
  clock_.await_waiters(1);
  // The claim lock is held while the browser holds the connection.
  EXPECT_FALSE(state_->endpoints.grant_connect.try_lock());
  // Abandoned: the connect stops at once (no time passes), the lock is free
  // again and nothing of the claim is left in the table.
  const auto before = clock_.now();
  step.reset();
  EXPECT_EQ(clock_.now(), before);
  ASSERT_TRUE(state_->endpoints.grant_connect.try_lock());
  state_->endpoints.grant_connect.unlock();
  EXPECT_EQ(check_grant_socket(state_->endpoints, clock_, held.url(), 9).error(),
            "the grant-owned browser socket is missing");
  EXPECT_EQ(attachment_port_count(held.port()), 0u);

  // A claim that took its connection and whose attachment then ended
  // without it: its hold goes, and the socket with its last holder; a
  // connection still waiting for the URL goes too.
  testing::PeerServer browser;
  const std::string url = "ws://127.0.0.1:9655/devtools/browser/taken";
  register_socket(url, {9});
  release_pending_claim(state_->endpoints, state_->grants.claims, clock_, url, 9);
  EXPECT_EQ(check_grant_socket(state_->endpoints, clock_, url, 9).error(), "the grant-owned browser socket is missing");
  EXPECT_EQ(attachment_port_count(9655), 0u);
  auto waiting = cdp_connect_websocket(testing::test_loop(), browser.url(), 10s, clock_);
  ASSERT_TRUE(waiting.has_value()) << waiting.error();
  offer_approved_connection(state_->endpoints, state_->grants.claims, clock_, url, *waiting);
  release_pending_claim(state_->endpoints, state_->grants.claims, clock_, url, 9);
  EXPECT_EQ(attachment_port_count(9655), 0u);
  browser.await_client_gone();
}

}  // namespace
}  // namespace zor::driver::core::browser
