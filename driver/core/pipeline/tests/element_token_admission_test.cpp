// A call that names its element only by token is checked by the process the
// token points into: the own-process refusal, the policies and a capability
// manifest's applications see that pid before the tool runs, exactly as for
// a call that names the pid itself.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/core/consent/approvals.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/consent/operator_consent.h"
#include "driver/core/home/environment.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/pipeline/tests/approving_provider.h"
#include "driver/core/pipeline/tests/authorized_request.h"
#include "driver/core/policy/loading.h"
#include "driver/core/policy/permission_policy.h"
#include "driver/core/recording/recorder.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/core/snapshot/store_registry.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::pipeline {
namespace {

// A tool that takes element tokens, with a confirmed answer; it keeps the
// arguments it was called with.
class TokenTool final : public tool::Tool {
 public:
  explicit TokenTool(tool::ToolDefinition definition) : definition_(std::move(definition)) {}
  const tool::ToolDefinition& definition() const override { return definition_; }
  bool holds_standing_grant(const tool::CallContext&, std::string_view, const Json&) const override { return false; }
  contract::ToolResult call(const tool::CallContext&, Json arguments) const override {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(arguments));
    }
    return contract::tool_result_set_structured(
        contract::tool_result_text("ran"),
        Json{{"effect", "confirmed"},
             {"route", "ax"},
             {"evidence", Json::array({Json{{"kind", "window_change"}, {"detail", "d"}}})}});
  }
  std::vector<Json> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  tool::ToolDefinition definition_;
  mutable std::mutex mutex_;
  mutable std::vector<Json> seen_;
};

// `click` as the contract defines it: its window comes as a `target`, never
// as a bare `pid`.
tool::ToolDefinition click_definition() {
  tool::ToolDefinition definition = tool::definition_from_contract(tool::process_contract_catalog(), "click");
  // The calls here name their element by token alone: the contract's
  // required `target` is not asked of them.
  definition.input_schema.erase("required");
  return definition;
}

