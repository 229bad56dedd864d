#include "driver/core/pipeline/admission.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "driver/core/authz/authorization_classes.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/pipeline/admission_steps.h"
#include "driver/core/policy/permission_policy.h"
#include "driver/core/pipeline/tests/authorized_request.h"
#include "driver/core/session/admission.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::pipeline {
namespace {

// A real tool with the contract's definition and scripted hooks.
class ScriptedHookTool : public tool::Tool {
 public:
  // The contract's definition when it has the tool, else a strict schema
  // declaring `properties`.
  explicit ScriptedHookTool(std::string name, Json properties = Json::object()) {
    if (tool::process_contract_catalog().find_entry(name)) {
      definition_ = tool::definition_from_contract(tool::process_contract_catalog(), name);
      // The calls here are about other steps than the schema's: the
      // contract's required members are not asked of them.
      definition_.input_schema.erase("required");
    } else {
      definition_.name = std::move(name);
      definition_.input_schema =
          Json{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
    }
  }

  const tool::ToolDefinition& definition() const override { return definition_; }
  bool holds_standing_grant(const tool::CallContext&, std::string_view, const Json&) const override {
    return attests;
  }
  std::expected<std::optional<Json>, tool::ProtectedResourceError> protected_resource_identity(
      const tool::CallContext&, std::string_view operation, const Json& arguments) const override {
    ++described;
    if (on_describe) {
      on_describe();
    }
    if (describe) {
      return describe(operation, arguments);
    }
    return std::optional<Json>();
  }
  contract::ToolResult call(const tool::CallContext&, Json) const override { return contract::tool_result_text("ran"); }

  bool attests = false;
  std::function<std::expected<std::optional<Json>, tool::ProtectedResourceError>(std::string_view, const Json&)>
      describe;
  std::function<void()> on_describe;
  mutable int described = 0;

 private:
  tool::ToolDefinition definition_;
};

policy::PolicySlot pipeline_yaml_slot(std::string_view text) {
  auto compiled = policy::compile_yaml_permission_policy(text);
  EXPECT_TRUE(compiled) << text;
  return policy::LoadedPermissionPolicy{"digest",
                                        std::shared_ptr<const policy::PermissionPolicy>(std::move(compiled).value())};
}

class PipelineAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = platform::sim::SimDesktop::from_text(
        R"({"self": {"pid": 4242}, "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}]})");
    ASSERT_TRUE(loaded) << loaded.error();
    desktop = std::move(*loaded);
    auto registry = std::make_shared<tool::ToolRegistry>();
    for (const char* name : {"click", "type_text", "set_config", "kill_app", "run_steps", "page", "list_apps"}) {
      auto stub = std::make_shared<ScriptedHookTool>(
          name, Json{{"x", Json::object()}, {"y", Json::object()}, {"text", Json::object()},
                     {"steps", Json::object()}, {"pid", Json::object()}, {"action", Json::object()},
                     {"script", Json::object()}, {"session", Json::object()}});
      stubs[name] = stub;
      registry->register_shared(stub);
    }
    driver.tools = registry;
    driver.sessions = &sessions;
    driver.revoked = &revoked;
    driver.launched = &launched;
    driver.processes = &desktop->processes();
    driver.policies = authz::PermissionPolicies{};
    driver.diagnostics = [this](std::string_view line) { diagnostics += line; };
  }

  ToolCallRequest request(std::string name, Json arguments,
                          authz::PermissionMode mode = authz::PermissionMode::standard) {
    auto context = std::make_shared<authz::SessionAuthorizationContext>();
    context->runtime_id = runtime_id;
    context->permission_mode = mode;
    if (mode == authz::PermissionMode::bounded) {
      auto manifest = std::make_shared<authz::CapabilityManifest>();
      manifest->version = 3;
      manifest->expires_at_unix_ms = authz::unix_time_ms(clock) + 3'600'000;
      manifest->idle_timeout = authz::SecondsNanos{600, 0};
      manifest->allowed_tools = {"click", "type_text", "set_config", "kill_app", "run_steps", "page", "list_apps"};
      context->manifest = std::move(manifest);
    }
    authority = context;
    return request_testing::authorized_request(clock, context, std::move(name), std::move(arguments));
  }

  std::expected<AdmissionOutcome, Cancelled> admit(ToolCallRequest r) {
    return admit_tool_call(driver, std::move(r), call_context);
  }

  ManualClock clock;
  session::SessionRegistry sessions{clock};
  tool::RevokedRuntimes revoked;
  consent::LaunchedProcessRegistry launched;
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  std::map<std::string, std::shared_ptr<ScriptedHookTool>> stubs;
  DriverContext driver;
  tool::CallContext call_context;
  std::string diagnostics;
  authz::RuntimeIdentifier runtime_id{0xab, 0x01};
  std::shared_ptr<authz::SessionAuthorizationContext> authority;
};

