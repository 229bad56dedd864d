#include "driver/core/authz/call_authorization.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "driver/core/consent/approvals.h"
#include "driver/core/home/environment.h"
#include "driver/core/manifest/capability_manifest.h"
#include "lib/rego/tests/test_util.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::authz {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::int64_t kOwnPid = 4242;

policy::PolicySlot yaml_slot(std::string_view text) {
  auto compiled = policy::compile_yaml_permission_policy(text);
  EXPECT_TRUE(compiled) << text;
  return policy::LoadedPermissionPolicy{"digest",
                                        std::shared_ptr<const policy::PermissionPolicy>(std::move(compiled).value())};
}

// What the context's authorization record has gone through.
// The record's limits: a deadline 100 s after it was made and an idle
// timeout of 10 s (none for the deadline's own cases, so only the deadline
// can decide them).
enum class Lapse {
  none,
  idle,            // 11 s without activity
  idle_at_limit,   // exactly 10 s: lapsed
  idle_short,      // a nanosecond short of 10 s: still active
  expired,         // at the deadline, no idle timeout: lapsed
  expired_short,   // a nanosecond short of the deadline, no idle timeout
  revoked,
  missing
};

struct AuthzCase {
  const char* name;
  const char* tool;
  Json arguments;
  // Expected: nothing for success, else the error's full text.
  const char* refused = nullptr;
  const policy::PolicySlot* managed = nullptr;
  const policy::PolicySlot* user = nullptr;
  PermissionMode mode = PermissionMode::standard;
  std::function<std::shared_ptr<const CapabilityManifest>()> manifest;
  Lapse lapse = Lapse::none;
};

class CallAuthorizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = platform::sim::SimDesktop::from_text(
        R"({"self": {"pid": 4242}, "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}]})");
    ASSERT_TRUE(loaded) << loaded.error();
    desktop = std::move(*loaded);
    dir = fs::temp_directory_path() / ("zor-call-authz-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  policy::PolicySlot rego_slot(const std::string& text) {
    const fs::path file = dir / "policy.rego";
    std::ofstream(file, std::ios::binary) << text;
    const fs::path files[] = {file};
    auto compiled = policy::compile_rego_policy(files);
    if (!compiled) {
      // Reported, and a slot that refuses every call instead of a read of a
      // value that is not there.
      ADD_FAILURE() << compiled.error().cause;
      return policy::PolicyLoadFailed{"the test's Rego policy did not compile"};
    }
    return policy::LoadedPermissionPolicy{
        "digest", std::make_shared<const policy::RegoPermissionPolicy>(std::move(*compiled))};
  }

  // The slot a source ends up with when its variable names `path`.
  static policy::PolicySlot slot_for_path(std::string_view variable, const std::string& path) {
    home::MapEnvironment environment;
    environment.set(std::string(variable), path);
    return policy::load_permission_policy(variable, environment);
  }

  SessionAuthorizationContext context_for(const AuthzCase& c) {
    SessionAuthorizationContext context;
    context.permission_mode = c.mode;
    if (c.manifest) {
      context.manifest = c.manifest();
    }
    SessionAuthorizationLimits limits;
    limits.deadline = clock.now() + seconds(100);
    if (c.lapse != Lapse::expired && c.lapse != Lapse::expired_short) {
      limits.idle_timeout = SecondsNanos{10, 0};
    }
    context.authorization = std::make_shared<SessionAuthorization>(clock, limits);
    switch (c.lapse) {
      case Lapse::none:
        break;
      case Lapse::idle:
        clock.advance(seconds(11));
        break;
      case Lapse::idle_at_limit:
        clock.advance(seconds(10));
        break;
      case Lapse::idle_short:
        clock.advance(seconds(10) - std::chrono::nanoseconds(1));
        break;
      case Lapse::expired:
        // No idle timeout on this record: the deadline decides.
        clock.advance(seconds(100));
        break;
      case Lapse::expired_short:
        clock.advance(seconds(100) - std::chrono::nanoseconds(1));
        break;
      case Lapse::revoked:
        revoke_session_authorization(*context.authorization);
        break;
      case Lapse::missing:
        context.authorization.reset();
        break;
    }
    return context;
  }

  std::optional<std::string> run(const AuthzCase& c) {
    const SessionAuthorizationContext context = context_for(c);
    auto outcome = authorize_tool_call(c.tool, c.arguments, context, desktop->processes(),
                                       PermissionPolicies{c.managed, c.user});
    if (outcome) {
      return std::nullopt;
    }
    return authorization_error_text(outcome.error());
  }

  ManualClock clock;
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  fs::path dir;
};

