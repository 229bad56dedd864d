#include "driver/core/consent/operator_consent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "common/tests/bounded_wait.h"
#include "driver/core/consent/session_cleanup.h"
#include "driver/core/manifest/capability_manifest.h"

namespace zor::driver::core::consent {
namespace {

using namespace std::chrono_literals;
using authz::PermissionMode;
using Kind = ConfirmationError::Kind;

constexpr std::string_view kRuntimePrefix = "__zor_runtime_000102030405060708090a0b0c0d0e0f:";
constexpr std::string_view kDaemon = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A provider whose answers are written by the test, one script for every
// request. It counts the requests it was shown.
class ScriptedProvider final : public ConfirmationProvider {
 public:
  using Script = std::function<PendingConfirmation(const ConsentRequest&)>;
  explicit ScriptedProvider(Script script) : script_(std::move(script)) {}

  HostToken approval_token() override { return {7, 9}; }
  PendingConfirmation request_confirmation(const ConsentRequest& request) override {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    return script_(request);
  }

  std::size_t calls() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  ConsentRequest last_request() const {
    std::lock_guard lock(mutex_);
    return requests_.back();
  }

 private:
  Script script_;
  mutable std::mutex mutex_;
  std::vector<ConsentRequest> requests_;
};

PendingConfirmation decided(const ConsentRequest& request, ConsentDecision decision) {
  return PendingConfirmation::ready(ConsentResponse{request.request_digest, decision});
}

// Keeps the answering side of every pending answer, for the test to answer
// later, or never.
class HeldAnswers {
 public:
  ScriptedProvider::Script script() {
    return [this](const ConsentRequest& request) {
      auto pair = PendingConfirmationPair::make();
      std::lock_guard lock(mutex_);
      held_.push_back({request.request_digest, std::move(pair.answer)});
      return std::move(pair.pending);
    };
  }
  // Answers the `index`th request with its own digest.
  bool answer(std::size_t index, ConsentDecision decision) {
    std::lock_guard lock(mutex_);
    auto& [digest, answer] = held_.at(index);
    return answer.answer(ConsentResponse{digest, decision});
  }
  std::stop_token dropped(std::size_t index) {
    std::lock_guard lock(mutex_);
    return held_.at(index).second.dropped();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, ConfirmationAnswer>> held_;
};

Clock::System wall_at_unix_ms(std::uint64_t ms) { return Clock::System{} + std::chrono::milliseconds(ms); }

class OperatorConsentTest : public ::testing::Test {
 protected:
  void use_provider(ScriptedProvider::Script script) {
    provider = std::make_shared<ScriptedProvider>(std::move(script));
    state = std::make_shared<ConsentState>(clock, sessions, provider, std::string(kDaemon));
  }
  void approve_everything() {
    use_provider([](const ConsentRequest& request) { return decided(request, ConsentDecision::approved); });
  }

  static session::CallSessionIdentity binding(std::optional<std::string> public_label) {
    session::CallSessionIdentity identity;
    identity.runtime_id_text = "000102030405060708090a0b0c0d0e0f";
    identity.namespace_prefix = std::string(kRuntimePrefix);
    if (public_label) {
      identity.session_label = std::string(kRuntimePrefix) + *public_label;
      identity.transport_label = identity.session_label;
    }
    return identity;
  }
  // Registers (or registers again) a live session under the label of
  // `binding(public_label)`.
  void open_session(std::string_view public_label) {
    auto locked = sessions.lock();
    const std::string label = *binding(std::string(public_label)).session_label;
    const std::uint8_t code = locked.find(label) ? session::binding_code::revive : session::binding_code::create;
    ASSERT_TRUE(locked.bind_session_call(code, label, public_label, "t", false, session::transport_kind::daemon,
                                         session::client_kind::direct, std::nullopt));
  }
  void end_session(std::string_view public_label) {
    ASSERT_TRUE(sessions.finish_session_end(*binding(std::string(public_label)).session_label, 0, true,
                                            std::nullopt, std::nullopt));
  }

  static OperatorConsentCall history_call(Json subject = {{"kind", "computer_history"}, {"operation", "query"}}) {
    OperatorConsentCall call;
    call.subject = std::move(subject);
    call.adapter_id = "computer_history";
    call.human_summary = "Read the computer history using history_query";
    call.risk_class = authz::RiskClass::r2;
    return call;
  }

