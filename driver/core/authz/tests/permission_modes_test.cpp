#include "driver/core/authz/permission_modes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "common/tests/bounded_wait.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/manifest/loading.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::authz {
namespace {

using namespace std::chrono_literals;
using home::MapEnvironment;
using Kind = SessionAuthorizationState::Kind;

const std::string kUnknownTail = "'; expected standard, bounded, or unrestricted";
const std::string kCannotCombine =
    "--dangerously-bypass-approvals cannot be combined with a non-unrestricted --permission-mode";
const std::string kRequiresSwitch =
    "permission mode unrestricted requires --dangerously-bypass-approvals at trusted daemon startup";
const std::string kOutsideCeiling = "compatibility permission mode is outside the runtime ceiling";
const std::string kConflict =
    "ZOR_DRIVER_CAPABILITY_MANIFEST_FILE conflicts with deprecated ZOR_DRIVER_SESSION_POLICY_FILE";

// "standard", "bounded", "unrestricted", or the refusal's text.
std::string mode_outcome(const PermissionModeOutcome& outcome) {
  return outcome ? std::string(permission_mode_text(*outcome)) : outcome.error();
}

TEST(PermissionModes, EnvironmentModeAndSwitch) {
  struct Row {
    std::optional<std::string> mode;
    std::optional<std::string> bypass;
    std::string expected;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, "standard"},
      {"standard", std::nullopt, "standard"},
      {"bounded", "", "bounded"},
      {"autonomous", "0", "bounded"},
      {"unrestricted", "1", "unrestricted"},
      {"yolo", " TRUE ", "unrestricted"},
      {"unrestricted", "On", "unrestricted"},
      {"unrestricted", "\u00a0yes\u2003\n", "unrestricted"},
      // Words are exact: no case folding, no trimming.
      {"Unrestricted", "1", "unknown permission mode 'Unrestricted" + kUnknownTail},
      {" standard", std::nullopt, "unknown permission mode ' standard" + kUnknownTail},
      {"", std::nullopt, "unknown permission mode '" + kUnknownTail},
      {"Yolo", std::nullopt, "unknown permission mode 'Yolo" + kUnknownTail},
      // An unset mode is standard, which the switch may not accompany.
      {std::nullopt, "1", kCannotCombine},
      {"bounded", "yes", kCannotCombine},
      {"autonomous", "true", kCannotCombine},
      {"unrestricted", std::nullopt, kRequiresSwitch},
      {"unrestricted", "0", kRequiresSwitch},
      {"unrestricted", "no", kRequiresSwitch},
      {"unrestricted", "false", kRequiresSwitch},
      {"unrestricted", "", kRequiresSwitch},
      {"yolo", "2", kRequiresSwitch},
      {"unrestricted", "t rue", kRequiresSwitch},
      // Lower-casing is ASCII only.
      {"unrestricted", "\xef\xbc\xb4RUE", kRequiresSwitch},
      // Bytes that are not UTF-8: a mode counts as standard, a switch as off.
      {"unrestricted\xff", std::nullopt, "standard"},
      {"\xc3", "1", kCannotCombine},
      {"unrestricted", "1\xff", kRequiresSwitch},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode.value_or("<unset>") + " / " + row.bypass.value_or("<unset>"));
    MapEnvironment environment;
    if (row.mode) environment.set(std::string(kPermissionModeVariable), *row.mode);
    if (row.bypass) environment.set(std::string(kBypassApprovalsVariable), *row.bypass);
    EXPECT_EQ(mode_outcome(read_environment_permission_mode(environment)), row.expected);
  }
}

TEST(PermissionModes, SwitchAloneOnAnyVariable) {
  MapEnvironment environment{{"A", " yes"}, {"B", "y"}};
  EXPECT_TRUE(environment_approval_switch(environment, "A"));
  EXPECT_FALSE(environment_approval_switch(environment, "B"));
  EXPECT_FALSE(environment_approval_switch(environment, "C"));
  EXPECT_FALSE(environment_approval_switch(environment));
}