// `hotkey` as the Windows tool declares it: `pid` and `element_token` side
// by side.
tool::ToolDefinition hotkey_definition() {
  tool::ToolDefinition definition;
  definition.name = "hotkey";
  Json properties = Json::object();
  for (const char* key : {"session", "scope", "pid", "keys", "element_token", "x", "y", "window_id", "delivery_mode"}) {
    properties[key] = Json::object();
  }
  definition.input_schema =
      Json{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
  return definition;
}

// A tool whose strict schema takes no element token.
class TokenlessTool final : public tool::Tool {
 public:
  TokenlessTool() {
    definition_.name = "list_apps";
    definition_.input_schema =
        Json{{"type", "object"}, {"properties", Json::object()}, {"additionalProperties", false}};
  }
  const tool::ToolDefinition& definition() const override { return definition_; }
  contract::ToolResult call(const tool::CallContext&, Json) const override { return contract::tool_result_text("ran"); }

 private:
  tool::ToolDefinition definition_;
};

// Approves every request (standard mode puts none to it here).
using request_testing::ApprovingProvider;

constexpr std::int32_t kOwnPid = 4242;
constexpr std::int32_t kListedApp = 100;
constexpr std::int32_t kOtherApp = 200;
constexpr const char* kConnection = "element-token-admission";
// How the sequence qualifies the session "work" of runtime ab 01 00….
constexpr const char* kWorkLabel = "__zor_runtime_ab010000000000000000000000000000:work";

class ElementTokenAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = platform::sim::SimDesktop::from_text(
        R"({"self": {"pid": 4242}, "processes": [{"pid": 100, "image": "C:\\Apps\\listed.exe"},
                                                  {"pid": 200, "image": "C:\\Apps\\other.exe"}]})",
        clock);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop = std::move(*loaded);
    auto registry = std::make_shared<tool::ToolRegistry>();
    registry->register_shared(click);
    registry->register_shared(hotkey);
    registry->register_shared(std::make_shared<TokenlessTool>());
    driver.tools = registry;
    driver.sessions = &sessions;
    driver.revoked = &revoked;
    driver.launched = &launched;
    driver.processes = &desktop->processes();
    driver.policies = authz::PermissionPolicies{};
    driver.diagnostics = [](std::string_view) {};
    driver.platform = desktop.get();
    driver.environment = &environment;
    driver.recording = &recording;
    driver.consent = &consent;
    driver.consent_questions = [this](const consent::OperatorConsentCall& question) { questions.push_back(question); };
    driver.clock = &clock;

    store = std::make_shared<snapshot::SnapshotStore>(kConnection, sessions, snapshot::SessionCursorRemover{});
    snapshot::register_snapshot_store(store);
    own = record(kOwnPid, 0x10);
    listed = record(kListedApp, 0x20);
    other = record(kOtherApp, 0x30);
  }

  // A read of `window_id` of `pid` with two rows, in the session "work".
  std::uint32_t record(std::int32_t pid, std::uint64_t window_id) {
    const auto recorded = store->record_window_snapshot(pid, window_id, std::vector<snapshot::SnapshotRow>(2),
                                                        std::string(kWorkLabel), snapshot::FrameInput{});
    EXPECT_TRUE(recorded);
    return recorded ? recorded->snapshot_number : 0;
  }

  ToolCallRequest request(Json arguments, std::shared_ptr<const authz::CapabilityManifest> manifest = nullptr,
                          std::string tool = "click") {
    auto context = std::make_shared<authz::SessionAuthorizationContext>();
    context->runtime_id = authz::RuntimeIdentifier{0xab, 0x01};
    context->permission_mode = authz::PermissionMode::standard;
    context->manifest = std::move(manifest);
    arguments["session"] = "work";
    return request_testing::authorized_request(clock, context, std::move(tool), std::move(arguments));
  }

  std::expected<contract::ToolResult, Cancelled> run(ToolCallRequest r, std::string connection = kConnection) {
    tool::CallContext context;
    context.connection_key = std::move(connection);
    return run_tool_call_pipeline(driver, std::move(r), std::move(context));
  }

  ManualClock clock;
  session::SessionRegistry sessions{clock};
  tool::RevokedRuntimes revoked;
  consent::LaunchedProcessRegistry launched;
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  home::MapEnvironment environment{{"HOME", "C:\\Users\\Ana"}};
  recording::TrajectoryRecorder recording;
  std::shared_ptr<ApprovingProvider> provider = std::make_shared<ApprovingProvider>();
  consent::ConsentState consent{clock, sessions, provider, "daemon"};
  std::shared_ptr<TokenTool> click = std::make_shared<TokenTool>(click_definition());
  std::shared_ptr<TokenTool> hotkey = std::make_shared<TokenTool>(hotkey_definition());
  DriverContext driver;
  std::vector<consent::OperatorConsentCall> questions;
  std::shared_ptr<snapshot::SnapshotStore> store;
  std::uint32_t own = 0;
  std::uint32_t listed = 0;
  std::uint32_t other = 0;
};