  ConsentOutcome ask(const OperatorConsentCall& call, std::optional<std::string> public_label = std::nullopt,
                     const ConsentWait& wait = {}) {
    return request_operator_consent(*state, context, binding(std::move(public_label)), call, wait);
  }
  // Runs `ask` on a thread of its own.
  std::future<ConsentOutcome> ask_async(OperatorConsentCall call, std::optional<std::string> public_label = {},
                                        ConsentWait wait = {}) {
    return std::async(std::launch::async, [this, call = std::move(call), public_label, wait] {
      return ask(call, public_label, wait);
    });
  }

  ManualClock clock;
  session::SessionRegistry sessions{clock};
  authz::SessionAuthorizationContext context;
  std::shared_ptr<ScriptedProvider> provider;
  std::shared_ptr<ConsentState> state;
};

void expect_refused(const ConsentOutcome& outcome, std::string_view message, std::string_view code) {
  ASSERT_FALSE(outcome.has_value()) << "expected the refusal " << message;
  EXPECT_EQ(outcome.error().message(), message);
  EXPECT_EQ(outcome.error().refusal_code(), code);
}

TEST(ConfirmationErrorTexts, EveryVariantWithItsRefusalCode) {
  struct Case {
    ConfirmationError error;
    Kind kind;
    std::string message;
    std::string code;
  };
  const Case cases[] = {
      {ConfirmationError::no_provider(), Kind::no_provider, "no request-bound confirmation provider is available",
       "authorization_required"},
      {ConfirmationError::declined(), Kind::declined, "confirmation was declined", "authorization_declined"},
      {ConfirmationError::canceled(), Kind::canceled, "confirmation was canceled", "authorization_canceled"},
      {ConfirmationError::provider_failed("request timed out"), Kind::provider_failed,
       "confirmation provider failed: request timed out", "authorization_host_failed"},
      {ConfirmationError::other("the host refused", "host_policy_refused"), Kind::other, "the host refused",
       "host_policy_refused"},
      {ConfirmationError::other("the host refused"), Kind::other, "the host refused", "authorization_host_failed"},
      {ConfirmationError::digest_mismatch(), Kind::digest_mismatch,
       "confirmation response did not match the exact request digest", "authorization_scope_mismatch"},
      {ConfirmationError::expired(), Kind::expired, "confirmation expired before activation",
       "authorization_expired"},
      {ConfirmationError::outside_manifest("clipboard write of image is outside the capability manifest"),
       Kind::outside_manifest,
       "protected resource is outside the capability manifest: clipboard write of image is outside the capability "
       "manifest",
       "bounded_resource_outside_manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(check_confirmation_response(c.error), c.message);
    EXPECT_EQ(c.error.refusal_code(), c.code);
  }
}

TEST(ConsentApprovalFlag, EveryCopySeesARevocation) {
  ConsentApproval approval;
  const ConsentApproval copy = approval;
  EXPECT_FALSE(copy.is_revoked());
  approval.revoke();
  EXPECT_TRUE(copy.is_revoked());
  EXPECT_FALSE(ConsentApproval{}.is_revoked());  // a new approval has its own flag
}

TEST(ConsentRequirements, BoundedManifestAndDisplayIdentity) {
  authz::CapabilityManifest manifest;
  EXPECT_EQ(require_bounded_manifest(&manifest), &manifest);
  const auto missing = require_bounded_manifest(nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "protected resource is outside the capability manifest: bounded mode has no approved capability manifest");

  const auto no_tool = require_display_identity(nullptr);
  ASSERT_FALSE(no_tool);
  EXPECT_EQ(no_tool.error().message(), "confirmation provider failed: display identity is unavailable");
  EXPECT_EQ(no_tool.error().refusal_code(), "authorization_host_failed");
  const auto* tool = reinterpret_cast<const tool::Tool*>(&manifest);  // any non-null address: only passed on
  EXPECT_EQ(require_display_identity(tool), tool);
}

// Every combination decided without a prompt: the provider is never asked.
TEST_F(OperatorConsentTest, DecidedOnTheSpotWithoutAskingTheProvider) {
  approve_everything();
  auto clipboard_manifest = std::make_shared<authz::CapabilityManifest>();
  clipboard_manifest->clipboard_content_kinds = {"text"};
  const Json clipboard_text = {{"kind", "system_clipboard"}, {"operation", "write"}, {"content_kind", "text"}};
  const Json clipboard_image = {{"kind", "system_clipboard"}, {"operation", "write"}, {"content_kind", "image"}};
  const std::string allowed;  // an empty message: allowed without a grant
  struct Case {
    const char* name;
    PermissionMode mode;
    std::shared_ptr<const authz::CapabilityManifest> manifest;
    std::string adapter;
    Json subject;
    std::string message;
    std::string code;
  };
  const std::string denied_standard = "confirmation provider failed: adapter 'process_control' is denied in standard mode";
  const Case cases[] = {
      {"routine clipboard", PermissionMode::standard, nullptr, "clipboard", clipboard_text, allowed, ""},
      {"routine desktop input", PermissionMode::standard, nullptr, "desktop_input", Json::object(), allowed, ""},
      {"routine observation", PermissionMode::standard, nullptr, "private_observation", Json::object(), allowed, ""},
      {"process control driver-owned", PermissionMode::standard, nullptr, "process_control",
       {{"driver_owned", true}}, allowed, ""},
      {"process control not driver-owned", PermissionMode::standard, nullptr, "process_control",
       {{"driver_owned", false}}, denied_standard, "authorization_host_failed"},
      {"process control without the flag", PermissionMode::standard, nullptr, "process_control", Json::object(),
       denied_standard, "authorization_host_failed"},
      {"process control, flag as text", PermissionMode::standard, nullptr, "process_control",
       {{"driver_owned", "true"}}, denied_standard, "authorization_host_failed"},
      {"process control, flag as 1", PermissionMode::standard, nullptr, "process_control", {{"driver_owned", 1}},
       denied_standard, "authorization_host_failed"},
      {"bounded without manifest", PermissionMode::bounded, nullptr, "clipboard", clipboard_text,
       "protected resource is outside the capability manifest: bounded mode has no approved capability manifest",
       "bounded_resource_outside_manifest"},
      {"bounded inside its manifest", PermissionMode::bounded, clipboard_manifest, "clipboard", clipboard_text,
       allowed, ""},
      {"bounded, history asks nobody", PermissionMode::bounded, nullptr, "computer_history", Json::object(),
       "protected resource is outside the capability manifest: bounded mode has no approved capability manifest",
       "bounded_resource_outside_manifest"},
      {"unrestricted permission prompt", PermissionMode::unrestricted, nullptr, "os_permission_prompt",
       Json::object(), "confirmation provider failed: adapter 'os_permission_prompt' is denied in unrestricted mode",
       "authorization_host_failed"},
      {"unrestricted devices", PermissionMode::unrestricted, nullptr, "devices", Json::object(),
       "confirmation provider failed: adapter 'devices' is denied in unrestricted mode", "authorization_host_failed"},
      {"unrestricted shell", PermissionMode::unrestricted, nullptr, "shell_and_network", Json::object(),
       "confirmation provider failed: adapter 'shell_and_network' is denied in unrestricted mode",
       "authorization_host_failed"},
      {"bounded security prompt", PermissionMode::bounded, nullptr, "os_security_prompt", Json::object(),
       "confirmation provider failed: adapter 'os_security_prompt' is denied in bounded mode",
       "authorization_host_failed"},
      {"unrestricted security prompt", PermissionMode::unrestricted, nullptr, "os_security_prompt", Json::object(),
       allowed, ""},
      {"unrestricted unbounded script", PermissionMode::unrestricted, nullptr, "browser_unbounded_script",
       Json::object(), allowed, ""},
      {"unrestricted history", PermissionMode::unrestricted, nullptr, "computer_history", Json::object(), allowed,
       ""},
      {"standard unbounded script", PermissionMode::standard, nullptr, "browser_unbounded_script", Json::object(),
       "confirmation provider failed: adapter 'browser_unbounded_script' is denied in standard mode",
       "authorization_host_failed"},
      {"unregistered adapter", PermissionMode::standard, nullptr, "Clipboard", Json::object(),
       "confirmation provider failed: protected resource adapter 'Clipboard' is not registered",
       "authorization_host_failed"},
      {"manifest refusal in unrestricted mode", PermissionMode::unrestricted, clipboard_manifest, "clipboard",
       clipboard_image,
       "protected resource is outside the capability manifest: clipboard write of image is outside the capability "
       "manifest",
       "bounded_resource_outside_manifest"},
      {"manifest attests even driver-owned processes", PermissionMode::standard, clipboard_manifest,
       "process_control", {{"driver_owned", true}},
       "protected resource is outside the capability manifest: process_control did not attest a resource kind",
       "bounded_resource_outside_manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context.permission_mode = c.mode;
    context.manifest = c.manifest;
    OperatorConsentCall call = history_call(c.subject);
    call.adapter_id = c.adapter;
    const ConsentOutcome outcome = ask(call, "s");
    if (c.message.empty()) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
      EXPECT_FALSE(outcome->has_value());  // no grant needed, none made
    } else {
      expect_refused(outcome, c.message, c.code);
    }
  }
  EXPECT_EQ(provider->calls(), 0u);
  EXPECT_EQ(state->cached_approvals(), 0u);
}

TEST_F(OperatorConsentTest, WithoutAProviderHistoryNeedsAuthorization) {
  state = std::make_shared<ConsentState>(clock, sessions);
  expect_refused(ask(history_call()), "no request-bound confirmation provider is available", "authorization_required");
  EXPECT_EQ(state->cached_approvals(), 0u);
}

// The request a prompt shows: every field filled, sealed by its digest.
TEST_F(OperatorConsentTest, TheRequestShownCarriesTheCallsAuthorityAndSession) {
  approve_everything();
  clock.set_wall(wall_at_unix_ms(1'700'000'000'000));
  context.managed_policy_digest = std::string(64, 'm');
  open_session("s");

  const ConsentOutcome granted = ask(history_call(), "s");
  ASSERT_TRUE(granted && *granted);
  ConsentRequest request = provider->last_request();
  EXPECT_EQ(request.schema, "zor-protected-consent-request-v1");
  EXPECT_EQ(request.generation, 1u);
  EXPECT_EQ(request.daemon_instance, kDaemon);
  EXPECT_EQ(request.nonce.size(), 36u);
  EXPECT_EQ(request.permission_mode, PermissionMode::standard);
  EXPECT_EQ(request.managed_policy_sha256, std::string(64, 'm'));
  EXPECT_EQ(request.user_policy_sha256, std::nullopt);
  EXPECT_EQ(request.operation, "computer_history");
  EXPECT_EQ(request.risk_class, authz::RiskClass::r2);
  EXPECT_EQ(request.public_session, std::string(kRuntimePrefix) + "s");
  EXPECT_EQ(request.transport_session, request.public_session);
  EXPECT_EQ(request.resource, history_call().subject);
  EXPECT_EQ(request.human_summary, "Read the computer history using history_query");
  EXPECT_EQ(request.expires_unix_ms, 1'700'000'120'000u);
  EXPECT_EQ(request.request_digest, serialize_protected_consent_request(request));
  EXPECT_EQ((*granted)->request_digest, request.request_digest);
  EXPECT_EQ((*granted)->host_token, (HostToken{7, 9}));
  EXPECT_FALSE((*granted)->is_revoked());

  // The context's own names come first; without any label, "compatibility".
  context.public_session = "pub";
  context.session_identity = "transport-1";
  ASSERT_TRUE(ask(history_call({{"n", 2}}), "s"));
  request = provider->last_request();
  EXPECT_EQ(request.generation, 2u);
  EXPECT_EQ(request.public_session, "pub");
  EXPECT_EQ(request.transport_session, "transport-1");
  context.public_session.reset();
  context.session_identity.reset();
  ASSERT_TRUE(ask(history_call({{"n", 3}})));
  request = provider->last_request();
  EXPECT_EQ(request.public_session, "compatibility");
  EXPECT_EQ(request.transport_session, "compatibility");
}

// What the provider answers, and what the call makes of it. Nothing is
// cached unless approved in time.
TEST_F(OperatorConsentTest, ProviderAnswersTable) {
  const std::string other_digest(64, '0');
  struct Case {
    const char* name;
    std::function<PendingConfirmation(ManualClock&, const ConsentRequest&)> answer;
    std::string message;  // empty: granted
    std::string code;
  };
  const Case cases[] = {
      {"approved", [](ManualClock&, const ConsentRequest& r) { return decided(r, ConsentDecision::approved); }, "",
       ""},
      {"declined", [](ManualClock&, const ConsentRequest& r) { return decided(r, ConsentDecision::declined); },
       "confirmation was declined", "authorization_declined"},
      {"canceled", [](ManualClock&, const ConsentRequest& r) { return decided(r, ConsentDecision::canceled); },
       "confirmation was canceled", "authorization_canceled"},
      {"unknown decision byte",
       [](ManualClock&, const ConsentRequest& r) { return decided(r, static_cast<ConsentDecision>(9)); },
       "confirmation was canceled", "authorization_canceled"},
      {"provider failure",
       [](ManualClock&, const ConsentRequest&) {
         return PendingConfirmation::ready(std::unexpected(std::string("prompt window closed")));
       },
       "confirmation provider failed: prompt window closed", "authorization_host_failed"},
      {"another digest, approved",
       [&](ManualClock&, const ConsentRequest&) {
         return PendingConfirmation::ready(ConsentResponse{other_digest, ConsentDecision::approved});
       },
       "confirmation response did not match the exact request digest", "authorization_scope_mismatch"},
      {"another digest, declined",
       [&](ManualClock&, const ConsentRequest&) {
         return PendingConfirmation::ready(ConsentResponse{other_digest, ConsentDecision::declined});
       },
       "confirmation response did not match the exact request digest", "authorization_scope_mismatch"},
      {"approved 1 ms after the expiry",
       [](ManualClock& clock, const ConsentRequest& r) {
         clock.set_wall(wall_at_unix_ms(r.expires_unix_ms + 1));
         return decided(r, ConsentDecision::approved);
       },
       "confirmation expired before activation", "authorization_expired"},
      {"approved at the expiry itself",
       [](ManualClock& clock, const ConsentRequest& r) {
         clock.set_wall(wall_at_unix_ms(r.expires_unix_ms));
         return decided(r, ConsentDecision::approved);
       },
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clock.set_wall(wall_at_unix_ms(1'700'000'000'000));
    use_provider([&](const ConsentRequest& r) { return c.answer(clock, r); });
    const ConsentOutcome outcome = ask(history_call(), "s");
    EXPECT_EQ(provider->calls(), 1u);
    if (c.message.empty()) {
      ASSERT_TRUE(outcome && *outcome);
      EXPECT_EQ(state->cached_approvals(), 1u);
    } else {
      expect_refused(outcome, c.message, c.code);
      EXPECT_EQ(state->cached_approvals(), 0u);
    }
  }
}

// The wait on its own: checks made before the provider is asked.
TEST_F(OperatorConsentTest, TheWaitRefusesStaleOrAlteredRequestsBeforeAsking) {
  approve_everything();
  clock.set_wall(wall_at_unix_ms(1'700'000'000'000));
  const auto sealed = [&] {
    ConsentRequest request = state->channel().open_request(clock);
    request.operation = "browser_prepare.existing_profile";
    request.risk_class = authz::RiskClass::r2;
    request.public_session = request.transport_session = "compatibility";
    request.resource = {{"pid", 4242}};
    request.request_digest = serialize_protected_consent_request(request);
    return request;
  };
  ConsentRequest altered = sealed();
  altered.human_summary = "something else";
  EXPECT_EQ(wait_for_consent_decision(*state, altered).error(), ConfirmationError::digest_mismatch());

  ConsentRequest past = sealed();
  clock.set_wall(wall_at_unix_ms(past.expires_unix_ms + 1));
  EXPECT_EQ(wait_for_consent_decision(*state, past).error(), ConfirmationError::expired());
  // At the expiry itself no time is left to wait.
  clock.set_wall(wall_at_unix_ms(past.expires_unix_ms));
  EXPECT_EQ(wait_for_consent_decision(*state, past).error(), ConfirmationError::expired());
  EXPECT_EQ(provider->calls(), 0u);

  clock.set_wall(wall_at_unix_ms(past.expires_unix_ms - 1));
  const auto approved = wait_for_consent_decision(*state, past);
  ASSERT_TRUE(approved);
  EXPECT_EQ(approved->request_digest, past.request_digest);
  EXPECT_EQ(state->cached_approvals(), 0u);  // the wait alone caches nothing
}

TEST_F(OperatorConsentTest, ASilentProviderTimesOutWhenTheRequestExpires) {
  HeldAnswers held;
  use_provider(held.script());
  auto call = ask_async(history_call(), "s");
  clock.await_waiters(1);
  clock.advance(120s);
  expect_refused(call.get(), "confirmation provider failed: request timed out", "authorization_host_failed");
  // The pending answer was dropped: the provider sees it, and a late answer
  // goes nowhere.
  EXPECT_TRUE(held.dropped(0).stop_requested());
  EXPECT_FALSE(held.answer(0, ConsentDecision::approved));
  EXPECT_EQ(state->cached_approvals(), 0u);
  // The gate was given back.
  EXPECT_FALSE(state->gate().locked());
}

TEST_F(OperatorConsentTest, TheCallsDeadlineAndStopEndTheWait) {
  HeldAnswers held;
  use_provider(held.script());
  auto timed = ask_async(history_call(), "s", ConsentWait{{}, clock.now() + 30s});
  clock.await_waiters(1);
  clock.advance(30s);
  expect_refused(timed.get(), "confirmation provider failed: request timed out", "authorization_host_failed");
  EXPECT_TRUE(held.dropped(0).stop_requested());

  std::stop_source stop;
  auto stopped = ask_async(history_call(), "s", ConsentWait{stop.get_token(), std::nullopt});
  clock.await_waiters(1);
  stop.request_stop();
  expect_refused(stopped.get(), "confirmation was canceled", "authorization_canceled");
  EXPECT_TRUE(held.dropped(1).stop_requested());
  EXPECT_FALSE(state->gate().locked());

  // A deadline already reached shows the person nothing.
  expect_refused(ask(history_call(), "s", ConsentWait{{}, clock.now()}),
                 "confirmation provider failed: request timed out", "authorization_host_failed");
  EXPECT_EQ(provider->calls(), 2u);
}

TEST_F(OperatorConsentTest, ASecondIdenticalCallIsServedFromTheCache) {
  approve_everything();
  open_session("s");
  const ConsentOutcome first = ask(history_call(), "s");
  ASSERT_TRUE(first && *first);
  const ConsentOutcome second = ask(history_call(), "s");
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(provider->calls(), 1u);
  EXPECT_EQ((*second)->activation_id, (*first)->activation_id);
  EXPECT_EQ((*second)->request_digest, (*first)->request_digest);

  // One byte more in the subject is another resource.
  ASSERT_TRUE(ask(history_call({{"kind", "computer_history"}, {"operation", "query "}}), "s"));
  EXPECT_EQ(provider->calls(), 2u);
  // So is another session binding.
  ASSERT_TRUE(ask(history_call(), "t"));
  EXPECT_EQ(provider->calls(), 3u);
  EXPECT_EQ(state->cached_approvals(), 3u);
}

TEST_F(OperatorConsentTest, AChangedPolicyDigestRemovesTheApprovalAndAsksAgain) {
  approve_everything();
  const ConsentOutcome first = ask(history_call(), "s");
  ASSERT_TRUE(first && *first);
  context.user_policy_digest = std::string(64, 'u');
  ASSERT_TRUE(ask(history_call(), "s"));
  EXPECT_EQ(provider->calls(), 2u);
  EXPECT_TRUE((*first)->is_revoked());  // removed with its flag set
  context.managed_policy_digest = std::string(64, 'm');
  ASSERT_TRUE(ask(history_call(), "s"));
  EXPECT_EQ(provider->calls(), 3u);
  EXPECT_EQ(state->cached_approvals(), 1u);
}

// The mode cannot change between two prompts of one adapter (only standard
// mode asks), so the lookup is driven directly.
TEST_F(OperatorConsentTest, LookupRefusesAnotherModeOrRevokedEntry) {
  approve_everything();
  const ConsentOutcome first = ask(history_call(), "s");
  ASSERT_TRUE(first && *first);
  const ApprovalKey key = approval_key(binding("s"), std::nullopt, "computer_history",
                                       protected_resource_digest("computer_history", history_call().subject));
  authz::SessionAuthorizationContext bounded = context;
  bounded.permission_mode = PermissionMode::bounded;
  EXPECT_EQ(lookup_cached_approval(*state, key, bounded), std::nullopt);
  EXPECT_EQ(state->cached_approvals(), 0u);
  EXPECT_TRUE((*first)->is_revoked());

  const ConsentOutcome second = ask(history_call(), "s");
  ASSERT_TRUE(second && *second);
  (*second)->revoke();
  EXPECT_EQ(lookup_cached_approval(*state, key, context), std::nullopt);
  EXPECT_EQ(state->cached_approvals(), 0u);
}

TEST_F(OperatorConsentTest, LifetimesIdleAndAbsolute) {
  approve_everything();
  OperatorConsentCall call = history_call();
  call.idle_lifetime = {10, 0};
  call.absolute_lifetime = {25, 0};
  ASSERT_TRUE(ask(call, "s"));
  // Usable 1 ms before the idle lifetime; each use starts it over.
  for (int i = 0; i < 2; ++i) {
    clock.advance(10s - 1ms);
    ASSERT_TRUE(ask(call, "s"));
    EXPECT_EQ(provider->calls(), 1u);
  }
  // 19.998 s since it was made: 5 s later still usable, at 25 s gone.
  clock.advance(5s);
  ASSERT_TRUE(ask(call, "s"));
  clock.advance(2ms);
  ASSERT_TRUE(ask(call, "s"));
  EXPECT_EQ(provider->calls(), 2u);

  // Removed at exactly the idle lifetime since its last use.
  clock.advance(10s);
  ASSERT_TRUE(ask(call, "s"));
  EXPECT_EQ(provider->calls(), 3u);
}

TEST_F(OperatorConsentTest, TwoConcurrentIdenticalCallsMakeOnePrompt) {
  HeldAnswers held;
  use_provider(held.script());
  open_session("s");
  auto first = ask_async(history_call(), "s");
  clock.await_waiters(1);  // the first waits for the person
  auto second = ask_async(history_call(), "s");
  clock.await_waiters(2);  // the second waits for the gate
  EXPECT_EQ(state->gate().waiting(), 1u);
  ASSERT_TRUE(held.answer(0, ConsentDecision::approved));
  const ConsentOutcome a = ::zor::testing_support::take_signal(std::move(first));
  const ConsentOutcome b = ::zor::testing_support::take_signal(std::move(second));
  ASSERT_TRUE(a && *a);
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(provider->calls(), 1u);
  EXPECT_EQ((*a)->activation_id, (*b)->activation_id);
}

// A cached approval is served while another call holds the gate with its
// prompt open.
TEST_F(OperatorConsentTest, ACachedApprovalDoesNotQueueBehindAnOpenPrompt) {
  HeldAnswers held;
  use_provider(held.script());
  auto first = ask_async(history_call(), "s");
  clock.await_waiters(1);
  ASSERT_TRUE(held.answer(0, ConsentDecision::approved));
  ASSERT_TRUE(first.get());

  auto open_prompt = ask_async(history_call({{"other", true}}), "s");
  clock.await_waiters(1);
  EXPECT_TRUE(state->gate().locked());
  const ConsentOutcome cached = ask(history_call(), "s");  // on this thread: it must not block
  ASSERT_TRUE(cached && *cached);
  ASSERT_TRUE(held.answer(1, ConsentDecision::declined));
  expect_refused(open_prompt.get(), "confirmation was declined", "authorization_declined");
}

TEST_F(OperatorConsentTest, ASessionThatEndsWhileItsCallWaitsForTheGateIsCanceled) {
  HeldAnswers held;
  use_provider(held.script());
  open_session("s");
  auto holder = ask_async(history_call(), "other");
  clock.await_waiters(1);
  auto waiting = ask_async(history_call(), "s");
  clock.await_waiters(2);
  end_session("s");
  ASSERT_TRUE(held.answer(0, ConsentDecision::approved));
  ASSERT_TRUE(holder.get());
  expect_refused(waiting.get(), "confirmation was canceled", "authorization_canceled");
  EXPECT_EQ(provider->calls(), 1u);
}

TEST_F(OperatorConsentTest, ASessionThatEndsDuringThePromptRevokesTheApprovalAndCancels) {
  HeldAnswers held;
  use_provider(held.script());
  open_session("s");
  auto call = ask_async(history_call(), "s");
  clock.await_waiters(1);
  end_session("s");
  ASSERT_TRUE(held.answer(0, ConsentDecision::approved));
  expect_refused(call.get(), "confirmation was canceled", "authorization_canceled");
  EXPECT_EQ(state->cached_approvals(), 0u);
}

// A session registered again under the label is another session: the old
// approval's key carries the old generation.
TEST_F(OperatorConsentTest, ALabelRegisteredAgainIsNeverServedTheOldApproval) {
  approve_everything();
  open_session("s");
  ASSERT_TRUE(ask(history_call(), "s"));
  end_session("s");
  open_session("s");
  ASSERT_TRUE(ask(history_call(), "s"));
  EXPECT_EQ(provider->calls(), 2u);

  // An ended session is asked every time and nothing is cached for it.
  end_session("s");
  const std::size_t cached = state->cached_approvals();
  ASSERT_TRUE(ask(history_call(), "s"));
  ASSERT_TRUE(ask(history_call(), "s"));
  EXPECT_EQ(provider->calls(), 4u);
  EXPECT_EQ(state->cached_approvals(), cached);
}

TEST_F(OperatorConsentTest, RevokingAStaleResourceWithdrawsTheLiveSessionsApproval) {
  approve_everything();
  open_session("s");
  const ConsentOutcome held = ask(history_call(), "s");
  ASSERT_TRUE(held && *held);
  ASSERT_TRUE(ask(history_call({{"n", 1}}), "s"));

  EXPECT_EQ(revoke_cached_approvals(*state, binding("s"), "computer_history", Json{{"n", 2}}), std::nullopt);
  EXPECT_EQ(revoke_cached_approvals(*state, binding("t"), "computer_history", history_call().subject), std::nullopt);
  const auto revoked = revoke_cached_approvals(*state, binding("s"), "computer_history", history_call().subject);
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->activation_id, (*held)->activation_id);
  EXPECT_TRUE((*held)->is_revoked());
  EXPECT_EQ(state->cached_approvals(), 1u);
  ASSERT_TRUE(ask(history_call(), "s"));
  EXPECT_EQ(provider->calls(), 3u);
}

TEST_F(OperatorConsentTest, RevokingASessionsApprovalsLeavesOtherSessionsAlone) {
  approve_everything();
  open_session("s");
  open_session("t");
  const ConsentOutcome s_approval = ask(history_call(), "s");
  const ConsentOutcome t_approval = ask(history_call(), "t");
  ASSERT_TRUE(s_approval && *s_approval && t_approval && *t_approval);
  ASSERT_TRUE(ask(history_call()));  // no session: never named by a label

  revoke_session_approvals(*state, *binding("s").session_label);
  EXPECT_TRUE((*s_approval)->is_revoked());
  EXPECT_FALSE((*t_approval)->is_revoked());
  EXPECT_EQ(state->cached_approvals(), 2u);
  revoke_session_approvals(*state, "unknown");
  EXPECT_EQ(state->cached_approvals(), 2u);
}

// Many calls consenting while their sessions end and start again, with the
// session-end cleanup revoking approvals: each outcome is a grant or a
// cancellation, and nothing is left cached once every session ended.
TEST_F(OperatorConsentTest, ConsentingWhileSessionsEnd) {
  approve_everything();
  SessionStateStores stores;
  session::OverlayExclusions overlay;
  stores.overlay_exclusions = &overlay;
  stores.consent = state;
  register_session_state_cleanup(sessions, stores);
  const std::vector<std::string> labels = {"a", "b", "c"};
  for (const auto& label : labels) {
    open_session(label);
  }
  std::atomic<bool> done{false};
  std::atomic<int> granted{0};
  std::atomic<int> canceled{0};
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&, t] {
        for (int i = 0; i < 60; ++i) {
          const std::string& label = labels[static_cast<std::size_t>(t + i) % labels.size()];
          const ConsentOutcome outcome = ask(history_call({{"n", i % 4}}), label);
          if (outcome) {
            ASSERT_TRUE(outcome->has_value());
            ++granted;
          } else {
            ASSERT_EQ(outcome.error().kind(), Kind::canceled);
            ++canceled;
          }
        }
      });
    }
    std::jthread ender([&] {
      for (int i = 0; i < 40; ++i) {
        const std::string& label = labels[static_cast<std::size_t>(i) % labels.size()];
        end_session(label);
        open_session(label);
      }
      done = true;
    });
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(granted + canceled, 4 * 60);
  // Ending every session leaves nothing cached for any of them.
  for (const auto& label : labels) {
    end_session(label);
  }
  EXPECT_EQ(state->cached_approvals(), 0u);
}

}  // namespace
}  // namespace zor::driver::core::consent