// A `MapEnvironment` that counts how often each variable is read.
class CountingEnvironment final : public home::Environment {
 public:
  explicit CountingEnvironment(MapEnvironment values) : values_(std::move(values)) {}
  std::optional<std::string> get(std::string_view name) const override {
    std::lock_guard lock(mutex_);
    ++reads_[std::string(name)];
    return values_.get(name);
  }
  int reads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto found = reads_.find(std::string(name));
    return found == reads_.end() ? 0 : found->second;
  }
  void set(std::string name, std::string value) {
    std::lock_guard lock(mutex_);
    values_.set(std::move(name), std::move(value));
  }

 private:
  mutable std::mutex mutex_;
  MapEnvironment values_;
  mutable std::map<std::string, int> reads_;
};

constexpr std::string_view kBoundedManifest =
    "version: 3\nexpires_after: 1h\nidle_timeout: 10m\nallow: {tools: [click]}\n";
constexpr std::string_view kOtherManifest = "version: 3\nexpires_after: 2h\nidle_timeout: 5m\nallow: {tools: [drag]}\n";
constexpr std::string_view kShapelessManifest = "version: 3\nexpires_after: 1h\nallow: {tools: [click]}\n";

class PermissionModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = platform::sim::SimDesktop::from_text(R"({"volume": {"drives": [{"letter": "C"}]}})");
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    clock_.set_wall(std::chrono::system_clock::time_point(1'700'000'000'000ms));
    folder_ =
        std::filesystem::temp_directory_path() / ("zor-permission-modes-" + std::to_string(::getpid()) + "-" +
                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string write(const std::string& name, std::string_view bytes) {
    const auto path = folder_ / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  std::shared_ptr<const CapabilityManifest> load(std::string_view bytes) {
    auto loaded = manifest::load_capability_manifest_bytes("m.yaml", bytes, *desktop_, clock_);
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? *loaded : nullptr;
  }

  static RuntimeAuthorizationCeiling ceiling(std::set<PermissionMode> modes, bool acknowledged = false) {
    RuntimeAuthorizationCeiling c;
    c.allowed_modes = std::move(modes);
    c.unrestricted_acknowledged = acknowledged;
    c.user_policy_digest = std::string(64, 'u');
    c.runtime_id.fill(0x5A);
    return c;
  }

  std::unique_ptr<platform::sim::SimDesktop> desktop_;
  ManualClock clock_;
  std::filesystem::path folder_;
};

TEST_F(PermissionModesTest, CellsAreReadOnceAndKept) {
  CountingEnvironment environment(MapEnvironment{{std::string(kPermissionModeVariable), "yolo"}});
  AuthorizationEnvironment authorization(environment, *desktop_, clock_);
  const PermissionModeOutcome& first = authorization.environment_permission_mode();
  EXPECT_EQ(mode_outcome(first), kRequiresSwitch);
  // Later changes to the environment do not matter, a failure included.
  environment.set(std::string(kBypassApprovalsVariable), "1");
  environment.set(std::string(kCapabilityManifestVariable), write("m.yaml", kBoundedManifest));
  EXPECT_EQ(&authorization.environment_permission_mode(), &first);
  EXPECT_EQ(mode_outcome(authorization.environment_permission_mode()), kRequiresSwitch);
  EXPECT_EQ(environment.reads(kPermissionModeVariable), 1);

  // A fresh object over the same environment reads it anew.
  AuthorizationEnvironment again(environment, *desktop_, clock_);
  EXPECT_EQ(mode_outcome(again.environment_permission_mode()), "unrestricted");
  ASSERT_TRUE(again.environment_capability_manifest());
  EXPECT_NE(*again.environment_capability_manifest(), nullptr);
}

TEST_F(PermissionModesTest, EnvironmentManifestVariables) {
  const std::string path = write("m.yaml", kBoundedManifest);
  const std::string same_file = (folder_ / "." / "m.yaml").string();
  const std::string missing = (folder_ / "absent.yaml").string();
  const std::string digest = load(kBoundedManifest)->digest;
  struct Row {
    std::optional<std::string> current;
    std::optional<std::string> deprecated;
    std::string expected;  // "none", "loaded", or the text (a prefix for read failures)
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, "none"},
      {path, std::nullopt, "loaded"},
      {std::nullopt, path, "loaded"},
      {path, path, "loaded"},
      // Only the bytes are compared, even when both name one file.
      {path, same_file, kConflict},
      {path, "", kConflict},
      {missing, path, kConflict},
      {missing, std::nullopt, "failed to read capability manifest " + missing + ": "},
      {std::nullopt, missing, "failed to read capability manifest " + missing + ": "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.current.value_or("<unset>") + " / " + row.deprecated.value_or("<unset>"));
    MapEnvironment environment;
    if (row.current) environment.set(std::string(kCapabilityManifestVariable), *row.current);
    if (row.deprecated) environment.set(std::string(kSessionPolicyVariable), *row.deprecated);
    AuthorizationEnvironment authorization(environment, *desktop_, clock_);
    const EnvironmentManifestOutcome& outcome = authorization.environment_capability_manifest();
    if (row.expected == "none") {
      ASSERT_TRUE(outcome);
      EXPECT_EQ(*outcome, nullptr);
    } else if (row.expected == "loaded") {
      ASSERT_TRUE(outcome) << outcome.error();
      ASSERT_NE(*outcome, nullptr);
      EXPECT_EQ((*outcome)->digest, digest);
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().starts_with(row.expected)) << outcome.error();
    }
  }
}

