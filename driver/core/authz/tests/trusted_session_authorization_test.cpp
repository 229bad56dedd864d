#include "driver/core/authz/trusted_session_authorization.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "common/clock.h"
#include "driver/core/authz/permission_modes.h"
#include "driver/core/manifest/capability_manifest.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::authz {
namespace {

using namespace std::chrono_literals;
using M = PermissionMode;
using R = TrustedSessionRefusal;
using Kind = SessionAuthorizationState::Kind;

constexpr std::uint64_t kWallMs = 1'700'000'000'000;

RuntimeIdentifier trusted_generation() {
  RuntimeIdentifier id{};
  id.fill(0x6C);
  return id;
}

// A runtime's authorization as the check reads it: a ceiling of the host's
// (86400 s sessions, 3600 s idle, delegation on), the context registry, a
// gate the test can close, and a manual clock.
class TrustedAuthorizationTest : public ::testing::Test {
 public:
  TrustedAuthorizationTest() {
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(kWallMs)));
    ceiling.allowed_modes = {M::standard, M::bounded};
    ceiling.max_session_ttl_seconds = 86400;
    ceiling.max_idle_ttl_seconds = 3600;
    ceiling.trusted_mode_delegation = true;
    ceiling.user_policy_digest = std::string(64, 'u');
    ceiling.runtime_id = trusted_generation();
  }

  std::expected<TrustedSessionRecord, TrustedSessionRefusal> authorize(TrustedSessionRequest request) {
    TrustedSessionAuthority authority{[this] { return accepting; }, ceiling, contexts, clock};
    return authorize_trusted_session(authority, std::move(request));
  }

  static TrustedSessionRequest request(std::string public_session = "work", std::string transport = "pipe-1",
                                       M mode = M::standard, std::uint64_t ttl = 86400, std::uint64_t idle = 3600,
                                       std::shared_ptr<const CapabilityManifest> manifest = nullptr) {
    return TrustedSessionRequest{std::move(public_session), std::move(transport), ttl, idle, std::move(manifest),
                                 mode};
  }

  // A bounded manifest: expiry an hour after the test's wall time, idle
  // timeout as given.
  static std::shared_ptr<const CapabilityManifest> manifest(std::optional<std::uint64_t> idle_seconds = 600,
                                                            std::uint64_t expires_at = kWallMs + 3'600'000) {
    auto made = std::make_shared<CapabilityManifest>();
    made->version = 3;
    made->allowed_tools = {"click"};
    made->expires_at_unix_ms = expires_at;
    if (idle_seconds) made->idle_timeout = SecondsNanos{*idle_seconds, 0};
    return made;
  }

  ManualClock clock;
  RuntimeAuthorizationCeiling ceiling;
  TrustedSessionTable contexts{trusted_generation()};
  bool accepting = true;
};

TEST(TrustedSessionRefusalMessage, EveryCodeHasItsSentenceAndStatus) {
  const std::pair<R, std::string_view> rows[] = {
      {R::runtime_not_accepting, "the owning runtime is not accepting new sessions"},
      {R::delegation_disabled, "trusted per-session mode delegation is not enabled for this daemon"},
      {R::mode_outside_ceiling, "the requested session mode is outside the daemon authorization ceiling"},
      {R::unrestricted_unacknowledged, "unrestricted session mode lacks trusted launch-time risk acceptance"},
      {R::other_generation, "the trusted host or action connection belongs to another daemon generation"},
      {R::connection_not_owned, "the action connection is not owned by this trusted host lease"},
      {R::connection_already_bound, "the action connection already has an authorization context"},
      {R::session_already_bound, "the public or transport session is already bound to a live authorization context"},
      {R::no_live_context, "the action connection has no live authorization context"},
      {R::session_mismatch, "the public or transport session does not match the bound authorization context"},
      {R::context_expired, "the authorization context expired"},
      {R::lifetimes_outside_ceiling, "session and idle TTLs must be non-zero and within the daemon ceiling"},
      {R::manifest_required, "bounded mode requires an immutable capability manifest"},
      {R::manifest_invalid_for_mode, "the capability manifest is invalid for the selected permission mode"},
  };
  for (const auto& [code, text] : rows) {
    SCOPED_TRACE(static_cast<int>(code));
    const auto message = trusted_session_refusal_message(code);
    EXPECT_EQ(message.text, text);
    EXPECT_EQ(message.status, code == R::runtime_not_accepting ? 4u : 1u);
  }
}

