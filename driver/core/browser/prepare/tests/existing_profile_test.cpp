#include "driver/core/browser/prepare/existing_profile.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "common/clock.h"
#include "driver/core/browser/cdp/endpoints.h"
#include "driver/core/browser/grants/grants.h"
#include "driver/core/browser/store.h"
#include "driver/core/browser/tool_state.h"
#include "driver/core/consent/provider.h"
#include "driver/core/session/registry.h"

namespace zor::driver::core::browser {
namespace existing_profile_test {

using namespace std::chrono_literals;

constexpr std::int64_t kPid = 4100;
constexpr std::uint64_t kWindow = 42;
constexpr std::string_view kUrl = "ws://127.0.0.1:9333/devtools/browser/abc";

// The person's browser as the platform sees it: a remote-debugging setting
// the setup turns on and the rollback turns off again.
class PersonBrowserPlatform final : public BrowserPlatformAdapter {
 public:
  BrowserProcessInfo info{true, true, BrowserEngineFamily::chromium, BrowserProductKind::google_chrome};
  std::int64_t window_owner = kPid;
  ProcessIdentity identity{kPid, 77, "/opt/browser/chrome"};
  std::optional<ProcessIdentity> identity_after_setup;
  bool setting_on = false;
  bool endpoint_from_setup = false;
  std::int64_t endpoint_owner = kPid;
  BrowserSetupFlags setup_flags{true, false, true, false, true, false, false};
  std::expected<bool, BrowserRefusal> commit_answer = true;
  std::optional<std::int64_t> frontmost;
  int discoveries = 0, setups = 0, commits = 0, rollbacks = 0, closes = 0;

  void browser_input_notification(BrowserInputNotice) override {}
  std::expected<BrowserProcessClass, BrowserRefusal> classify_browser_process(std::int64_t, std::stop_token) override {
    return BrowserProcessClass{true, false};
  }
  std::expected<NativeWindowProof, BrowserRefusal> inspect_native_window(std::int64_t, std::uint64_t window,
                                                                         std::stop_token) override {
    NativeWindowProof proof;
    proof.window_id = window;
    proof.owner_pid = window_owner;
    proof.attributed_pid = window_owner;
    return proof;
  }
  std::expected<NativeWindowProof, BrowserRefusal> native_window_ownership_proof(std::uint64_t window,
                                                                                 std::stop_token stop) override {
    return inspect_native_window(0, window, stop);
  }
  std::expected<std::vector<NativeWindowProof>, BrowserRefusal> list_process_windows(std::int64_t,
                                                                                      std::stop_token) override {
    return std::vector<NativeWindowProof>{};
  }
  std::expected<bool, BrowserRefusal> check_browser_windows(std::int64_t, std::uint64_t, std::stop_token) override {
    return true;
  }
  std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal> discover_approved_devtools_endpoint(
      std::int64_t pid, std::stop_token stop) override {
    return discover_exact_pid_endpoint(pid, stop);
  }
  std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal> validate_loopback_devtools_endpoint(
      std::int64_t, std::string_view, std::stop_token) override {
    return std::optional<EndpointOwnershipProof>{};
  }
  std::expected<void, BrowserRefusal> cleanup_existing_profile_setup(std::int64_t, std::uint64_t,
                                                                     std::uint8_t) override {
    return {};
  }
  std::expected<std::optional<ProcessIdentity>, BrowserRefusal> read_process_identity(std::int64_t,
                                                                                       std::stop_token) override {
    if (setups > 0 && identity_after_setup) return std::optional(*identity_after_setup);
    return std::optional(identity);
  }
  void end_process_tree(const ProcessIdentity&) override {}