TEST_F(PermissionModesTest, CeilingChecksInFixedOrder) {
  MapEnvironment environment;
  AuthorizationEnvironment authorization(environment, *desktop_, clock_);
  const auto bounded = load(kBoundedManifest);
  const auto shapeless = load(kShapelessManifest);
  auto expired = std::make_shared<CapabilityManifest>(*bounded);
  expired->expires_at_unix_ms = 1'699'999'999'999;
  const std::string shape_text = "bounded mode requires capability manifest expires_after and idle_timeout";
  using M = PermissionMode;
  struct Row {
    RuntimeAuthorizationCeiling ceiling;
    PermissionMode mode;
    std::shared_ptr<const CapabilityManifest> manifest;
    std::string expected;
  };
  const Row rows[] = {
      {ceiling({M::standard}), M::standard, nullptr, "ok"},
      {ceiling({}), M::standard, nullptr, kOutsideCeiling},
      {ceiling({M::standard}), M::bounded, bounded, kOutsideCeiling},
      {ceiling({M::unrestricted}), M::unrestricted, nullptr, kOutsideCeiling},
      {ceiling({M::unrestricted}, true), M::unrestricted, nullptr, "ok"},
      {ceiling({M::standard}, true), M::unrestricted, nullptr, kOutsideCeiling},
      // The ceiling is checked before the manifest is missed.
      {ceiling({M::standard}), M::bounded, nullptr, kOutsideCeiling},
      {ceiling({M::bounded}), M::bounded, nullptr, "bounded compatibility mode requires a capability manifest"},
      {ceiling({M::standard, M::bounded, M::unrestricted}, true), M::bounded, nullptr,
       "bounded compatibility mode requires a capability manifest"},
      {ceiling({M::bounded}), M::bounded, shapeless, shape_text},
      {ceiling({M::bounded}), M::bounded, expired, "capability manifest expired"},
      {ceiling({M::bounded}), M::bounded, bounded, "ok"},
      // Outside bounded mode a manifest is only checked for expiry.
      {ceiling({M::standard}), M::standard, shapeless, "ok"},
      {ceiling({M::standard}), M::standard, expired, "capability manifest expired"},
      {ceiling({M::unrestricted}, true), M::unrestricted, expired, "capability manifest expired"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(permission_mode_text(row.mode)) + " with " +
                 std::to_string(row.ceiling.allowed_modes.size()) + " modes");
    const ContextOutcome outcome = authorization.check_permission_mode_ceiling(row.ceiling, row.mode, row.manifest);
    EXPECT_EQ(outcome ? std::string("ok") : outcome.error(), row.expected);
    if (outcome) {
      const SessionAuthorizationContext& context = **outcome;
      EXPECT_EQ(context.permission_mode, row.mode);
      EXPECT_EQ(context.manifest, row.manifest);
      EXPECT_EQ(context.runtime_id, row.ceiling.runtime_id);
      EXPECT_EQ(context.user_policy_digest, row.ceiling.user_policy_digest);
      EXPECT_EQ(context.managed_policy_digest, std::nullopt);
      EXPECT_EQ(context.expires_at_unix_ms, std::nullopt);
      EXPECT_FALSE(context.trusted);
      EXPECT_FALSE(context.public_session);
      ASSERT_NE(context.authorization, nullptr);
      const SessionAuthorizationLimits& limits = context.authorization->limits();
      EXPECT_EQ(limits.deadline, std::nullopt);
      EXPECT_EQ(limits.expires_at_unix_ms, row.manifest ? row.manifest->expires_at_unix_ms : std::nullopt);
      EXPECT_EQ(limits.idle_timeout, row.manifest ? row.manifest->idle_timeout : std::nullopt);
    }
  }
}