TEST_F(TrustedAuthorizationTest, ChecksInTheirOrder) {
  struct Row {
    std::string name;
    std::function<void(TrustedAuthorizationTest&)> setup;
    TrustedSessionRequest request;
    std::optional<R> expected;  // none: authorized
  };
  const auto no_delegation = [](TrustedAuthorizationTest& t) { t.ceiling.trusted_mode_delegation = false; };
  const auto nothing = [](TrustedAuthorizationTest&) {};
  const Row rows[] = {
      {"host's session", nothing, request(), std::nullopt},
      // Shutting down comes before everything, a refusable request included.
      {"shutting down",
       [](TrustedAuthorizationTest& t) {
         t.accepting = false;
         t.ceiling.trusted_mode_delegation = false;
       },
       request("work", "pipe", M::unrestricted, 0, 0), R::runtime_not_accepting},
      {"delegation off", no_delegation, request(), R::delegation_disabled},
      {"delegation before the mode", no_delegation, request("work", "pipe", M::unrestricted),
       R::delegation_disabled},
      {"bounded outside {standard}, with a valid manifest",
       [](TrustedAuthorizationTest& t) { t.ceiling.allowed_modes = {M::standard}; },
       request("work", "pipe", M::bounded, 86400, 3600, manifest()), R::mode_outside_ceiling},
      {"empty mode set", [](TrustedAuthorizationTest& t) { t.ceiling.allowed_modes.clear(); }, request(),
       R::mode_outside_ceiling},
      {"unrestricted unacknowledged",
       [](TrustedAuthorizationTest& t) { t.ceiling.allowed_modes.insert(M::unrestricted); },
       request("work", "pipe", M::unrestricted), R::unrestricted_unacknowledged},
      {"unrestricted acknowledged",
       [](TrustedAuthorizationTest& t) {
         t.ceiling.allowed_modes.insert(M::unrestricted);
         t.ceiling.unrestricted_acknowledged = true;
       },
       request("work", "pipe", M::unrestricted), std::nullopt},
      {"TTL one past the maximum", nothing, request("work", "pipe", M::standard, 86401, 3600),
       R::lifetimes_outside_ceiling},
      {"idle one past the maximum", nothing, request("work", "pipe", M::standard, 86400, 3601),
       R::lifetimes_outside_ceiling},
      {"idle above TTL within the maxima", nothing, request("work", "pipe", M::standard, 600, 601),
       R::lifetimes_outside_ceiling},
      {"idle equal to TTL", nothing, request("work", "pipe", M::standard, 600, 600), std::nullopt},
      {"zero TTL", nothing, request("work", "pipe", M::standard, 0, 0), R::lifetimes_outside_ceiling},
      {"zero idle", nothing, request("work", "pipe", M::standard, 60, 0), R::lifetimes_outside_ceiling},
      {"no session maximum", [](TrustedAuthorizationTest& t) { t.ceiling.max_session_ttl_seconds.reset(); },
       request(), R::lifetimes_outside_ceiling},
      {"no idle maximum", [](TrustedAuthorizationTest& t) { t.ceiling.max_idle_ttl_seconds.reset(); }, request(),
       R::lifetimes_outside_ceiling},
      // A bounded request without a manifest is missed only after the mode
      // and the lifetimes passed.
      {"bounded without manifest, bad lifetimes", nothing, request("work", "pipe", M::bounded, 86401, 3600),
       R::lifetimes_outside_ceiling},
      {"bounded without manifest", nothing, request("work", "pipe", M::bounded), R::manifest_required},
      {"bounded with manifest", nothing, request("work", "pipe", M::bounded, 86400, 3600, manifest()),
       std::nullopt},
      {"bounded manifest without idle timeout", nothing,
       request("work", "pipe", M::bounded, 86400, 3600, manifest(std::nullopt)), R::manifest_invalid_for_mode},
      {"expired manifest in standard mode", nothing,
       request("work", "pipe", M::standard, 86400, 3600, manifest(600, kWallMs - 1)),
       R::manifest_invalid_for_mode},
      {"manifest through its last millisecond", nothing,
       request("work", "pipe", M::standard, 86400, 3600, manifest(600, kWallMs)), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TrustedAuthorizationTest& fresh = *this;
    // Each row on the fixture's defaults and an empty registry.
    fresh.accepting = true;
    fresh.ceiling = RuntimeAuthorizationCeiling{};
    fresh.ceiling.allowed_modes = {M::standard, M::bounded};
    fresh.ceiling.max_session_ttl_seconds = 86400;
    fresh.ceiling.max_idle_ttl_seconds = 3600;
    fresh.ceiling.trusted_mode_delegation = true;
    revoke_all_trusted_sessions(contexts);
    row.setup(fresh);
    const auto outcome = authorize(row.request);
    if (row.expected) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), *row.expected);
      EXPECT_EQ(contexts.size(), 0u);
    } else {
      ASSERT_TRUE(outcome) << trusted_session_refusal_message(outcome.error()).text;
      EXPECT_EQ(contexts.size(), 1u);
    }
  }
}