std::shared_ptr<const CapabilityManifest> manifest_of(std::set<std::string> allowed, std::set<std::string> denied = {},
                                                      std::optional<std::uint64_t> expires = std::nullopt,
                                                      std::optional<SecondsNanos> idle = std::nullopt) {
  auto manifest = std::make_shared<CapabilityManifest>();
  manifest->version = 3;
  manifest->allowed_tools = std::move(allowed);
  manifest->denied_tools = std::move(denied);
  manifest->expires_at_unix_ms = expires;
  manifest->idle_timeout = idle;
  return manifest;
}

TEST_F(CallAuthorizationTest, EveryStepInItsOrder) {
  const std::string missing_path = (dir / "absent" / "policy.yaml").string();
  const policy::PolicySlot managed_missing = slot_for_path(policy::kManagedPolicyVariable, missing_path);
  const policy::PolicySlot user_missing = slot_for_path(policy::kUserPolicyVariable, missing_path);
  const policy::PolicySlot deny_and_allow = yaml_slot("allow: [kill_app, click]\ndeny: [kill_app]\n");
  const policy::PolicySlot managed_denies_click = yaml_slot("allow: [list_apps]\ndeny: [click]\n");
  const policy::PolicySlot allows_click = yaml_slot("allow: [click, list_apps]\n");
  const policy::PolicySlot two_rules = yaml_slot(
      "allow:\n"
      "  - tool: type_text\n"
      "    constraints: {text: {max_length: 3}}\n"
      "  - tool: type_text\n"
      "    constraints: {text: {pattern: '^a+$'}}\n");
  const policy::PolicySlot optional_rule =
      yaml_slot("allow: [{tool: set_value, constraints: {value: {optional: true, max_length: 5}}}]\n");
  const policy::PolicySlot free_rule = yaml_slot("allow: [{tool: scroll, constraints: {}}]\n");
  const policy::PolicySlot allows_type_text = yaml_slot("allow: [type_text]\n");
  const policy::PolicySlot lists_run_actions = yaml_slot("allow: [run_actions]\n");
  const policy::PolicySlot internal_rule =
      yaml_slot("allow: [{tool: hotkey, constraints: {_session_id: {max_length: 100}}}]\n");
  const policy::PolicySlot rego_error =
      rego_slot("package zor.policy\nimport rego.v1\nallow := input.arguments.n if input.arguments.n\n");
  const policy::PolicySlot rego_internal =
      rego_slot("package zor.policy\nimport rego.v1\ndefault allow := false\n"
                "allow if { input.tool == \"hotkey\"; count(input.arguments) == 1 }\n");

  const std::uint64_t two_to_32 = 1ull << 32;
  const std::string missing_text = "Policy loading error: managed policy: configured permission policy path does not "
                                   "exist: " + missing_path;
  const std::string user_missing_text =
      "Policy loading error: user policy: configured permission policy path does not exist: " + missing_path;
  const char* own = "Permission denied: Zor Driver refuses operations that target its own authorization process";
  const char* lapsed = "Permission denied: authorization context expired";

  const AuthzCase cases[] = {
      // 1. The driver's own process, through the fixture's self pid.
      {"click on the own pid", "click", {{"pid", kOwnPid}}, own},
      {"kill_app of the own pid", "kill_app", {{"pid", kOwnPid}}, own},
      {"page on the own pid", "page", {{"pid", kOwnPid}, {"action", "get_text"}}, own},
      {"type_text_chars on the own pid", "type_text_chars", {{"pid", kOwnPid}}, own},
      {"own pid before a lapsed authorization", "click", {{"pid", kOwnPid}}, own, nullptr, nullptr,
       PermissionMode::standard, nullptr, Lapse::revoked},
      {"list_apps is not guarded", "list_apps", {{"pid", kOwnPid}}},
      {"negative pid", "click", {{"pid", -kOwnPid}}},
      {"fractional pid", "click", {{"pid", 4242.5}}},
      {"pid written as a float", "click", {{"pid", 4242.0}}},
      {"pid as text", "click", {{"pid", "4242"}}},
      {"pid 2^32 above", "click", {{"pid", two_to_32 + kOwnPid}}},
      {"pid above 2^63 - 1 that truncates to it", "click", {{"pid", (~0ull - two_to_32 + 1) + kOwnPid}}},
      {"another process", "click", {{"pid", 100}}},
      // 2. The authorization record, whatever the policies say.
      {"idle timeout exceeded", "list_apps", Json::object(), lapsed, &managed_missing, nullptr,
       PermissionMode::standard, nullptr, Lapse::idle},
      {"idle for exactly the timeout", "list_apps", Json::object(), lapsed, nullptr, nullptr,
       PermissionMode::standard, nullptr, Lapse::idle_at_limit},
      {"idle a nanosecond short of the timeout", "list_apps", Json::object(), nullptr, nullptr, nullptr,
       PermissionMode::standard, nullptr, Lapse::idle_short},
      {"expired", "list_apps", Json::object(), lapsed, nullptr, nullptr, PermissionMode::standard, nullptr,
       Lapse::expired},
      {"a nanosecond short of the deadline", "list_apps", Json::object(), nullptr, nullptr, nullptr,
       PermissionMode::standard, nullptr, Lapse::expired_short},
      {"revoked", "list_apps", Json::object(), lapsed, nullptr, &allows_click, PermissionMode::standard, nullptr,
       Lapse::revoked},
      {"no authorization record", "list_apps", Json::object(), lapsed, nullptr, nullptr, PermissionMode::standard,
       nullptr, Lapse::missing},
      // 3. Loading: the managed failure first.
      {"managed path missing", "list_apps", Json::object(), missing_text.c_str(), &managed_missing, &allows_click},
      {"both failed", "list_apps", Json::object(), missing_text.c_str(), &managed_missing, &user_missing},
      {"user path missing", "list_apps", Json::object(), user_missing_text.c_str(), &allows_click, &user_missing},
      // 4. Evaluation.
      {"deny list beats allow list", "kill_app", {{"pid", 100}},
       "Permission denied: user policy: tool 'kill_app' is explicitly denied", nullptr, &deny_and_allow},
      {"managed deny over user allow", "click", Json::object(),
       "Permission denied: managed policy: tool 'click' is explicitly denied", &managed_denies_click, &allows_click},
      {"user policy refuses what managed allows", "click", Json::object(),
       "Permission denied: user policy: tool 'click' is explicitly denied", &allows_click, &managed_denies_click},
      {"first rule fails, second passes", "type_text", {{"text", "aaaaa"}}, nullptr, nullptr, &two_rules},
      {"both rules fail", "type_text", {{"text", "bbbbb"}},
       "Permission denied: user policy: tool 'type_text' argument constraints were not satisfied: argument "
       "'text' must be at most 3 characters; argument 'text' does not match the required pattern",
       nullptr, &two_rules},
      {"required argument missing", "type_text", Json::object(),
       "Permission denied: user policy: tool 'type_text' argument constraints were not satisfied: missing "
       "required argument 'text'; missing required argument 'text'",
       nullptr, &two_rules},
      {"optional constraint, argument missing", "set_value", Json::object(), nullptr, nullptr, &optional_rule},
      {"optional constraint, argument too long", "set_value", {{"value", "toolong"}},
       "Permission denied: user policy: tool 'set_value' argument constraints were not satisfied: argument "
       "'value' must be at most 5 characters",
       nullptr, &optional_rule},
      {"a rule without constraints", "scroll", {{"anything", 1}}, nullptr, nullptr, &free_rule},
      {"type_text allows type_text_chars", "type_text_chars", {{"text", "x"}}, nullptr, nullptr,
       &allows_type_text},
      {"run_actions is evaluated as run_steps", "run_actions", Json::object(),
       "Permission denied: user policy: tool 'run_steps' is not allowed by the YAML policy", nullptr,
       &lists_run_actions},
      {"\"_\" arguments are invisible to a rule", "hotkey", {{"_session_id", "s"}, {"keys", "a"}},
       "Permission denied: managed policy: tool 'hotkey' argument constraints were not satisfied: missing "
       "required argument '_session_id'",
       &internal_rule},
      {"\"_\" arguments are invisible to Rego", "hotkey",
       {{"_session_id", "s"}, {"keys", "a"}, {"_public_session_label", "p"}}, nullptr, &rego_internal},
      {"Rego evaluation error", "click", {{"n", 1}},
       "Policy evaluation error: managed policy: data.zor.policy.allow must evaluate to a boolean, got Number(1)",
       &rego_error, &allows_click},
      // 5. Risk.
      {"no reviewed risk class", "no_such_tool", Json::object(),
       "Permission denied: tool 'no_such_tool' has no reviewed risk classification"},
      // 6. Bounded mode.
      {"bounded mode without manifest", "list_apps", Json::object(),
       "Policy loading error: bounded mode capability manifest is unavailable", nullptr, &allows_click,
       PermissionMode::bounded},
      {"bounded mode: the policy speaks first", "kill_app", Json::object(),
       "Permission denied: user policy: tool 'kill_app' is not allowed by the YAML policy", nullptr, &allows_click,
       PermissionMode::bounded},
      // 7. The manifest.
      {"bounded manifest without lifetimes", "list_apps", Json::object(),
       "Permission denied: bounded mode requires capability manifest expires_after and idle_timeout", nullptr,
       nullptr, PermissionMode::bounded, [] { return manifest_of({"list_apps"}); }},
      {"manifest expired", "list_apps", Json::object(), "Permission denied: capability manifest expired", nullptr,
       nullptr, PermissionMode::standard, [] { return manifest_of({"list_apps"}, {}, 1); }},
      {"manifest denies", "kill_app", Json::object(), "Permission denied: capability manifest denies tool 'kill_app'",
       nullptr, nullptr, PermissionMode::unrestricted, [] { return manifest_of({"list_apps"}, {"kill_app"}); }},
      {"outside the manifest", "click", Json::object(),
       "Permission denied: tool 'click' is outside the capability manifest", nullptr, nullptr,
       PermissionMode::standard, [] { return manifest_of({"list_apps"}); }},
      {"manifest names run_steps", "run_actions", Json::object(), nullptr, nullptr, nullptr, PermissionMode::standard,
       [] { return manifest_of({"run_steps"}); }},
      {"manifest names type_text", "type_text_chars", Json::object(), nullptr, nullptr, nullptr,
       PermissionMode::standard, [] { return manifest_of({"type_text"}); }},
      {"navigation outside the manifest", "browser_navigate", Json::object(),
       "Permission denied: bounded browser navigation requires url", nullptr, nullptr, PermissionMode::bounded,
       [] { return manifest_of({"browser_navigate"}, {}, ~0ull, SecondsNanos{60, 0}); }},
      {"bounded call inside its manifest", "list_apps", Json::object(), nullptr, nullptr, nullptr,
       PermissionMode::bounded, [] { return manifest_of({"list_apps"}, {}, ~0ull, SecondsNanos{60, 0}); }},
  };
  for (const auto& c : cases) {
    const auto got = run(c);
    if (c.refused == nullptr) {
      EXPECT_EQ(got, std::nullopt) << c.name;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(c.refused)) << c.name;
    }
  }
}