const contract::ToolResult& result_of(const std::expected<AdmissionOutcome, Cancelled>& outcome) {
  static const contract::ToolResult none;
  if (!outcome || !std::holds_alternative<contract::ToolResult>(*outcome)) {
    ADD_FAILURE() << "the call was not ended with a result";
    return none;
  }
  return std::get<contract::ToolResult>(*outcome);
}

const AdmittedCall* admitted(const std::expected<AdmissionOutcome, Cancelled>& outcome) {
  return outcome ? std::get_if<AdmittedCall>(&*outcome) : nullptr;
}

std::string first_text(const contract::ToolResult& result) {
  if (result.content.empty()) {
    return {};
  }
  const auto* text = std::get_if<contract::TextContent>(&result.content.front());
  return text != nullptr ? text->text : std::string();
}

std::string refusal_code(const contract::ToolResult& result) {
  if (!result.structured_content) {
    return {};
  }
  const Json& s = *result.structured_content;
  if (s.contains("refusal")) {
    return s["refusal"]["code"].get<std::string>();
  }
  return s.value("code", std::string());
}

TEST_F(PipelineAdmissionTest, RefusalsInTheirOrder) {
  const policy::PolicySlot denies_click = pipeline_yaml_slot("allow: [list_apps]\ndeny: [click]\n");
  struct Case {
    const char* label;
    const char* tool;
    Json arguments;
    const char* code;  // "" for a text error without structured content
    std::string text;  // exact, or a prefix when `prefix`
    bool prefix = false;
    const policy::PolicySlot* user = nullptr;
    authz::PermissionMode mode = authz::PermissionMode::standard;
  };
  const Case cases[] = {
      {"unknown name before the shape", "no_such_tool", Json::array(), "", "Unknown tool: no_such_tool"},
      {"array arguments", "list_apps", Json::array(), "invalid_arguments",
       "list_apps: invalid arguments: expected a JSON object"},
      {"string arguments", "click", Json("x"), "invalid_arguments", "click: invalid arguments: expected a JSON object"},
      {"null arguments", "click", Json(), "invalid_arguments", "click: invalid arguments: expected a JSON object"},
      {"retired key before operator-only key", "set_config",
       Json{{"capture_scope", "window"}, {"disable_run_script", true}}, "config_key_retired",
       "config key 'capture_scope' is retired; select a window or desktop target on each action"},
      {"operator-only key before the schema finding", "set_config",
       Json{{"experimental_script", true}, {"no_such_argument", 1}}, "config_key_operator_only",
       "config key 'experimental_script' is set by whoever runs zor-driver, in ~/.zor-driver/config.json or the "
       "environment, not through set_config"},
      {"policy denial before the schema finding", "click", Json{{"x", 1}, {"y", 2}, {"no_such_argument", 1}},
       "permission_denied", "Permission denied: ", true, &denies_click},
      {"schema finding", "click", Json{{"x", 1}, {"y", 2}, {"no_such_argument", 1}}, "invalid_arguments",
       "click: unknown argument no_such_argument", true},
      {"foreign process in standard mode", "kill_app", Json{{"pid", 100}}, "foreign_process_termination_denied",
       std::string(kForeignProcessTerminationText)},
      {"unbounded page script outside unrestricted", "page",
       Json{{"action", "execute_javascript"}, {"script", "1"}}, "unbounded_operation_requires_unrestricted",
       std::string(kUnboundedScriptText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    driver.policies = authz::PermissionPolicies{nullptr, c.user};
    const auto outcome = admit(request(c.tool, c.arguments, c.mode));
    const contract::ToolResult& result = result_of(outcome);
    EXPECT_EQ(result.is_error, std::optional<bool>(true));
    if (c.prefix) {
      EXPECT_TRUE(first_text(result).starts_with(c.text)) << first_text(result);
    } else {
      EXPECT_EQ(first_text(result), c.text);
    }
    if (std::string_view(c.code).empty()) {
      EXPECT_FALSE(result.structured_content.has_value());
    } else {
      EXPECT_EQ(refusal_code(result), c.code);
    }
  }
}

TEST_F(PipelineAdmissionTest, ARegisteredAgainToolIsCheckedAgainstItsOwnSchema) {
  auto registry = std::make_shared<tool::ToolRegistry>();
  registry->register_shared(std::make_shared<ScriptedHookTool>("page", Json{{"x", Json::object()}}));
  driver.tools = registry;
  const auto finding = [&](Json arguments) -> std::string {
    const auto outcome = admit(request("page", std::move(arguments)));
    return admitted(outcome) != nullptr ? "admitted" : first_text(result_of(outcome));
  };
  // The first calls derive what the schema declares and keep it.
  EXPECT_EQ(finding(Json{{"x", 1}}), "admitted");
  EXPECT_EQ(finding(Json{{"y", 1}}), "page: unknown argument y; accepted: x");

  // The replacement declares `y` only: nothing of the old schema survives.
  registry->register_shared(std::make_shared<ScriptedHookTool>("page", Json{{"y", Json::object()}}));
  EXPECT_EQ(finding(Json{{"y", 1}}), "admitted");
  EXPECT_EQ(finding(Json{{"x", 1}}), "page: unknown argument x; accepted: y");
}

TEST_F(PipelineAdmissionTest, NonObjectArgumentsCarryTheDetail) {
  for (const Json& arguments : {Json::array(), Json("text"), Json()}) {
    const auto outcome = admit(request("click", arguments));
    const contract::ToolResult& result = result_of(outcome);
    ASSERT_TRUE(result.structured_content.has_value());
    EXPECT_EQ(result.structured_content->dump(),
              R"({"code":"invalid_arguments","tool":"click","detail":"arguments must be a JSON object"})");
  }
}

TEST_F(PipelineAdmissionTest, RevokedRuntimeAndLapsedAuthorizationComeFirst) {
  auto r = request("no_such_tool", Json::array());
  revoked.add(authz::runtime_id_hex(*authority));
  auto result = result_of(admit(std::move(r)));
  EXPECT_EQ(refusal_code(result), "authorization_suspended");
  EXPECT_EQ(first_text(result), kRevokedRuntimeText);

  tool::RevokedRuntimes none;
  driver.revoked = &none;
  r = request("no_such_tool", Json::array());
  authz::revoke_session_authorization(*authority->authorization);
  EXPECT_EQ(refusal_code(result_of(admit(std::move(r)))), "authorization_revoked");

  r = request("click", Json{{"x", 1}, {"y", 1}});
  r.authority.context = nullptr;
  EXPECT_EQ(refusal_code(result_of(admit(std::move(r)))), "permission_denied");
}

TEST_F(PipelineAdmissionTest, AliasesRunAsTheirCanonicalTools) {
  auto outcome = admit(request("type_text_chars", Json{{"text", "hi"}}));
  const AdmittedCall* call = admitted(outcome);
  ASSERT_NE(call, nullptr) << first_text(result_of(outcome));
  EXPECT_EQ(call->canonical_name, "type_text");
  EXPECT_EQ(call->requested_name, "type_text_chars");
  EXPECT_EQ(diagnostics, kTypeTextCharsNotice);
  EXPECT_EQ(diagnostics.size(), 84U);

  outcome = admit(request("run_actions", Json{{"steps", Json::array()}}));
  call = admitted(outcome);
  ASSERT_NE(call, nullptr) << first_text(result_of(outcome));
  EXPECT_EQ(call->canonical_name, "run_steps");
  EXPECT_EQ(diagnostics.size(), 84U);  // once per call of the old name only
}

TEST_F(PipelineAdmissionTest, CallerInternalArgumentsNeverReachTheTool) {
  const auto outcome = admit(request(
      "click", Json{{"_session_id", "someone-else"}, {"x", 1}, {"_protected_process_fingerprint", 1}, {"y", 2}}));
  const AdmittedCall* call = admitted(outcome);
  ASSERT_NE(call, nullptr) << first_text(result_of(outcome));
  EXPECT_FALSE(call->reviewed_arguments.contains("_session_id"));
  EXPECT_FALSE(call->working_arguments.contains("_protected_process_fingerprint"));
  ASSERT_TRUE(call->binding.session_label.has_value());
  EXPECT_EQ(call->working_arguments.value("_session_id", std::string()), *call->binding.session_label);
  EXPECT_TRUE(call->lease.has_value());
}

TEST_F(PipelineAdmissionTest, ProcessControlFollowsModeAndLaunchRecord) {
  const Json fingerprint{{"pid", 100}, {"start_time", 7}, {"executable", "C:\\Apps\\app.exe"}};
  stubs["kill_app"]->describe = [&](std::string_view, const Json&) -> std::expected<std::optional<Json>,
                                                                                      tool::ProtectedResourceError> {
    return std::optional<Json>(Json{{"fingerprint", fingerprint}});
  };

  // Bounded mode goes on to its confirmation without the internal record.
  auto outcome = admit(request("kill_app", Json{{"pid", 100}}, authz::PermissionMode::bounded));
  const AdmittedCall* call = admitted(outcome);
  ASSERT_NE(call, nullptr) << first_text(result_of(outcome));
  EXPECT_FALSE(call->launched_by_runtime);
  EXPECT_FALSE(call->working_arguments.contains("_protected_process_fingerprint"));

  // A process this runtime launched under the call's session label passes in
  // standard mode and carries its fingerprint to the tool.
  auto r = request("kill_app", Json{{"pid", 100}});
  const std::string label = *admitted(outcome)->binding.session_label;
  launched.remember_launched_process(label, consent::ProcessIdentity{7, "C:\\Apps\\app.exe", 100});
  outcome = admit(std::move(r));
  call = admitted(outcome);
  ASSERT_NE(call, nullptr) << first_text(result_of(outcome));
  EXPECT_TRUE(call->launched_by_runtime);
  EXPECT_EQ(call->working_arguments["_protected_process_fingerprint"], fingerprint);

  // A failing description leaves the call without a fingerprint: refused.
  stubs["kill_app"]->describe = [](std::string_view, const Json&)
      -> std::expected<std::optional<Json>, tool::ProtectedResourceError> {
    return std::unexpected(tool::ProtectedResourceError("gone"));
  };
  EXPECT_EQ(refusal_code(result_of(admit(request("kill_app", Json{{"pid", 100}})))),
            "foreign_process_termination_denied");
}

TEST_F(PipelineAdmissionTest, AnonymousLaunchKeyCannotBeReachedByALabel) {
  auto r = request("kill_app", Json{{"pid", 100}}, authz::PermissionMode::bounded);
  r.arguments = Json{{"pid", 100}};
  const auto outcome = admit(std::move(r));
  const AdmittedCall* call = admitted(outcome);
  ASSERT_NE(call, nullptr) << first_text(result_of(outcome));
  // kill_app is bound to a session, so its key is the session label.
  EXPECT_EQ(call->launched_process_key, *call->binding.session_label);
  EXPECT_EQ(consent::launched_process_key(*authority, std::nullopt),
            call->binding.namespace_prefix + std::string("\0anonymous-launch", 17));
}

TEST_F(PipelineAdmissionTest, StopDuringAHookEndsCancelledHoldingNothing) {
  std::stop_source stop;
  call_context.stop = stop.get_token();
  stubs["kill_app"]->on_describe = [&] { stop.request_stop(); };
  const auto outcome = admit(request("kill_app", Json{{"pid", 100}}, authz::PermissionMode::bounded));
  ASSERT_FALSE(outcome.has_value());

  // No lease was left behind: another connection may take the session.
  call_context.stop = {};
  stubs["kill_app"]->on_describe = nullptr;
  auto r = request("list_apps", Json::object());
  const auto next = admit(std::move(r));
  EXPECT_NE(admitted(next), nullptr);
}

TEST_F(PipelineAdmissionTest, DroppingTheAdmittedCallReleasesTheLease) {
  auto r = request("click", Json{{"x", 1}, {"y", 2}, {"session", "work"}});
  {
    const auto outcome = admit(std::move(r));
    ASSERT_NE(admitted(outcome), nullptr) << first_text(result_of(outcome));
  }
  // With the first call gone, ending the session finds no call in flight.
  const auto again = admit(request("click", Json{{"x", 1}, {"y", 2}, {"session", "work"}}));
  EXPECT_NE(admitted(again), nullptr) << first_text(result_of(again));
}

TEST_F(PipelineAdmissionTest, NestedAndTopLevelCallsGetTheSameRefusal) {
  auto top = request("click", Json{{"x", 1}, {"y", 2}, {"no_such_argument", 1}});
  auto nested = request("click", Json{{"x", 1}, {"y", 2}, {"no_such_argument", 1}});
  nested.bound_session = session::BoundSession{"outer", "conn-1"};
  const auto a = result_of(admit(std::move(top)));
  const auto b = result_of(admit(std::move(nested)));
  EXPECT_EQ(first_text(a), first_text(b));
  EXPECT_EQ(refusal_code(a), refusal_code(b));
}

TEST_F(PipelineAdmissionTest, SessionStatesEndTheCall) {
  const Json arguments{{"x", 1}, {"y", 2}, {"session", "work"}};
  auto holder = std::make_unique<std::expected<AdmissionOutcome, Cancelled>>(admit(request("click", arguments)));
  ASSERT_NE(admitted(*holder), nullptr);
  const std::string label = *admitted(*holder)->binding.session_label;

  auto other = request("click", arguments);
  other.transport_label = "conn-2";
  EXPECT_EQ(refusal_code(result_of(admit(std::move(other)))), "session_owned_by_other_transport");

  // Ending waits for the call in flight; meanwhile the session is ending.
  EXPECT_FALSE(sessions.finish_session_end(label, 0, true, std::nullopt, std::nullopt));
  auto ending = result_of(admit(request("click", arguments)));
  EXPECT_EQ(refusal_code(ending), "session_ended");
  EXPECT_EQ(first_text(ending), session::kSessionIsEndingText);

  // Dropping the admitted call gives the lease back and completes the end.
  holder.reset();
  EXPECT_TRUE(sessions.session_is_ended(label));
  auto ended = result_of(admit(request("click", arguments)));
  EXPECT_EQ(refusal_code(ended), "session_ended");
  EXPECT_EQ(first_text(ended).find("__zor_runtime_"), std::string::npos) << first_text(ended);
}

}  // namespace
}  // namespace zor::driver::core::pipeline