  std::expected<BrowserProcessInfo, BrowserRefusal> identify_browser_process(std::int64_t, std::stop_token) override {
    return info;
  }
  std::expected<std::optional<EndpointOwnershipProof>, BrowserRefusal> discover_exact_pid_endpoint(
      std::int64_t, std::stop_token) override {
    ++discoveries;
    if (!setting_on) return std::optional<EndpointOwnershipProof>{};
    return std::optional(proof());
  }
  std::expected<BrowserSetupFlags, BrowserRefusal> run_approved_browser_setup(
      const BrowserSetupTarget& target, std::optional<EndpointOwnershipProof>& endpoint, std::stop_token) override {
    ++setups;
    last_target = target;
    setting_on = true;
    if (endpoint_from_setup) endpoint = proof();
    return setup_flags;
  }
  std::expected<bool, BrowserRefusal> commit_browser_setup_cleanup(const BrowserSetupTarget&) override {
    ++commits;
    return commit_answer;
  }
  BrowserRefusal rollback_browser_setup(const BrowserSetupTarget&, BrowserRefusal refusal) override {
    ++rollbacks;
    setting_on = false;
    return refusal;
  }
  std::expected<bool, BrowserRefusal> close_abandoned_consent_prompt(std::int64_t, std::uint64_t) override {
    ++closes;
    return true;
  }
  std::optional<std::int64_t> frontmost_application_pid() override { return frontmost; }

  EndpointOwnershipProof proof() const {
    EndpointOwnershipProof p;
    p.owner_pid = endpoint_owner;
    p.listener_pid = endpoint_owner;
    p.websocket_url = std::string(kUrl);
    p.port = 9333;
    return p;
  }
  BrowserSetupTarget last_target;
};

// Tests only: a confirmation provider that approves or declines every
// request it is shown, and keeps them.
class TestConfirmationProvider final : public consent::ConfirmationProvider {
 public:
  explicit TestConfirmationProvider(consent::ConsentDecision decision) : decision_(decision) {}
  consent::HostToken approval_token() override { return {1, 2}; }
  consent::PendingConfirmation request_confirmation(const consent::ConsentRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    return consent::PendingConfirmation::ready(consent::ConsentResponse{request.request_digest, decision_});
  }
  std::vector<consent::ConsentRequest> requests;

 private:
  consent::ConsentDecision decision_;
  std::mutex mutex_;
};

class NamedHost final : public DriverAuthorizationHost {
 public:
  std::optional<std::string> identifier() const override { return "test-host"; }
};

// A connection step that has already ended.
class ReadyStep final : public ConnectionStep {
 public:
  explicit ReadyStep(ClaimOutcome outcome) : outcome_(std::move(outcome)) {}
  std::optional<ClaimOutcome> poll() override { return outcome_; }

 private:
  ClaimOutcome outcome_;
};

// A consent action that acts and confirms at once.
class AllowAction final : public ConsentAction {
 public:
  explicit AllowAction(std::shared_ptr<std::atomic<bool>> acted) : acted_(std::move(acted)) {}
  std::optional<ConsentActionResult> poll() override {
    acted_->store(true);
    return ConsentActionResult(ConsentReport::confirmed);
  }
  void abandon() override {}

 private:
  std::shared_ptr<std::atomic<bool>> acted_;
};

class AttachTest : public ::testing::Test {
 protected:
  AttachTest() {
    clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
    context_.process_mode = authz::PermissionMode::standard;
    context_.host = std::make_shared<NamedHost>();
    context_.consent = &consent_;
    context_.random = [](std::size_t) { return std::size_t{0}; };
    context_.claim = [this](const std::string& url, std::uint64_t generation) -> std::unique_ptr<ConnectionStep> {
      claims.push_back({url, generation});
      if (claim_outcomes.empty()) return std::make_unique<ReadyStep>(ClaimOutcome{true, {}, {}});
      auto outcome = claim_outcomes.front();
      claim_outcomes.erase(claim_outcomes.begin());
      return std::make_unique<ReadyStep>(outcome);
    };
    context_.consent_action = [this](std::shared_ptr<std::atomic<bool>> acted, std::int64_t, std::uint64_t,
                                     std::uint8_t ordinal) -> std::unique_ptr<ConsentAction> {
      action_ordinals.push_back(ordinal);
      return std::make_unique<AllowAction>(std::move(acted));
    };
  }