TEST_F(PermissionModesTest, EnvironmentManifestContextsShareOneRecord) {
  const std::string path = write("m.yaml", kBoundedManifest);
  MapEnvironment environment{{std::string(kPermissionModeVariable), "bounded"},
                             {std::string(kCapabilityManifestVariable), path}};
  AuthorizationEnvironment authorization(environment, *desktop_, clock_);
  const RuntimeAuthorizationCeiling bounded_ceiling = ceiling({PermissionMode::bounded, PermissionMode::standard});

  auto first = authorization.compatibility_authorization_from_environment(bounded_ceiling);
  ASSERT_TRUE(first) << first.error();
  clock_.advance(1min);
  auto second = authorization.compatibility_authorization_from_environment(bounded_ceiling);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*first, *second);
  EXPECT_EQ((*first)->authorization, (*second)->authorization);
  EXPECT_EQ((*first)->manifest, *authorization.environment_capability_manifest());

  // The same file loaded again (a later expiry, the same digest) still
  // shares the environment's record, in any mode; its limits are the
  // environment manifest's.
  auto reloaded = load(kBoundedManifest);
  ASSERT_NE(reloaded->expires_at_unix_ms, (*first)->manifest->expires_at_unix_ms);
  auto third = authorization.check_permission_mode_ceiling(bounded_ceiling, PermissionMode::standard, reloaded);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ((*third)->authorization, (*first)->authorization);
  EXPECT_EQ((*third)->manifest, reloaded);
  EXPECT_EQ((*first)->authorization->limits().expires_at_unix_ms, (*first)->manifest->expires_at_unix_ms);

  // Any other manifest, or none, gets a record of its own.
  auto other =
      authorization.check_permission_mode_ceiling(bounded_ceiling, PermissionMode::bounded, load(kOtherManifest));
  auto none = authorization.check_permission_mode_ceiling(bounded_ceiling, PermissionMode::standard, nullptr);
  ASSERT_TRUE(other);
  ASSERT_TRUE(none);
  EXPECT_NE((*other)->authorization, (*first)->authorization);
  EXPECT_NE((*none)->authorization, (*first)->authorization);
  auto none_again = authorization.check_permission_mode_ceiling(bounded_ceiling, PermissionMode::standard, nullptr);
  EXPECT_NE((*none_again)->authorization, (*none)->authorization);

  // Revoking through one context revokes them all; the others stay.
  revoke_session_authorization(*(*second)->authorization);
  EXPECT_EQ(session_authorization_current_state(*(*first)->authorization).kind, Kind::revoked);
  EXPECT_EQ(session_authorization_current_state(*(*third)->authorization).kind, Kind::revoked);
  EXPECT_EQ(session_authorization_current_state(*(*other)->authorization).kind, Kind::active);
  EXPECT_EQ(session_authorization_current_state(*(*none)->authorization).kind, Kind::active);

  // Another environment object keeps its own record.
  AuthorizationEnvironment separate(environment, *desktop_, clock_);
  auto fresh = separate.compatibility_authorization_from_environment(bounded_ceiling);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(session_authorization_current_state(*(*fresh)->authorization).kind, Kind::active);
}

TEST_F(PermissionModesTest, SharedRecordLapsesTogether) {
  const std::string path = write("m.yaml", kBoundedManifest);
  MapEnvironment environment{{std::string(kPermissionModeVariable), "autonomous"},
                             {std::string(kSessionPolicyVariable), path}};
  AuthorizationEnvironment authorization(environment, *desktop_, clock_);
  const RuntimeAuthorizationCeiling bounded_ceiling = ceiling({PermissionMode::bounded});
  auto first = authorization.compatibility_authorization_from_environment(bounded_ceiling);
  auto second = authorization.compatibility_authorization_from_environment(bounded_ceiling);
  ASSERT_TRUE(first && second);
  // Activity on one keeps both alive; idleness past ten minutes ends both.
  clock_.advance(9min);
  EXPECT_EQ(record_session_authorization_activity(*(*first)->authorization), std::nullopt);
  clock_.advance(9min);
  EXPECT_EQ(session_authorization_current_state(*(*second)->authorization).kind, Kind::active);
  clock_.advance(2min);
  EXPECT_EQ(session_authorization_current_state(*(*second)->authorization).kind, Kind::idle_expired);
  EXPECT_EQ(session_authorization_current_state(*(*first)->authorization).kind, Kind::idle_expired);
}