namespace zor::driver::core::pipeline {
namespace {

// The steps one by one, each on an admission brought to the point where it
// runs.
class AdmissionStepTest : public PipelineAdmissionTest {
 protected:
  // An admission of `name` with `arguments`, its authority found and its
  // tool looked up when the registry has it.
  admission_steps::Admission& start(std::string name, Json arguments,
                                    authz::PermissionMode mode = authz::PermissionMode::standard) {
    held = request(name, std::move(arguments), mode);
    admission.emplace(driver, held, call_context);
    admission->authority = held.authority.context.get();
    admission->canonical = std::string(canonical_tool_name(name));
    admission->registered = driver.tools->find(admission->canonical);
    if (admission->registered != nullptr) {
      admission->call.tool = admission->registered->tool();
    }
    return *admission;
  }

  // The result the step of the last admission started ended the call with.
  const contract::ToolResult& ended_with(StepEnd step) {
    static const contract::ToolResult none;
    if (step != StepEnd::ended || !admission->ending) {
      ADD_FAILURE() << "the step did not end the call";
      return none;
    }
    return *admission->ending;
  }

  ToolCallRequest held;
  std::optional<admission_steps::Admission> admission;
};

// Whether the step let the call go on.
bool goes_on(StepEnd step) { return step == StepEnd::next; }

TEST_F(AdmissionStepTest, CallerInternalArgumentsAreStrippedAndTheRestKeepTheirOrder) {
  auto& a = start("click", Json::object());
  a.working = Json::parse(R"({"y":1,"_session_id":"x","x":2,"__":3,"_":4,"a_b":5})");
  ASSERT_TRUE(goes_on(admission_steps::strip_caller_internal_arguments(a)));
  EXPECT_EQ(a.working.dump(), R"({"y":1,"x":2,"a_b":5})");

  // Anything but an object is left for the shape check to refuse.
  a.working = Json::array({Json{{"_x", 1}}});
  ASSERT_TRUE(goes_on(admission_steps::strip_caller_internal_arguments(a)));
  EXPECT_EQ(a.working.dump(), R"([{"_x":1}])");
}

TEST_F(AdmissionStepTest, NamesResolveToTheirToolsAndOnlyTheOldTypingNameWritesALine) {
  const struct {
    const char* requested;
    const char* canonical;
    bool line;
  } cases[] = {{"run_actions", "run_steps", false},
               {"type_text_chars", "type_text", true},
               {"type_text", "type_text", false},
               {"Run_actions", "Run_actions", false},
               {"run_actions ", "run_actions ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    diagnostics.clear();
    auto& a = start(c.requested, Json::object());
    ASSERT_TRUE(goes_on(admission_steps::resolve_tool_name(a)));
    EXPECT_EQ(a.canonical, c.canonical);
    EXPECT_EQ(diagnostics, c.line ? std::string(kTypeTextCharsNotice) : std::string());
  }
}

TEST_F(AdmissionStepTest, ConfigurationGuardsRefuseInTheirOwnOrder) {
  const std::string operator_only_tail =
      "' is set by whoever runs zor-driver, in ~/.zor-driver/config.json or the environment, not through set_config";
  struct Case {
    const char* label;
    const char* tool;
    Json arguments;
    std::string text;  // "" when the call goes on
    std::string structured;
  };
  const Case cases[] = {
      {"the retired key first", "set_config", Json{{"experimental_script", true}, {"capture_scope", "window"}},
       "config key 'capture_scope' is retired; select a window or desktop target on each action",
       R"({"code":"config_key_retired","key":"capture_scope","replacement":"action.target"})"},
      {"disable_run_script before experimental_script, whatever the arguments' order", "set_config",
       Json{{"experimental_script", true}, {"disable_run_script", true}},
       "config key 'disable_run_script" + operator_only_tail,
       R"({"code":"config_key_operator_only","key":"disable_run_script"})"},
      {"experimental_script alone", "set_config", Json{{"experimental_script", false}},
       "config key 'experimental_script" + operator_only_tail,
       R"({"code":"config_key_operator_only","key":"experimental_script"})"},
      {"other keys go on", "set_config", Json{{"verbose", true}, {"capture_scopes", 1}}, "", ""},
      {"another tool's capture_scope is not this guard's", "click", Json{{"capture_scope", "window"}}, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto& a = start(c.tool, c.arguments);
    const admission_steps::Step step = admission_steps::guard_configuration_keys(a);
    if (c.text.empty()) {
      EXPECT_TRUE(goes_on(step));
      continue;
    }
    const contract::ToolResult& result = ended_with(step);
    EXPECT_EQ(first_text(result), c.text);
    EXPECT_EQ(result.is_error, std::optional<bool>(true));
    ASSERT_TRUE(result.structured_content.has_value());
    EXPECT_EQ(result.structured_content->dump(), c.structured);
  }
}

TEST_F(AdmissionStepTest, TheSchemaFindingComesBeforeTheViolationAndTheViolationLosesItsLead) {
  struct Case {
    const char* label;
    std::optional<std::string> finding;
    std::optional<std::string> violation;
    std::string text;  // "" when the call goes on
    std::string structured;
  };
  const Case cases[] = {
      {"nothing found", std::nullopt, std::nullopt, "", ""},
      {"an undeclared argument", "argument z; accepted: x, y", "invalid arguments: x must be a number",
       "click: unknown argument z; accepted: x, y",
       R"({"status":"refused","refusal":{"code":"invalid_arguments",)"
       R"("message":"click: unknown argument z; accepted: x, y"}})"},
      {"a violation with a colon", std::nullopt, "invalid arguments: x must be a number",
       "click: invalid arguments: x must be a number",
       R"({"code":"invalid_arguments","tool":"click","detail":"x must be a number"})"},
      {"a violation without one", std::nullopt, "invalid arguments x is too large",
       "click: invalid arguments x is too large",
       R"({"code":"invalid_arguments","tool":"click","detail":"x is too large"})"},
      {"an unusable schema keeps its whole text", std::nullopt, "input schema is unusable: bad",
       "click: input schema is unusable: bad",
       R"({"code":"invalid_arguments","tool":"click","detail":"input schema is unusable: bad"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto& a = start("click", Json::object());
    a.schema_finding = c.finding;
    a.schema_violation = c.violation;
    const admission_steps::Step step = admission_steps::report_schema_finding(a);
    if (c.text.empty()) {
      EXPECT_TRUE(goes_on(step));
      continue;
    }
    const contract::ToolResult& result = ended_with(step);
    EXPECT_EQ(first_text(result), c.text);
    ASSERT_TRUE(result.structured_content.has_value());
    EXPECT_EQ(result.structured_content->dump(), c.structured);
  }
}

TEST_F(AdmissionStepTest, UnboundedPageScriptingOnlyInUnrestrictedMode) {
  const Json script{{"action", "execute_javascript"}, {"script", "1"}};
  const struct {
    authz::PermissionMode mode;
    Json arguments;
    bool refused;
  } cases[] = {{authz::PermissionMode::standard, script, true},
               {authz::PermissionMode::bounded, script, true},
               {authz::PermissionMode::unrestricted, script, false},
               {authz::PermissionMode::standard, Json{{"action", "get_text"}}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    SCOPED_TRACE(c.arguments.dump());
    auto& a = start("page", c.arguments, c.mode);
    a.call.reviewed_arguments = c.arguments;
    ASSERT_TRUE(goes_on(admission_steps::classify_authority(a)));
    const admission_steps::Step step = admission_steps::refuse_unbounded_script(a);
    if (!c.refused) {
      EXPECT_TRUE(goes_on(step));
      continue;
    }
    EXPECT_EQ(refusal_code(ended_with(step)), "unbounded_operation_requires_unrestricted");
    EXPECT_EQ(first_text(ended_with(step)), kUnboundedScriptText);
  }
}

TEST_F(AdmissionStepTest, TheRevisionIsHeldAndTakenOutOfTheArguments) {
  auto& a = start("click", Json{{"x", 1}, {"ui_tree_revision", 0}});
  ASSERT_TRUE(tool::accepts_ui_tree_revision("click"));
  ASSERT_TRUE(goes_on(admission_steps::read_ui_tree_revision(a)));
  EXPECT_EQ(a.call.ui_tree_revision, std::optional<std::uint64_t>(0));
  EXPECT_EQ(a.working.dump(), R"({"x":1})");

  auto& malformed = start("click", Json{{"x", 1}, {"ui_tree_revision", -1}});
  EXPECT_EQ(refusal_code(ended_with(admission_steps::read_ui_tree_revision(malformed))), "invalid_arguments");

  // A tool without the guard keeps the key for its schema check.
  auto& other = start("list_apps", Json{{"ui_tree_revision", 3}});
  ASSERT_FALSE(tool::accepts_ui_tree_revision("list_apps"));
  ASSERT_TRUE(goes_on(admission_steps::read_ui_tree_revision(other)));
  EXPECT_FALSE(other.call.ui_tree_revision.has_value());
  EXPECT_TRUE(other.working.contains("ui_tree_revision"));
}

TEST_F(AdmissionStepTest, TheLeaseNeedsALabelAndARegistryButNotForStartingASession) {
  // No binding yet: no session label.
  auto& starting = start("start_session", Json{{"session", "work"}});
  EXPECT_TRUE(goes_on(admission_steps::take_session_lease(starting)));
  EXPECT_FALSE(starting.call.lease.has_value());

  auto& unlabelled = start("click", Json{{"x", 1}});
  const contract::ToolResult& refusal = ended_with(admission_steps::take_session_lease(unlabelled));
  EXPECT_EQ(refusal_code(refusal), "session_unavailable");
  EXPECT_EQ(first_text(refusal), kNoLifecycleIdentityText);

  auto& labelled = start("click", Json{{"x", 1}, {"session", "work"}});
  ASSERT_TRUE(goes_on(admission_steps::bind_to_session(labelled)));
  driver.sessions = nullptr;
  EXPECT_EQ(first_text(ended_with(admission_steps::take_session_lease(labelled))), session::kSessionUnavailableText);
  driver.sessions = &sessions;
  ASSERT_TRUE(goes_on(admission_steps::take_session_lease(labelled)));
  EXPECT_TRUE(labelled.call.lease.has_value());
}

}  // namespace
}  // namespace zor::driver::core::pipeline