// The end of a call: its first text and structured content.
struct CallEnd {
  std::string text;
  Json structured;
  bool operator==(const CallEnd&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CallEnd& end) {
  return out << end.text << " / " << end.structured.dump();
}

CallEnd end_of(const std::expected<contract::ToolResult, Cancelled>& outcome) {
  CallEnd end;
  if (!outcome) {
    end.text = "<cancelled>";
    return end;
  }
  if (!outcome->content.empty()) {
    if (const auto* text = std::get_if<contract::TextContent>(&outcome->content.front())) end.text = text->text;
  }
  if (outcome->structured_content) end.structured = *outcome->structured_content;
  return end;
}

std::string refusal_code(const CallEnd& end) {
  const Json* refusal = find_member(end.structured, "refusal");
  const Json* code = refusal != nullptr ? find_member(*refusal, "code") : nullptr;
  return code != nullptr && code->is_string() ? code->get<std::string>() : std::string();
}

policy::PolicySlot rego_slot(std::string_view text) {
  rego::Evaluator evaluator;
  EXPECT_TRUE(evaluator.add_policy("policy.rego", text));
  EXPECT_TRUE(evaluator.compile());
  return policy::LoadedPermissionPolicy{
      "digest", std::make_shared<const policy::RegoPermissionPolicy>(policy::RegoPolicy(std::move(evaluator)))};
}

// Each element is named by token alone and, for comparison, beside the
// process it lies in: `hotkey` takes a `pid`, `click` a window `target`.
TEST_F(ElementTokenAdmissionTest, ATokenIntoTheDriversOwnProcessIsRefusedAsItsPidWouldBe) {
  const std::string token = snapshot::format_element_token(own, 1);
  const Json target{{"kind", "window"}, {"pid", kOwnPid}, {"window_id", 0x10}};
  const Json keys = Json::array({"ctrl", "c"});
  const CallEnd click_by_token = end_of(run(request(Json{{"element_token", token}})));
  const CallEnd click_by_target = end_of(run(request(Json{{"target", target}, {"element_token", token}})));
  const CallEnd hotkey_by_token = end_of(run(request(Json{{"keys", keys}, {"element_token", token}}, {}, "hotkey")));
  const CallEnd hotkey_by_pid =
      end_of(run(request(Json{{"keys", keys}, {"pid", kOwnPid}, {"element_token", token}}, {}, "hotkey")));
  const CallEnd hotkey_null_pid =
      end_of(run(request(Json{{"keys", keys}, {"pid", nullptr}, {"element_token", token}}, {}, "hotkey")));
  const std::string refused =
      "Permission denied: Zor Driver refuses operations that target its own authorization process";
  const Json structured{{"status", "refused"}, {"refusal", {{"code", "permission_denied"}, {"message", refused}}}};
  for (const CallEnd& end : {click_by_token, click_by_target, hotkey_by_token, hotkey_by_pid, hotkey_null_pid}) {
    EXPECT_EQ(end, (CallEnd{refused, structured}));
  }
  EXPECT_TRUE(click->seen().empty());
  EXPECT_TRUE(hotkey->seen().empty());
}

TEST_F(ElementTokenAdmissionTest, APolicySeesTheTokensProcess) {
  // Denies one application by pid and allows everything else: without the
  // token's pid the policy would have nothing to deny.
  const policy::PolicySlot denies_other = rego_slot(
      "package zor.policy\nimport rego.v1\ndefault allow := false\n"
      "allow if not input.arguments.pid == 200\n");
  driver.policies = authz::PermissionPolicies{&denies_other, nullptr};

  const std::string token = snapshot::format_element_token(other, 0);
  const Json target{{"kind", "window"}, {"pid", kOtherApp}, {"window_id", 0x30}};
  const Json keys = Json::array({"ctrl", "c"});
  const CallEnd click_by_token = end_of(run(request(Json{{"element_token", token}})));
  const CallEnd click_by_target = end_of(run(request(Json{{"target", target}, {"element_token", token}})));
  EXPECT_EQ(click_by_token, click_by_target);
  EXPECT_EQ(click_by_token.text, "Permission denied: managed policy: tool 'click' is not allowed by the Rego policy");
  const CallEnd hotkey_by_token = end_of(run(request(Json{{"keys", keys}, {"element_token", token}}, {}, "hotkey")));
  const CallEnd hotkey_by_pid =
      end_of(run(request(Json{{"keys", keys}, {"pid", kOtherApp}, {"element_token", token}}, {}, "hotkey")));
  EXPECT_EQ(hotkey_by_token, hotkey_by_pid);
  EXPECT_EQ(hotkey_by_token.text,
            "Permission denied: managed policy: tool 'hotkey' is not allowed by the Rego policy");
  EXPECT_TRUE(click->seen().empty());
  EXPECT_TRUE(hotkey->seen().empty());

  // Another application's token passes, and the tool acts with its pid.
  const std::string allowed = snapshot::format_element_token(listed, 1);
  EXPECT_EQ(end_of(run(request(Json{{"element_token", allowed}}))).text, "ran");
  const auto seen = click->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].value("pid", Json()), Json(kListedApp));
  EXPECT_EQ(seen[0].value("element_token", Json()), Json(allowed));
}