TEST_F(PermissionModesTest, CompatibilityPassesEnvironmentFailuresOn) {
  const RuntimeAuthorizationCeiling everything =
      ceiling({PermissionMode::standard, PermissionMode::bounded, PermissionMode::unrestricted}, true);
  {
    // The mode's text comes before the manifest is looked at.
    CountingEnvironment environment(MapEnvironment{{std::string(kPermissionModeVariable), "Bounded"},
                                                   {std::string(kCapabilityManifestVariable), "a"},
                                                   {std::string(kSessionPolicyVariable), "b"}});
    AuthorizationEnvironment authorization(environment, *desktop_, clock_);
    auto outcome = authorization.compatibility_authorization_from_environment(everything);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "unknown permission mode 'Bounded" + kUnknownTail);
    EXPECT_EQ(environment.reads(kCapabilityManifestVariable), 0);
  }
  {
    MapEnvironment environment{{std::string(kCapabilityManifestVariable), "a"},
                               {std::string(kSessionPolicyVariable), "b"}};
    AuthorizationEnvironment authorization(environment, *desktop_, clock_);
    auto outcome = authorization.compatibility_authorization_from_environment(everything);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kConflict);
    // A failed environment manifest shares nothing: an explicit manifest
    // gets its own record.
    auto explicit_manifest = load(kBoundedManifest);
    auto first = authorization.check_permission_mode_ceiling(everything, PermissionMode::bounded, explicit_manifest);
    auto second = authorization.check_permission_mode_ceiling(everything, PermissionMode::bounded, explicit_manifest);
    ASSERT_TRUE(first && second);
    EXPECT_NE((*first)->authorization, (*second)->authorization);
  }
  {
    // Bounded from the environment without a manifest.
    MapEnvironment environment{{std::string(kPermissionModeVariable), "bounded"}};
    AuthorizationEnvironment authorization(environment, *desktop_, clock_);
    auto outcome = authorization.compatibility_authorization_from_environment(everything);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "bounded compatibility mode requires a capability manifest");
  }
  {
    // Bounded with an environment manifest lacking an idle timeout.
    MapEnvironment environment{{std::string(kPermissionModeVariable), "bounded"},
                               {std::string(kCapabilityManifestVariable), write("s.yaml", kShapelessManifest)}};
    AuthorizationEnvironment authorization(environment, *desktop_, clock_);
    auto outcome = authorization.compatibility_authorization_from_environment(everything);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "bounded mode requires capability manifest expires_after and idle_timeout");
  }
}

TEST_F(PermissionModesTest, EnvironmentRuntimeCeiling) {
  using policy::LoadedPermissionPolicy;
  using policy::PolicyLoadFailed;
  using policy::PolicyNotConfigured;
  const std::string user_digest(64, '1');
  const std::string managed_digest(64, '2');

  auto built = build_environment_runtime_ceiling(PermissionMode::bounded, LoadedPermissionPolicy{user_digest, nullptr},
                                                 PolicyNotConfigured{});
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->allowed_modes, std::set<PermissionMode>{PermissionMode::bounded});
  EXPECT_FALSE(built->unrestricted_acknowledged);
  EXPECT_EQ(built->user_policy_digest, user_digest);
  EXPECT_EQ(built->managed_policy_digest, std::nullopt);
  auto again = build_environment_runtime_ceiling(PermissionMode::bounded, PolicyNotConfigured{},
                                                 LoadedPermissionPolicy{managed_digest, nullptr});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->user_policy_digest, std::nullopt);
  EXPECT_EQ(again->managed_policy_digest, managed_digest);
  EXPECT_NE(again->runtime_id, built->runtime_id);

  auto unrestricted =
      build_environment_runtime_ceiling(PermissionMode::unrestricted, PolicyNotConfigured{}, PolicyNotConfigured{});
  ASSERT_TRUE(unrestricted);
  EXPECT_TRUE(unrestricted->unrestricted_acknowledged);

  // Failures pass on unprefixed: the mode's, then the user policy's, then
  // the managed policy's.
  const PermissionModeOutcome refused = std::unexpected(kRequiresSwitch);
  EXPECT_EQ(build_environment_runtime_ceiling(refused, PolicyLoadFailed{"user broke"}, PolicyNotConfigured{}).error(),
            kRequiresSwitch);
  EXPECT_EQ(build_environment_runtime_ceiling(PermissionMode::standard, PolicyLoadFailed{"user broke"},
                                              PolicyLoadFailed{"managed broke"})
                .error(),
            "user broke");
  EXPECT_EQ(build_environment_runtime_ceiling(PermissionMode::standard, LoadedPermissionPolicy{user_digest, nullptr},
                                              PolicyLoadFailed{"managed broke"})
                .error(),
            "managed broke");

  // Under the environment's own ceiling the mode checks always pass, and the
  // context carries the ceiling's digests and identifier.
  MapEnvironment environment{{std::string(kPermissionModeVariable), "yolo"},
                             {std::string(kBypassApprovalsVariable), "true"}};
  AuthorizationEnvironment authorization(environment, *desktop_, clock_);
  auto own = build_environment_runtime_ceiling(authorization.environment_permission_mode(),
                                               LoadedPermissionPolicy{user_digest, nullptr},
                                               LoadedPermissionPolicy{managed_digest, nullptr});
  ASSERT_TRUE(own);
  auto context = authorization.compatibility_authorization_from_environment(*own);
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ((*context)->permission_mode, PermissionMode::unrestricted);
  EXPECT_EQ((*context)->runtime_id, own->runtime_id);
  EXPECT_EQ((*context)->user_policy_digest, user_digest);
  EXPECT_EQ((*context)->managed_policy_digest, managed_digest);
  EXPECT_EQ((*context)->manifest, nullptr);
}