  PrepareRequest request() const {
    PrepareRequest r;
    r.pid = kPid;
    r.window_id = kWindow;
    r.session = "s1";
    r.strategy = StrategyRequest{StrategyRequest::Kind::existing_profile};
    return r;
  }
  PrepareOutcome attach(const PrepareRequest& r) { return attach_existing_profile(*state_, r, context_); }
  std::optional<ExistingProfileGrant> grant() const {
    return state_->grants.active_copy(existing_profile_grant_key("s1", std::nullopt, kPid));
  }

  ManualClock clock_;
  session::SessionRegistry sessions_{clock_};
  std::shared_ptr<TestConfirmationProvider> provider_ =
      std::make_shared<TestConfirmationProvider>(consent::ConsentDecision::approved);
  consent::ConsentState consent_{clock_, sessions_, provider_, "7c9e6679-7425-40de-944b-e07fc1f90ae7"};
  std::shared_ptr<PersonBrowserPlatform> platform_ = std::make_shared<PersonBrowserPlatform>();
  std::shared_ptr<BrowserToolState> state_ = make_browser_tool_state(platform_, clock_);
  AttachContext context_;

 public:
  std::vector<std::pair<std::string, std::uint64_t>> claims;
  std::vector<ClaimOutcome> claim_outcomes;
  std::vector<std::uint8_t> action_ordinals;
};

TEST_F(AttachTest, AnchorsAndAuthorityComeBeforeEverythingElse) {
  auto bad_mode = context_;
  bad_mode.process_mode = std::unexpected(std::string("ZOR_DRIVER_PERMISSION_MODE is not a mode"));
  struct Case {
    const char* name;
    std::optional<std::int64_t> pid;
    std::optional<std::uint64_t> window;
    bool allow_launch;
    AttachContext context;
    std::string message;
  };
  auto no_host = context_;
  no_host.host = nullptr;
  auto bounded_no_context = context_;
  bounded_no_context.process_mode = authz::PermissionMode::bounded;
  auto bounded_no_manifest = context_;
  auto authority = std::make_shared<authz::SessionAuthorizationContext>();
  authority->permission_mode = authz::PermissionMode::bounded;
  bounded_no_manifest.authorization = authority;
  const std::vector<Case> cases = {
      {"no pid", std::nullopt, std::nullopt, false, bad_mode,
       "strategy=existing_profile requires an exact pid approval anchor"},
      {"no window", kPid, std::nullopt, false, bad_mode,
       "strategy=existing_profile requires an exact window_id approval anchor"},
      {"mode unreadable", kPid, kWindow, false, bad_mode,
       "permission mode is unavailable: ZOR_DRIVER_PERMISSION_MODE is not a mode"},
      {"bounded without context", kPid, kWindow, false, bounded_no_context,
       "bounded existing-profile attachment requires a live session authorization context"},
      {"bounded without manifest", kPid, kWindow, false, bounded_no_manifest,
       "bounded existing-profile attachment requires an approved capability manifest"},
      {"standard, no host, allow_launch", kPid, kWindow, true, no_host, std::string(kExistingProfileLaunchGrantText)},
      {"allow_launch", kPid, kWindow, true, context_,
       "strategy=existing_profile cannot be combined with profile or allow_launch"},
  };
  for (const auto& c : cases) {
    auto r = request();
    r.pid = c.pid;
    r.window_id = c.window;
    r.allow_launch = c.allow_launch;
    auto outcome = attach_existing_profile(*state_, r, c.context);
    ASSERT_FALSE(outcome.has_value()) << c.name;
    EXPECT_EQ(outcome.error().kind, BrowserRefusalKind::consent_required) << c.name;
    EXPECT_EQ(outcome.error().message, c.message) << c.name;
  }
  auto r = request();
  r.allow_launch = true;
  auto r7 = attach_existing_profile(*state_, r, no_host);
  EXPECT_EQ(compact(*r7.error().detail),
            R"({"reason":"launch_grant_required","launch_grant":"existing-profile","permission_mode":"standard",)"
            R"("authorization_required":true,"authorization_host":null})");
  EXPECT_EQ(platform_->discoveries + platform_->setups, 0);
  EXPECT_TRUE(provider_->requests.empty());
}

TEST_F(AttachTest, ProvenEndpointAttachesWithoutSetup) {
  platform_->setting_on = true;
  auto outcome = attach(request());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(outcome->action, PrepareAction::attached_existing_profile);
  EXPECT_EQ(outcome->message, kAttachedExistingProfileMessage);
  EXPECT_EQ(outcome->side_effects, PrepareSideEffects{});
  EXPECT_EQ(platform_->setups + platform_->commits + platform_->rollbacks, 0);
  EXPECT_EQ(platform_->discoveries, 1);
  ASSERT_EQ(provider_->requests.size(), 1u);
  const auto& asked = provider_->requests[0];
  EXPECT_EQ(asked.operation, "browser_prepare.existing_profile");
  EXPECT_EQ(asked.risk_class, authz::RiskClass::r2);
  EXPECT_EQ(asked.public_session, "s1");
  EXPECT_EQ(asked.transport_session, "s1");
  EXPECT_EQ(asked.human_summary, "Attach Zor Driver to GoogleChrome window 42 using its logged-in profile");
  EXPECT_EQ(compact(asked.resource),
            R"({"pid":4100,"window_id":42,"process_fingerprint":{"pid":4100,"start_time":77,"executable":"/opt/browser/chrome"},)"
            R"("browser_product":"google_chrome","endpoint_owner_pid":4100})");
  EXPECT_EQ(asked.expires_unix_ms, 1'800'000'000'000ull + 120000);
  auto recorded = grant();
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->endpoint_url, kUrl);
  EXPECT_EQ(recorded->reconnect_budget, 3);
  EXPECT_FALSE(recorded->cleanup_owed);
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].second, recorded->connection_generation);
}