TEST_F(TrustedAuthorizationTest, BindsAFreshContextUnderItsActionConnection) {
  auto outcome = authorize(request("work", "pipe-1", M::bounded, 7200, 3600, manifest(600)));
  ASSERT_TRUE(outcome);
  const TrustedSessionRecord& record = *outcome;
  EXPECT_EQ(record.public_session, "work");
  EXPECT_EQ(record.generation, trusted_generation());
  EXPECT_NE(record.host_lease, record.action_connection);
  EXPECT_EQ(contexts.find(record.action_connection), record.context);

  const SessionAuthorizationContext& context = *record.context;
  EXPECT_EQ(context.runtime_id, trusted_generation());
  EXPECT_EQ(context.public_session, "work");
  EXPECT_EQ(context.session_identity, "pipe-1");
  EXPECT_EQ(context.user_policy_digest, std::string(64, 'u'));
  EXPECT_EQ(context.managed_policy_digest, std::nullopt);
  EXPECT_EQ(context.permission_mode, M::bounded);
  EXPECT_EQ(context.expires_at_unix_ms, kWallMs + 7'200'000);
  ASSERT_TRUE(context.trusted);
  EXPECT_EQ(context.trusted->flags, kTrustedContextFlags);
  EXPECT_EQ(context.trusted->key, record.action_connection);
  EXPECT_EQ(context.trusted->host_lease, record.host_lease);
  ASSERT_TRUE(context.authorization);
  const auto& limits = context.authorization->limits();
  EXPECT_EQ(limits.expires_at_unix_ms, kWallMs + 3'600'000);  // the manifest's
  EXPECT_EQ(limits.deadline, clock.now() + 7200s);
  EXPECT_EQ(session_authorization_current_state(*context.authorization).kind, Kind::active);

  // Two sessions never share a lease or a connection.
  auto second = authorize(request("other", "pipe-2"));
  ASSERT_TRUE(second);
  EXPECT_NE(second->host_lease, record.host_lease);
  EXPECT_NE(second->action_connection, record.action_connection);
  EXPECT_EQ(second->context->authorization->limits().expires_at_unix_ms, std::nullopt);
}