// First users on many threads: one load, one answer for all, a failure
// included.
TEST_F(PermissionModesTest, ConcurrentFirstUseLoadsOnce) {
  const std::string path = write("m.yaml", kBoundedManifest);
  struct Setup {
    MapEnvironment values;
    bool loads;
  };
  const Setup setups[] = {
      {MapEnvironment{{std::string(kPermissionModeVariable), "bounded"},
                      {std::string(kCapabilityManifestVariable), path}},
       true},
      {MapEnvironment{{std::string(kPermissionModeVariable), "nope"},
                      {std::string(kCapabilityManifestVariable), (folder_ / "absent.yaml").string()}},
       false},
  };
  constexpr int kThreads = 12;
  for (const Setup& setup : setups) {
    CountingEnvironment environment(setup.values);
    AuthorizationEnvironment authorization(environment, *desktop_, clock_);
    const RuntimeAuthorizationCeiling bounded_ceiling = ceiling({PermissionMode::bounded});
    std::vector<const PermissionModeOutcome*> modes(kThreads);
    std::vector<const EnvironmentManifestOutcome*> manifests(kThreads);
    std::vector<std::shared_ptr<SessionAuthorization>> records(kThreads);
    ::zor::testing_support::BoundedLatch start(kThreads);
    {
      std::vector<std::jthread> threads;
      for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
          start.arrive_and_wait();
          // Half ask for the manifest first, half for the mode.
          if (i % 2 == 0) {
            manifests[i] = &authorization.environment_capability_manifest();
            modes[i] = &authorization.environment_permission_mode();
          } else {
            modes[i] = &authorization.environment_permission_mode();
            manifests[i] = &authorization.environment_capability_manifest();
          }
          if (auto context = authorization.compatibility_authorization_from_environment(bounded_ceiling)) {
            records[i] = (*context)->authorization;
          }
        });
      }
    }
    EXPECT_EQ(environment.reads(kPermissionModeVariable), 1);
    EXPECT_EQ(environment.reads(kCapabilityManifestVariable), 1);
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_EQ(modes[i], modes[0]);
      EXPECT_EQ(manifests[i], manifests[0]);
      EXPECT_EQ(records[i], records[0]);
    }
    if (setup.loads) {
      ASSERT_TRUE(*manifests[0]);
      EXPECT_NE(**manifests[0], nullptr);
      EXPECT_NE(records[0], nullptr);
    } else {
      EXPECT_FALSE(*modes[0]);
      ASSERT_FALSE(*manifests[0]);
      EXPECT_TRUE(manifests[0]->error().starts_with("failed to read capability manifest ")) << manifests[0]->error();
      EXPECT_EQ(records[0], nullptr);
    }
  }
}

}  // namespace
}  // namespace zor::driver::core::authz