TEST_F(AttachTest, SetupThenCommitReportsItsEffects) {
  for (const bool from_setup : {false, true}) {
    SCOPED_TRACE(from_setup);
    platform_->setting_on = false;
    platform_->discoveries = platform_->commits = 0;
    platform_->endpoint_from_setup = from_setup;
    auto outcome = attach(request());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
    EXPECT_EQ(platform_->discoveries, from_setup ? 1 : 2);
    EXPECT_EQ(platform_->commits, 1);
    EXPECT_EQ(platform_->rollbacks, 0);
    EXPECT_TRUE(outcome->side_effects.changed_preferences);
    EXPECT_TRUE(outcome->side_effects.enabled_remote_debugging);
    EXPECT_TRUE(outcome->side_effects.opened_setup_page);
    EXPECT_TRUE(outcome->side_effects.focused_setup_address_field);
    EXPECT_TRUE(outcome->side_effects.closed_setup_page);  // as the commit said
    EXPECT_TRUE(grant()->cleanup_owed);
    EXPECT_TRUE(platform_->setting_on);
  }
}

TEST_F(AttachTest, RefusalsAfterTheSetupRollItBack) {
  struct Case {
    const char* name;
    std::function<void(PersonBrowserPlatform&, AttachTest&)> arrange;
    BrowserRefusalKind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"restarted during setup",
       [](PersonBrowserPlatform& p, AttachTest&) { p.identity_after_setup = ProcessIdentity{kPid, 78, "/opt/browser/chrome"}; },
       BrowserRefusalKind::binding_stale,
       "the approved browser process changed while remote debugging was being enabled"},
      {"endpoint of another process",
       [](PersonBrowserPlatform& p, AttachTest&) { p.endpoint_owner = kPid + 1; },
       BrowserRefusalKind::endpoint_owner_mismatch,
       "the existing-profile endpoint is not owned by the approved browser process"},
      {"claim failed",
       [](PersonBrowserPlatform&, AttachTest& t) { t.claim_outcomes = {ClaimOutcome{false, "refused", {}}}; },
       BrowserRefusalKind::reconnect_exhausted, "the approved browser socket could not be claimed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = std::make_shared<PersonBrowserPlatform>();
    auto state = make_browser_tool_state(platform, clock_);
    c.arrange(*platform, *this);
    auto outcome = attach_existing_profile(*state, request(), context_);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, c.kind);
    EXPECT_EQ(outcome.error().message, c.message);
    ASSERT_TRUE(outcome.error().detail.has_value());
    EXPECT_EQ(compact((*outcome.error().detail)["setup_side_effects"]),
              R"({"opened_setup_page":true,"closed_setup_page":false,"focused_setup_address_field":true,)"
              R"("enabled_remote_debugging":true,"used_bounded_pixel_fallback":false,"foregrounded_window":false,)"
              R"("injected_global_input":false})");
    EXPECT_EQ(platform->rollbacks, 1);
    EXPECT_FALSE(platform->setting_on);
    EXPECT_EQ(state->grants.active_count(), 0u);
    claim_outcomes.clear();
  }
}