TEST_F(CallAuthorizationTest, SuccessCarriesTheCallsRisk) {
  const AuthzCase c{"list_apps", "list_apps", Json::object()};
  const auto context = context_for(c);
  const auto risk = authorize_tool_call("list_apps", Json::object(), context, desktop->processes(), {});
  ASSERT_TRUE(risk);
  EXPECT_EQ(*risk, classify_call_risk("list_apps", Json::object()));
  EXPECT_EQ(risk->risk_class, RiskClass::r2);
}

TEST_F(CallAuthorizationTest, TheOwnPidIsTheDesktopsEvenWithoutAFixtureSelf) {
  platform::sim::SimDesktop bare(clock);
  const AuthzCase c{"own", "click", Json::object()};
  const auto context = context_for(c);
  const Json own_pid = {{"pid", bare.processes().current_process_id()}};
  const auto refused = authorize_tool_call("click", own_pid, context, bare.processes(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AuthorizationError::permission_denied(std::string(kOwnProcessRefusalText)));
  // The fixture's self pid belongs to another desktop.
  EXPECT_TRUE(authorize_tool_call("click", {{"pid", kOwnPid}}, context, bare.processes(), {}));
}

TEST_F(CallAuthorizationTest, PolicyDecisionsRunOnTheCallsClockAndStopToken) {
  // A decision about `click` that runs until its time limit of 1000 ms ends
  // it (the load's own check asks about no tool and passes quickly).
  const policy::PolicySlot slow = rego_slot(
      "package zor.policy\nimport rego.v1\ndefault allow := false\n"
      "allow if { input.tool == \"click\"; some i in numbers.range(1, 100000); "
      "some j in numbers.range(1, 100000); i == j + 1000000 }\n");
  const AuthzCase c{"slow", "click", Json::object()};
  const auto context = context_for(c);
  const PermissionPolicies policies{&slow, nullptr};

  // On the call's clock: one that moves 10 ms each time it is read.
  rego::testing::SteppingClock stepping(std::chrono::milliseconds(10));
  const auto timed = authorize_tool_call("click", Json::object(), context, desktop->processes(), policies,
                                         policy::PolicyEvaluation{&stepping, {}});
  ASSERT_FALSE(timed);
  EXPECT_EQ(authorization_error_text(timed.error()),
            "Policy evaluation error: managed policy: policy.rego:4: evaluation exceeded the time limit of 1000 ms");
  EXPECT_GE(stepping.reads(), 100);

  // With the call's stop token: a stopped call's decision does not run.
  std::stop_source stop;
  stop.request_stop();
  const auto stopped = authorize_tool_call("click", Json::object(), context, desktop->processes(), policies,
                                           policy::PolicyEvaluation{&rego::testing::frozen_clock(),
                                                                    stop.get_token()});
  ASSERT_FALSE(stopped);
  EXPECT_EQ(authorization_error_text(stopped.error()),
            "Policy evaluation error: managed policy: policy.rego:4: evaluation was cancelled");
}

TEST(AuthorizationErrorText, EachKindHasItsPrefix) {
  EXPECT_EQ(authorization_error_text(AuthorizationError::permission_denied("x")), "Permission denied: x");
  EXPECT_EQ(authorization_error_text(AuthorizationError::policy_evaluation("x")), "Policy evaluation error: x");
  EXPECT_EQ(authorization_error_text(AuthorizationError::policy_loading("x")), "Policy loading error: x");
}

TEST(CallRefusals, ShapesAndCodes) {
  EXPECT_EQ(compact(contract::tool_result_to_mcp_json(contract::tool_refusal_result("session_ended", "gone"))),
            R"({"content":[{"type":"text","text":"gone"}],"isError":true,)"
            R"("structuredContent":{"status":"refused","refusal":{"code":"session_ended","message":"gone"}}})");
  EXPECT_EQ(compact(contract::tool_result_to_mcp_json(permission_denied_refusal("Permission denied: no"))),
            R"({"content":[{"type":"text","text":"Permission denied: no"}],"isError":true,)"
            R"("structuredContent":{"status":"refused","refusal":{"code":"permission_denied",)"
            R"("message":"Permission denied: no"}}})");

  using consent::ConfirmationError;
  const struct {
    ConfirmationError failure;
    const char* code;
    const char* message;
  } failures[] = {
      {ConfirmationError::no_provider(), "authorization_required",
       "no request-bound confirmation provider is available"},
      {ConfirmationError::declined(), "authorization_declined", "confirmation was declined"},
      {ConfirmationError::canceled(), "authorization_canceled", "confirmation was canceled"},
      {ConfirmationError::provider_failed("pipe closed"), "authorization_host_failed",
       "confirmation provider failed: pipe closed"},
      {ConfirmationError::other("the host said no"), "authorization_host_failed", "the host said no"},
      {ConfirmationError::other("the host said no", "host_policy_refused"), "host_policy_refused",
       "the host said no"},
      {ConfirmationError::digest_mismatch(), "authorization_scope_mismatch",
       "confirmation response did not match the exact request digest"},
      {ConfirmationError::expired(), "authorization_expired", "confirmation expired before activation"},
      {ConfirmationError::outside_manifest("window 7"), "bounded_resource_outside_manifest",
       "protected resource is outside the capability manifest: window 7"},
  };
  for (const auto& f : failures) {
    const contract::ToolResult result = authorization_failure_refusal(f.failure);
    Json expected = contract::tool_result_to_mcp_json(contract::tool_refusal_result(f.code, f.message));
    EXPECT_EQ(compact(contract::tool_result_to_mcp_json(result)), compact(expected)) << f.code;
  }
}

}  // namespace
}  // namespace zor::driver::core::authz