TEST_F(TrustedAuthorizationTest, ManifestIdleTimeoutOnlyLowersTheIdleTtl) {
  const struct {
    std::optional<std::uint64_t> manifest_idle;  // none: no manifest
    std::uint64_t expected;
  } rows[] = {{600, 600}, {3600, 3600}, {7200, 3600}, {std::nullopt, 3600}};
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(n);
    auto outcome = authorize(request("s" + std::to_string(n), "t" + std::to_string(n), M::standard, 86400, 3600,
                                     row.manifest_idle ? manifest(*row.manifest_idle) : nullptr));
    ++n;
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->context->authorization->limits().idle_timeout, (SecondsNanos{row.expected, 0}));
  }
}

TEST_F(TrustedAuthorizationTest, ALiveSessionKeepsItsLabelsUntilItLapsesAndIsPurged) {
  auto first = authorize(request("work", "pipe-1", M::standard, 120, 60));
  ASSERT_TRUE(first);

  // The same public session, or the same transport session, while the
  // first lives.
  EXPECT_EQ(authorize(request("work", "pipe-2")).error(), R::session_already_bound);
  EXPECT_EQ(authorize(request("elsewhere", "pipe-1")).error(), R::session_already_bound);
  // Comparison is byte for byte: other texts pass.
  EXPECT_TRUE(authorize(request("work ", "pipe-1 ")));
  EXPECT_EQ(contexts.size(), 2u);

  // The first lapses (idle); nothing removes it yet.
  clock.advance(61s);
  EXPECT_EQ(contexts.size(), 2u);
  // The next authorization purges every lapsed context, then binds.
  auto again = authorize(request("work", "pipe-1", M::standard, 120, 120));
  ASSERT_TRUE(again);
  EXPECT_EQ(contexts.size(), 2u);
  EXPECT_EQ(contexts.find(first->action_connection), nullptr);
  EXPECT_EQ(contexts.find(again->action_connection), again->context);
}

TEST_F(TrustedAuthorizationTest, AContextPurgedByAnotherIsAlreadyLapsedForItsHolders) {
  auto first = authorize(request("work", "pipe-1", M::standard, 100, 100));
  ASSERT_TRUE(first);
  clock.advance(100s);
  clock.advance(1ms);
  ASSERT_TRUE(authorize(request("other", "pipe-2")));
  EXPECT_EQ(contexts.find(first->action_connection), nullptr);
  EXPECT_EQ(session_authorization_current_state(*first->context->authorization).kind, Kind::expired);
}

TEST_F(TrustedAuthorizationTest, ResolutionRefusesWhatACallMayNotUse) {
  auto bound = authorize(request("work", "pipe-1", M::standard, 100, 100));
  ASSERT_TRUE(bound);
  const auto key = bound->action_connection;
  RuntimeIdentifier other = trusted_generation();
  other[0] ^= 1;

  EXPECT_EQ(contexts.resolve(key, trusted_generation(), "work", "pipe-1").value(), bound->context);
  EXPECT_EQ(contexts.resolve(bound->host_lease, trusted_generation(), "work", "pipe-1").error(), R::no_live_context);
  EXPECT_EQ(contexts.resolve(key, other, "work", "pipe-1").error(), R::other_generation);
  EXPECT_EQ(contexts.resolve(key, trusted_generation(), "work", "pipe-2").error(), R::session_mismatch);
  EXPECT_EQ(contexts.resolve(key, trusted_generation(), "Work", "pipe-1").error(), R::session_mismatch);

  // A lapsed entry stays until resolution sees it, which removes it.
  clock.advance(101s);
  EXPECT_EQ(contexts.size(), 1u);
  EXPECT_EQ(contexts.resolve(key, trusted_generation(), "work", "pipe-1").error(), R::context_expired);
  EXPECT_EQ(contexts.size(), 0u);
  EXPECT_EQ(contexts.resolve(key, trusted_generation(), "work", "pipe-1").error(), R::no_live_context);
}