TEST_F(AttachTest, DeclinedConsentRefusesWithTheRequestNonce) {
  auto declining = std::make_shared<TestConfirmationProvider>(consent::ConsentDecision::declined);
  consent::ConsentState consent(clock_, sessions_, declining, "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  context_.consent = &consent;
  auto outcome = attach(request());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "existing-profile authorization was not granted: confirmation was declined");
  ASSERT_EQ(declining->requests.size(), 1u);
  EXPECT_EQ(compact(*outcome.error().detail),
            R"({"permission_mode":"standard","trusted_consent_required":true,"provider":"test-host","approval_request_id":")" +
                declining->requests[0].nonce + R"("})");
  EXPECT_EQ(platform_->rollbacks, 1);  // the setup ran, then was undone
  EXPECT_FALSE(platform_->setting_on);
  EXPECT_FALSE(grant().has_value());
  EXPECT_TRUE(claims.empty());
}

TEST_F(AttachTest, UnrestrictedModeAsksNobodyAndPressesAllow) {
  auto authority = std::make_shared<authz::SessionAuthorizationContext>();
  authority->permission_mode = authz::PermissionMode::unrestricted;
  context_.authorization = authority;
  context_.host = nullptr;
  // The consent action presses Allow itself once the quiet window passed.
  context_.claim = [this](const std::string&, std::uint64_t) -> std::unique_ptr<ConnectionStep> {
    class AfterAllow final : public ConnectionStep {
     public:
      explicit AfterAllow(AttachTest& t) : t_(t) {}
      std::optional<ClaimOutcome> poll() override {
        if (t_.action_ordinals.empty()) return std::nullopt;
        return ClaimOutcome{true, {}, {}};
      }
     private:
      AttachTest& t_;
    };
    return std::make_unique<AfterAllow>(*this);
  };
  auto outcome = attach(request());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_TRUE(provider_->requests.empty());
  EXPECT_EQ(action_ordinals, std::vector<std::uint8_t>{1});
  EXPECT_TRUE(outcome->side_effects.displayed_consent_prompt);
  EXPECT_EQ(grant()->permission_mode, authz::PermissionMode::unrestricted);
}