TEST_F(ElementTokenAdmissionTest, AManifestsApplicationsSeeTheTokensProcess) {
  // The whole display may take input, but of the applications only pid 100.
  auto manifest = std::make_shared<authz::CapabilityManifest>();
  manifest->version = 3;
  manifest->expires_at_unix_ms = authz::unix_time_ms(clock) + 3'600'000;
  manifest->idle_timeout = authz::SecondsNanos{600, 0};
  manifest->allowed_tools = {"click", "hotkey"};
  manifest->desktop_display = true;
  manifest->desktop_applications = {kListedApp};

  const std::string outside = snapshot::format_element_token(other, 1);
  const Json keys = Json::array({"ctrl", "c"});
  const CallEnd click_by_token = end_of(run(request(Json{{"element_token", outside}}, manifest)));
  const CallEnd hotkey_by_token =
      end_of(run(request(Json{{"keys", keys}, {"element_token", outside}}, manifest, "hotkey")));
  const CallEnd hotkey_by_pid =
      end_of(run(request(Json{{"keys", keys}, {"pid", kOtherApp}, {"element_token", outside}}, manifest, "hotkey")));
  const std::string refused =
      "protected resource is outside the capability manifest: desktop application pid 200 is outside the capability "
      "manifest";
  const Json structured{{"status", "refused"},
                        {"refusal", {{"code", "bounded_resource_outside_manifest"}, {"message", refused}}}};
  for (const CallEnd& end : {click_by_token, hotkey_by_token, hotkey_by_pid}) {
    EXPECT_EQ(end, (CallEnd{refused, structured}));
  }
  EXPECT_TRUE(click->seen().empty());
  EXPECT_TRUE(hotkey->seen().empty());

  // The listed application's token is put to the manifest as that
  // application (standard mode asks nobody once the manifest holds it).
  questions.clear();
  const std::string inside = snapshot::format_element_token(listed, 0);
  EXPECT_EQ(end_of(run(request(Json{{"element_token", inside}}, manifest))).text, "ran");
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_EQ(questions[0].adapter_id, "desktop_input");
  EXPECT_EQ(questions[0].human_summary, "Allow Zor to control process 100 in background mode using click");
  EXPECT_EQ(questions[0].subject.value("kind", Json()), Json("application_input"));
  EXPECT_EQ(questions[0].subject.value("pid", Json()), Json(kListedApp));
  ASSERT_EQ(click->seen().size(), 1u);
  EXPECT_EQ(click->seen()[0].value("pid", Json()), Json(kListedApp));
}

TEST_F(ElementTokenAdmissionTest, ATokenNoProcessCanBeFoundForEndsTheCallBeforeAnyCheck) {
  const std::string unattributed =
      "element_token is stale or unknown; call get_window_state again to refresh. This token cannot be attributed "
      "to a pid: this runtime never minted it, or the snapshot it names has been gone long enough that the process "
      "is no longer known.";
  const Json unattributed_structured{
      {"status", "refused"}, {"refusal", {{"code", "stale_element_token"}, {"message", unattributed}}}};
  struct Case {
    const char* label;
    Json token;
    std::string connection = kConnection;
  };
  const std::vector<Case> cases = {
      {"a snapshot not minted yet", snapshot::format_element_token(other + 1000, 0)},
      {"malformed", "s0000zzzz:1"},
      {"a bare row", "1"},
      {"not text", 7},
      {"a connection without a store", snapshot::format_element_token(listed, 0), "no-store-here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CallEnd end = end_of(run(request(Json{{"element_token", c.token}}), c.connection));
    EXPECT_EQ(end, (CallEnd{unattributed, unattributed_structured}));
  }

  // A snapshot that left the store is known by its pid and refused as stale,
  // listing the session's current read of that pid.
  const std::uint32_t replacement = record(kOtherApp, 0x30);
  const CallEnd stale = end_of(run(request(Json{{"element_token", snapshot::format_element_token(other, 0)}})));
  EXPECT_EQ(stale.text,
            "element_token is stale or unknown; call get_window_state again to refresh (a current token names its "
            "own pid); current snapshots for pid 200: " +
                snapshot::format_snapshot_id(replacement) + " (window 48)");
  EXPECT_EQ(refusal_code(stale), "stale_element_token");
  EXPECT_EQ(stale.structured.value("pid", Json()), Json(kOtherApp));
  EXPECT_TRUE(click->seen().empty());
}

TEST_F(ElementTokenAdmissionTest, ToolsThatTakeNoTokenAreLeftToTheirSchema) {
  const CallEnd end =
      end_of(run(request(Json{{"element_token", snapshot::format_element_token(own, 0)}}, nullptr, "list_apps")));
  EXPECT_EQ(refusal_code(end), "invalid_arguments");
  EXPECT_TRUE(end.text.starts_with("list_apps: unknown argument element_token")) << end.text;
}

}  // namespace
}  // namespace zor::driver::core::pipeline