TEST_F(TrustedAuthorizationTest, ReleasingALeaseRevokesEveryContextItCarries) {
  auto first = authorize(request("work", "pipe-1"));
  auto other = authorize(request("other", "pipe-2"));
  ASSERT_TRUE(first && other);
  // A second context under the first session's lease (as a later action
  // connection of the same host would carry).
  auto joined = std::make_shared<SessionAuthorizationContext>(*first->context);
  joined->authorization = std::make_shared<SessionAuthorization>(clock, SessionAuthorizationLimits{});
  joined->public_session = "joined";
  joined->session_identity = "pipe-3";
  TrustedSessionKey joined_key{};
  joined_key.fill(0x33);
  contexts.enter(joined_key, joined);
  ASSERT_EQ(contexts.size(), 3u);

  // Another generation's release removes nothing.
  RuntimeIdentifier stale = trusted_generation();
  stale[15] ^= 1;
  revoke_trusted_host_lease(contexts, stale, first->host_lease);
  EXPECT_EQ(contexts.size(), 3u);
  EXPECT_EQ(session_authorization_current_state(*first->context->authorization).kind, Kind::active);

  revoke_trusted_host_lease(contexts, trusted_generation(), first->host_lease);
  EXPECT_EQ(contexts.size(), 1u);
  EXPECT_EQ(session_authorization_current_state(*first->context->authorization).kind, Kind::revoked);
  EXPECT_EQ(session_authorization_current_state(*joined->authorization).kind, Kind::revoked);
  EXPECT_EQ(session_authorization_current_state(*other->context->authorization).kind, Kind::active);
  EXPECT_EQ(contexts.find(other->action_connection), other->context);
}

TEST(TrustedSessionLabels, NonBlankKeepsTheTextUntrimmed) {
  EXPECT_EQ(non_blank_string(std::nullopt), std::nullopt);
  EXPECT_EQ(non_blank_string(""), std::nullopt);
  EXPECT_EQ(non_blank_string("   "), std::nullopt);
  EXPECT_EQ(non_blank_string("\t\r\n\u3000\u00a0"), std::nullopt);
  EXPECT_EQ(non_blank_string(" a "), " a ");
  // An ill-formed byte is not white space.
  EXPECT_EQ(non_blank_string(" \xff "), " \xff ");
}

TEST(TrustedSessionLabels, DirectLabelsAreFreshVersionFourUuids) {
  const std::string first = direct_session_label();
  const std::string second = direct_session_label();
  EXPECT_NE(first, second);
  for (const std::string& label : {first, second}) {
    ASSERT_EQ(label.size(), 43u) << label;
    EXPECT_TRUE(label.starts_with("direct-"));
    const std::string uuid = label.substr(7);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        EXPECT_EQ(uuid[i], '-');
      } else {
        EXPECT_TRUE((uuid[i] >= '0' && uuid[i] <= '9') || (uuid[i] >= 'a' && uuid[i] <= 'f')) << uuid;
      }
    }
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(std::string_view("89ab").find(uuid[19]), std::string_view::npos);
  }
}

TEST(TrustedSessionManifest, LoadFailureCarriesTheLoadersText) {
  ManualClock clock;
  auto desktop = platform::sim::SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}]}})");
  ASSERT_TRUE(desktop);
  const auto missing = load_trusted_session_manifest("/nonexistent/zor-trusted.yaml", **desktop, clock);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid capability manifest: failed to read capability manifest /nonexistent/zor-trusted.yaml: No such "
            "file or directory (os error 2)");
  const auto with_nul = load_trusted_session_manifest(std::string_view("a\0b", 3), **desktop, clock);
  ASSERT_FALSE(with_nul);
  EXPECT_TRUE(with_nul.error().starts_with("invalid capability manifest: ")) << with_nul.error();
}

}  // namespace
}  // namespace zor::driver::core::authz