TEST_F(AttachTest, EarlierGrantIsReplacedAndItsStoreEntriesGo) {
  platform_->setting_on = true;
  ASSERT_TRUE(attach(request()).has_value());
  const auto first = grant()->connection_generation;
  BrowserTargetRecord old;
  old.target_id = "T1";
  old.pid = kPid;
  old.generation = first;
  const auto key = browser_store_insert_target(*state_->store, "s1", old);
  ASSERT_TRUE(browser_store_target_lookup(*state_->store, "s1", key).has_value());
  clock_.advance(60s);
  ASSERT_TRUE(attach(request()).has_value());
  EXPECT_GT(grant()->connection_generation, first);
  EXPECT_FALSE(browser_store_target_lookup(*state_->store, "s1", key).has_value());
}

TEST_F(AttachTest, EarlierGrantPastItsAgeRefuses) {
  platform_->setting_on = true;
  ASSERT_TRUE(attach(request()).has_value());
  // Kept in use every few minutes, but 28801 s old.
  for (int i = 0; i < 480; ++i) {
    clock_.advance(60s);
    std::lock_guard lock(state_->grants.mutex);
    state_->grants.active.begin()->second.last_used_at = clock_.now();
  }
  clock_.advance(1s);
  {
    std::lock_guard lock(state_->grants.mutex);
    state_->grants.active.begin()->second.last_used_at = clock_.now() - 60s;
  }
  auto outcome = attach(request());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().message, "the existing-profile grant expired; approve this attachment again");
  EXPECT_FALSE(grant().has_value());
}

TEST_F(AttachTest, EdgeWindowFillsTheSummary) {
  platform_->info.product = BrowserProductKind::microsoft_edge;
  platform_->setting_on = true;
  ASSERT_TRUE(attach(request()).has_value());
  ASSERT_EQ(provider_->requests.size(), 1u);
  EXPECT_EQ(provider_->requests[0].human_summary, "Attach Zor Driver to MicrosoftEdge window 42 using its logged-in profile");
  EXPECT_EQ(provider_->requests[0].resource["browser_product"], "microsoft_edge");
}

TEST_F(AttachTest, RouteWindowAndPostureRefusals) {
  platform_->info = {true, false, BrowserEngineFamily::gecko, BrowserProductKind::firefox};
  auto route = attach(request());
  ASSERT_FALSE(route.has_value());
  EXPECT_EQ(route.error().kind, BrowserRefusalKind::route_unavailable);

  platform_->info = {true, true, BrowserEngineFamily::chromium, BrowserProductKind::chromium};
  platform_->window_owner = kPid + 5;
  auto window = attach(request());
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error().kind, BrowserRefusalKind::wrong_target_refused);

  platform_->window_owner = kPid;
  platform_->frontmost = 900;
  auto posture = attach(request());
  ASSERT_FALSE(posture.has_value());
  EXPECT_EQ(posture.error().kind, BrowserRefusalKind::background_unavailable);
  auto foreground = request();
  foreground.delivery_mode = contract::inputs::InputDeliveryMode::foreground;
  EXPECT_TRUE(attach(foreground).has_value());
  EXPECT_EQ(platform_->setups, 1);
}

TEST_F(AttachTest, FailedClaimAfterConsentRetriesOnceWithOrdinalTwo) {
  platform_->setting_on = true;
  // The quiet window ends before the first claim fails: Allow is pressed,
  // then the socket drops; the second claim connects.
  class LateFailure final : public ConnectionStep {
   public:
    LateFailure(Clock& clock, ClaimOutcome outcome) : clock_(clock), at_(clock.now() + 700ms), outcome_(std::move(outcome)) {}
    std::optional<ClaimOutcome> poll() override {
      if (clock_.now() >= at_) return outcome_;
      return std::nullopt;
    }
   private:
    Clock& clock_;
    Clock::Steady at_;
    ClaimOutcome outcome_;
  };
  int made = 0;
  context_.claim = [&](const std::string&, std::uint64_t) -> std::unique_ptr<ConnectionStep> {
    ++made;
    return std::make_unique<LateFailure>(clock_, made == 1 ? ClaimOutcome{false, "socket dropped", {}}
                                                           : ClaimOutcome{true, {}, {}});
  };
  auto outcome = attach(request());
  ASSERT_TRUE(outcome.has_value()) << outcome.error().message;
  EXPECT_EQ(made, 2);
  EXPECT_EQ(action_ordinals, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_TRUE(outcome->side_effects.displayed_consent_prompt);

  // Both fail: R18 with both members true and the prompt displayed.
  made = -10;
  context_.claim = [&](const std::string&, std::uint64_t) -> std::unique_ptr<ConnectionStep> {
    return std::make_unique<LateFailure>(clock_, ClaimOutcome{false, "socket dropped", {}});
  };
  auto failed = attach(request());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, BrowserRefusalKind::reconnect_exhausted);
  EXPECT_EQ(compact(*failed.error().detail),
            R"({"retried_after_consent":true,"fresh_claim_failed":true,"displayed_consent_prompt":true})");
  EXPECT_FALSE(grant().has_value());
}

// An attachment that ends without the connection its claim registered, or
// was about to take, gives that claim back: the grant's hold on the shared
// entry (the socket closes with its last holder) and a connection still
// waiting there, so the person's browser is left with no driver connection
// and its port with no claim.
TEST_F(AttachTest, AnAttachmentEndingWithoutItsConnectionReleasesItsClaim) {
  auto put = [&](std::set<std::uint64_t> holders, bool waiting) {
    auto held = state_->endpoints.lock(clock_);
    ASSERT_TRUE(held.has_value());
    SharedEndpointEntry entry;
    entry.attachment = SharedEndpointEntry::Attachment{std::move(holders), clock_.now(), waiting};
    register_shared_browser_endpoint(state_->grants.claims, *held, kUrl, std::move(entry));
  };
  auto in_table = [&] {
    auto held = state_->endpoints.lock(clock_);
    return held.has_value() && held->entries().contains(std::string(kUrl));
  };

  // The claim registered the connection for the grant, then the setup's
  // commit refused.
  platform_->commit_answer =
      std::unexpected(new_browser_error(BrowserRefusalKind::route_unavailable, "the setup page would not close"));
  context_.claim = [&](const std::string&, std::uint64_t generation) -> std::unique_ptr<ConnectionStep> {
    put({generation}, false);
    return std::make_unique<ReadyStep>(ClaimOutcome{true, {}, {}});
  };
  auto refused = attach(request());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "the setup page would not close");
  EXPECT_FALSE(in_table());
  EXPECT_EQ(attachment_port_count(9333), 0u);
  EXPECT_FALSE(grant().has_value());

  // Stopped while the browser still holds the connection (an offered one
  // waits in the table): the run ends at its next poll, the setup is rolled
  // back and the waiting connection goes with the claim.
  platform_->commit_answer = true;
  platform_->setting_on = false;  // the commit's refusal left it on
  class Pending final : public ConnectionStep {
   public:
    std::optional<ClaimOutcome> poll() override { return std::nullopt; }
  };
  std::stop_source stop;
  context_.stop = stop.get_token();
  context_.claim = [&](const std::string&, std::uint64_t) -> std::unique_ptr<ConnectionStep> {
    put({}, true);
    stop.request_stop();
    return std::make_unique<Pending>();
  };
  const int rollbacks = platform_->rollbacks;
  const auto before = clock_.now();
  auto stopped = attach(request());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, BrowserRefusalKind::route_unavailable);
  EXPECT_EQ(stopped.error().message,
            "the existing-profile attachment was stopped while it claimed the approved browser connection");
  EXPECT_EQ(clock_.now(), before);
  EXPECT_EQ(platform_->rollbacks, rollbacks + 1);
  EXPECT_TRUE(action_ordinals.empty());
  EXPECT_FALSE(in_table());
  EXPECT_EQ(attachment_port_count(9333), 0u);
  EXPECT_FALSE(grant().has_value());
}

}  // namespace existing_profile_test
}  // namespace zor::driver::core::browser
