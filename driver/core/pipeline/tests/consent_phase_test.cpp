#include "driver/core/pipeline/consent_phase.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "driver/contract/catalog.h"
#include "driver/core/capture/turn_capture.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/consent/operator_consent.h"
#include "driver/core/home/environment.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/policy/loading.h"
#include "driver/core/policy/permission_policy.h"
#include "driver/core/pipeline/tests/authorized_request.h"
#include "driver/core/recording/recorder.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::pipeline {
namespace {

using authz::PermissionMode;

using HookAnswer = std::expected<std::optional<Json>, tool::ProtectedResourceError>;

// A real tool with a small schema of its own and scripted hooks: which
// operations it attests, what it describes, and what its call saw.
class PhaseStubTool : public tool::Tool {
 public:
  PhaseStubTool(std::string name, Json schema) {
    definition_.name = std::move(name);
    definition_.input_schema = std::move(schema);
  }

  const tool::ToolDefinition& definition() const override { return definition_; }
  bool holds_standing_grant(const tool::CallContext&, std::string_view operation, const Json&) const override {
    std::lock_guard lock(mutex_);
    ++attest_calls;
    if (on_hook) on_hook();
    return attested.contains(std::string(operation));
  }
  HookAnswer protected_resource_identity(const tool::CallContext&, std::string_view operation,
                                         const Json& arguments) const override {
    std::lock_guard lock(mutex_);
    ++describe_calls;
    if (on_hook) on_hook();
    return describe ? describe(operation, arguments) : HookAnswer(std::optional<Json>());
  }
  contract::ToolResult call(const tool::CallContext& context, Json arguments) const override {
    std::lock_guard lock(mutex_);
    ++calls;
    seen_arguments = std::move(arguments);
    seen_confirmed_path = context.confirmed_path;
    seen_session = context.session;
    seen_batch_step = context.batch_step;
    seen_namespace = context.runtime_namespace;
    // An action tool's result must carry what its action did, or completion
    // replaces it with a mismatch.
    if (contract::is_action_result_tool(definition_.name)) {
      return contract::tool_result_set_structured(
          contract::tool_result_text("ran"),
          Json{{"effect", "confirmed"},
               {"route", "ax"},
               {"evidence", Json::array({Json{{"kind", "window_change"}, {"detail", "d"}}})}});
    }
    return contract::tool_result_text("ran");
  }

  std::set<std::string> attested;
  std::function<HookAnswer(std::string_view, const Json&)> describe;
  std::function<void()> on_hook;
  mutable int attest_calls = 0;
  mutable int describe_calls = 0;
  mutable int calls = 0;
  mutable Json seen_arguments;
  mutable std::optional<std::string> seen_confirmed_path;
  mutable std::optional<session::CallSessionIdentity> seen_session;
  mutable bool seen_batch_step = false;
  mutable std::optional<std::string> seen_namespace;

 private:
  tool::ToolDefinition definition_;
  mutable std::recursive_mutex mutex_;
};

// `get_screen_size` as the display read finds it.
class ScreenStubTool : public tool::Tool {
 public:
  enum class Answer { size, error, unstructured };
  ScreenStubTool() { definition_.name = "get_screen_size"; }
  const tool::ToolDefinition& definition() const override { return definition_; }
  contract::ToolResult call(const tool::CallContext&, Json) const override {
    switch (answer) {
      case Answer::error: return contract::tool_error_result_from_str("no display");
      case Answer::unstructured: return contract::tool_result_text("1920x1080");
      case Answer::size: break;
    }
    return contract::tool_result_set_structured(contract::tool_result_text("ok"),
                                                Json{{"width", 1920}, {"height", 1080}, {"scale_factor", 1.5}});
  }
  Answer answer = Answer::size;

 private:
  tool::ToolDefinition definition_;
};

// Answers every request with `decision`, or holds it; counts them. A
// `on_request` runs before the answer (a stop request, for one).
class ScriptedConfirmationProvider final : public consent::ConfirmationProvider {
 public:
  consent::HostToken approval_token() override { return {7, 8}; }
  consent::PendingConfirmation request_confirmation(const consent::ConsentRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    if (on_request) on_request();
    if (hold) {
      auto pair = consent::PendingConfirmationPair::make();
      held.push_back(std::move(pair.answer));
      return std::move(pair.pending);
    }
    return consent::PendingConfirmation::ready(consent::ConsentResponse{request.request_digest, decision});
  }

  consent::ConsentDecision decision = consent::ConsentDecision::approved;
  bool hold = false;
  std::function<void()> on_request;
  std::vector<consent::ConsentRequest> requests;
  std::vector<consent::ConfirmationAnswer> held;

 private:
  std::mutex mutex_;
};

constexpr const char* kPhaseDesktop = R"({
  "self": {"pid": 4242},
  "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
  "volume": {
    "drives": [{"letter": "C"}],
    "entries": [
      {"path": "C:\\Users", "kind": "directory"},
      {"path": "C:\\Users\\Ana", "kind": "directory"},
      {"path": "C:\\Files", "kind": "directory"},
      {"path": "C:\\Files\\a.png", "kind": "file"},
      {"path": "C:\\Files\\allowed", "kind": "directory"},
      {"path": "C:\\Files\\allowed\\ok.png", "kind": "file"},
      {"path": "C:\\Files\\allowed\\private", "kind": "directory"},
      {"path": "C:\\Files\\allowed\\private\\key.png", "kind": "file"},
      {"path": "C:\\Files\\secret", "kind": "directory"},
      {"path": "C:\\Files\\secret\\key.png", "kind": "file"},
      {"path": "C:\\Files\\allowed\\jn", "kind": "junction", "target": "C:\\Files\\secret"},
      {"path": "C:\\Files\\allowed\\ln", "kind": "directory_symlink", "target": "..\\secret"}
    ]
  }
})";

const char* const kStubTools[] = {
    "get_window_state", "list_windows", "get_browser_state", "get_desktop_state", "start_recording",
    "history_query",    "clipboard_read", "clipboard_write", "click",            "bring_to_front",
    "browser_dialog",   "browser_click", "kill_app",        "set_config",        "list_apps"};

Json phase_stub_schema(std::string_view name) {
  Json properties = Json::object();
  for (const char* key : {"pid", "window_id", "target_id", "tab_id", "record_video", "include_text", "text",
                          "image_path", "file_path", "delivery_mode", "action", "session", "x", "y", "output_dir",
                          "screenshot_out_file"}) {
    properties[key] = Json::object();
  }
  if (name == "set_config") {
    // Open to other keys, so that the configuration review itself meets them.
    return Json{{"type", "object"}, {"properties", {{"verbose", Json::object()}, {"timeout_ms", Json::object()},
                                                    {"session", Json::object()}}}};
  }
  return Json{{"type", "object"}, {"properties", std::move(properties)}, {"additionalProperties", false}};
}

// A manifest that lets every stub tool run; its resources admit nothing in
// particular, so consent under it answers as the manifest decides.
std::shared_ptr<authz::CapabilityManifest> phase_manifest(const Clock& clock) {
  auto manifest = std::make_shared<authz::CapabilityManifest>();
  manifest->version = 3;
  manifest->expires_at_unix_ms = authz::unix_time_ms(clock) + 3'600'000;
  manifest->idle_timeout = authz::SecondsNanos{600, 0};
  for (const char* name : kStubTools) manifest->allowed_tools.emplace(name);
  return manifest;
}

class ConsentPhaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = platform::sim::SimDesktop::from_text(kPhaseDesktop, clock);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop = std::move(*loaded);
    auto registry = std::make_shared<tool::ToolRegistry>();
    for (const char* name : kStubTools) {
      auto stub = std::make_shared<PhaseStubTool>(name, phase_stub_schema(name));
      stubs[name] = stub;
      registry->register_shared(stub);
    }
    registry->register_shared(screen);
    tools = registry;
    reset_consent();
    driver.tools = tools;
    driver.sessions = &sessions;
    driver.revoked = &revoked;
    driver.launched = &launched;
    driver.processes = &desktop->processes();
    driver.policies = authz::PermissionPolicies{};
    driver.diagnostics = [](std::string_view) {};
    driver.platform = desktop.get();
    driver.environment = &environment;
    driver.recording = &recording;
    driver.consent_questions = [this](const consent::OperatorConsentCall& question) { questions.push_back(question); };
  }

  // A fresh consent state: no approval cached, no request counted.
  void reset_consent() {
    provider = std::make_shared<ScriptedConfirmationProvider>();
    consent = std::make_unique<consent::ConsentState>(clock, sessions, provider, "daemon");
    driver.consent = consent.get();
    questions.clear();
  }

  ToolCallRequest request(std::string name, Json arguments, PermissionMode mode = PermissionMode::standard,
                          bool with_manifest = false) {
    auto context = std::make_shared<authz::SessionAuthorizationContext>();
    context->runtime_id = authz::RuntimeIdentifier{0xcd, 0x02};
    context->permission_mode = mode;
    if (with_manifest) context->manifest = phase_manifest(clock);
    authority = context;
    return request_testing::authorized_request(clock, context, std::move(name), std::move(arguments));
  }

  std::expected<contract::ToolResult, Cancelled> run(ToolCallRequest r, tool::CallContext context = {}) {
    return run_tool_call_pipeline(driver, std::move(r), std::move(context));
  }

  ManualClock clock;
  session::SessionRegistry sessions{clock};
  tool::RevokedRuntimes revoked;
  consent::LaunchedProcessRegistry launched;
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  home::MapEnvironment environment{{"HOME", "C:\\Users\\Ana"}};
  recording::TrajectoryRecorder recording;
  std::map<std::string, std::shared_ptr<PhaseStubTool>> stubs;
  std::shared_ptr<ScreenStubTool> screen = std::make_shared<ScreenStubTool>();
  std::shared_ptr<const tool::ToolRegistry> tools;
  std::shared_ptr<ScriptedConfirmationProvider> provider;
  std::unique_ptr<consent::ConsentState> consent;
  DriverContext driver;
  std::vector<consent::OperatorConsentCall> questions;
  std::shared_ptr<authz::SessionAuthorizationContext> authority;
};

// The code and message of a refusal, or ("", text) for any other result.
struct PhaseEnd {
  std::string code;
  std::string message;
  bool operator==(const PhaseEnd&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PhaseEnd& end) { return out << end.code << " / " << end.message; }

PhaseEnd phase_end_of(const std::expected<contract::ToolResult, Cancelled>& outcome) {
  if (!outcome) return {"<cancelled>", ""};
  PhaseEnd end;
  if (!outcome->content.empty()) {
    if (const auto* text = std::get_if<contract::TextContent>(&outcome->content.front())) end.message = text->text;
  }
  if (outcome->structured_content) {
    const Json* refusal = find_member(*outcome->structured_content, "refusal");
    const Json* code = refusal ? find_member(*refusal, "code") : find_member(*outcome->structured_content, "code");
    if (code != nullptr && code->is_string()) end.code = code->get<std::string>();
  }
  return end;
}

const PhaseEnd kRan{"", "ran"};

std::string host_failure(std::string_view text) { return "confirmation provider failed: " + std::string(text); }

TEST_F(ConsentPhaseTest, QuestionsByModeManifestAndAttestation) {
  const auto described_target = [](std::string_view, const Json&) -> HookAnswer {
    return std::optional<Json>(Json{{"kind", "browser_target"}, {"origin", "https://example.test"}});
  };
  struct Question {
    std::string operation;
    Json subject;
    std::string title;
    std::uint64_t idle = 0;
    std::uint64_t absolute = 0;
    authz::RiskClass risk = authz::RiskClass::unclassified;
  };
  struct Case {
    const char* label;
    const char* tool;
    Json arguments;
    PermissionMode mode = PermissionMode::standard;
    bool manifest = false;
    bool attests = false;
    bool describes = false;
    std::optional<Question> question;  // the one question the sequence puts, if any
    int provider_requests = 0;
    std::optional<PhaseEnd> end;  // exact end; none: only the question is checked
    int attest_calls = -1;        // -1: not checked
  };
  using R = authz::RiskClass;
  const Json screen_subject{{"kind", "display"}, {"width", 1920}, {"height", 1080}, {"scale_factor", 1.5}};
  const Case cases[] = {
      // Observation.
      {"standard, no manifest, no browser target: nobody asked", "list_windows", Json::object(),
       PermissionMode::standard, false, false, false, std::nullopt, 0, kRan, 1},
      {"standard, attested by the tool: skipped before any description", "get_browser_state",
       Json{{"target_id", "t1"}}, PermissionMode::standard, false, true, false, std::nullopt, 0, kRan, 1},
      {"standard, a browser target the tool vouches for: no question", "get_browser_state",
       Json{{"target_id", "t1"}}, PermissionMode::standard, false, false, true, std::nullopt, 0, kRan},
      {"standard, an unattested browser target", "get_browser_state", Json{{"target_id", "t1"}},
       PermissionMode::standard, false, false, false, std::nullopt, 0,
       PhaseEnd{"authorization_host_failed", host_failure(kNoLiveOriginText)}},
      {"unrestricted without a manifest: nothing asked", "get_window_state", Json{{"window_id", 5}},
       PermissionMode::unrestricted, false, false, false, std::nullopt, 0, kRan},
      {"a manifest asks even when the tool attests", "get_window_state", Json{{"window_id", 5}, {"pid", -7}},
       PermissionMode::unrestricted, true, true, false,
       Question{"private_observation", Json{{"kind", "window"}, {"pid", -7}, {"window_id", 5}},
                "Allow Zor to observe window 5 of process -7 using get_window_state", 1800, 28800, R::r2}},
      {"window without a pid", "get_window_state", Json{{"window_id", 5}}, PermissionMode::bounded, true, false,
       false,
       Question{"private_observation", Json{{"kind", "window"}, {"pid", nullptr}, {"window_id", 5}},
                "Allow Zor to observe window 5 using get_window_state", 1800, 28800, R::r2}},
      {"a negative pid stays in the subject", "list_windows", Json{{"pid", -12}}, PermissionMode::bounded, true,
       false, false,
       Question{"private_observation", Json{{"kind", "application"}, {"pid", -12}},
                "Allow Zor to observe process -12 using list_windows", 1800, 28800, R::r2}},
      {"attested browser target under a manifest", "get_browser_state", Json{{"target_id", "t1"}, {"tab_id", "9"}},
       PermissionMode::bounded, true, false, true,
       Question{"private_observation", Json{{"kind", "browser_target"}, {"origin", "https://example.test"}},
                "Allow Zor to observe browser target t1, tab 9 using get_browser_state", 1800, 28800, R::r2}},
      {"recording without video", "start_recording", Json{{"record_video", false}}, PermissionMode::bounded, true,
       false, false,
       Question{"private_observation", Json{{"kind", "session_trajectory_recording"}, {"record_video", false}},
                "Allow Zor to record separately authorized actions in this session using start_recording", 1800,
                28800, R::r2}},
      {"the desktop", "get_desktop_state", Json::object(), PermissionMode::bounded, true, false, false,
       Question{"private_observation", screen_subject, "Allow Zor to observe the current desktop using get_desktop_state",
                1800, 28800, R::r2}},
      {"computer history in standard mode asks the person", "history_query", Json::object(),
       PermissionMode::standard, false, false, false,
       Question{"computer_history", Json{{"kind", "computer_history"}, {"operation", "query"}},
                "Allow Zor to read encrypted Computer History metadata using history_query", 1800, 28800, R::r2},
       1, kRan},
      {"computer history, unrestricted without a manifest", "history_query", Json::object(),
       PermissionMode::unrestricted, false, false, false, std::nullopt, 0, kRan},
      // Clipboard.
      {"clipboard in standard mode: not asked", "clipboard_read", Json::object(), PermissionMode::standard, false,
       false, false, std::nullopt, 0, kRan},
      {"clipboard read of types", "clipboard_read", Json::object(), PermissionMode::bounded, true, false, false,
       Question{"clipboard", Json{{"kind", "system_clipboard"}, {"operation", "read"}, {"content_kind", "types"}},
                "Allow Zor to read the current system clipboard using clipboard_read", 1800, 28800, R::r2}},
      {"clipboard read with text", "clipboard_read", Json{{"include_text", true}}, PermissionMode::standard, true,
       false, false,
       Question{"clipboard",
                Json{{"kind", "system_clipboard"}, {"operation", "read"}, {"content_kind", "text_and_types"}},
                "Allow Zor to read the current system clipboard using clipboard_read", 1800, 28800, R::r2}},
      {"clipboard write of text and an image is text", "clipboard_write",
       Json{{"text", "hello"}, {"image_path", "C:\\Files\\a.png"}}, PermissionMode::bounded, true, false, false,
       Question{"clipboard", Json{{"kind", "system_clipboard"}, {"operation", "write"}, {"content_kind", "text"}},
                "Allow Zor to replace the current system clipboard using clipboard_write", 1800, 28800, R::r2}},
      {"clipboard write of a file", "clipboard_write", Json{{"file_path", "C:\\Files\\a.png"}},
       PermissionMode::bounded, true, false, false,
       Question{"clipboard", Json{{"kind", "system_clipboard"}, {"operation", "write"}, {"content_kind", "file_url"}},
                "Allow Zor to replace the current system clipboard using clipboard_write", 1800, 28800, R::r2}},
      // Desktop input.
      {"input in standard mode without a manifest: not asked", "click", Json{{"x", 1}, {"y", 2}},
       PermissionMode::standard, false, false, false, std::nullopt, 0, kRan},
      {"input to a window in bounded mode", "click",
       Json{{"x", 1}, {"y", 2}, {"window_id", 9}, {"pid", 100}, {"delivery_mode", "foreground"}},
       PermissionMode::bounded, true, false, false,
       Question{"desktop_input",
                Json{{"kind", "window_input"}, {"pid", 100}, {"window_id", 9}, {"delivery_mode_ceiling", "foreground"}},
                "Allow Zor to control window 9 of process 100 in foreground mode using click", 1800, 28800, R::r1}},
      {"input to a process", "click", Json{{"x", 1}, {"y", 2}, {"pid", -3}}, PermissionMode::bounded, true, false,
       false,
       Question{"desktop_input",
                Json{{"kind", "application_input"}, {"pid", -3}, {"delivery_mode_ceiling", "background"}},
                "Allow Zor to control process -3 in background mode using click", 1800, 28800, R::r1}},
      {"bring_to_front is foreground input to the desktop", "bring_to_front", Json{{"delivery_mode", "background"}},
       PermissionMode::bounded, true, false, false,
       Question{"desktop_input",
                Json{{"kind", "display_input"}, {"width", 1920}, {"height", 1080}, {"scale_factor", 1.5},
                     {"delivery_mode_ceiling", "foreground"}},
                "Allow Zor to control the current desktop in foreground mode using bring_to_front", 1800, 28800,
                R::r1}},
      // Exact operations.
      {"page dialog attested by the tool: skipped", "browser_dialog", Json{{"action", "accept"}},
       PermissionMode::standard, false, true, false, std::nullopt, 0, kRan, 1},
      {"page dialog the tool cannot describe", "browser_dialog", Json{{"action", "accept"}},
       PermissionMode::standard, false, false, false, std::nullopt, 0,
       PhaseEnd{"protected_resource_scope_invalid",
                "the concrete tool cannot attest an exact protected resource scope"}},
      {"page dialog described and re-proven", "browser_dialog", Json{{"action", "dismiss"}},
       PermissionMode::standard, false, false, true, std::nullopt, 0, kRan},
      {"bound browser input attested but a manifest is bound", "browser_click", Json::object(),
       PermissionMode::bounded, true, true, false, std::nullopt, 0,
       PhaseEnd{"protected_resource_scope_invalid",
                "the concrete tool cannot attest an exact protected resource scope"}},
      // Driver configuration.
      {"configuration change", "set_config", Json{{"verbose", true}, {"session", "s"}, {"timeout_ms", 5}},
       PermissionMode::standard, false, false, false,
       Question{"driver_configuration",
                Json{{"kind", "driver_configuration"}, {"exact_changes", {{"verbose", true}, {"timeout_ms", 5}}}},
                "Allow Zor to change exact driver configuration field(s): verbose, timeout_ms", 300, 1800, R::r2},
       0, kRan},
      {"configuration change, unrestricted without a manifest", "set_config", Json{{"verbose", true}},
       PermissionMode::unrestricted, false, false, false, std::nullopt, 0, kRan},
      {"configuration with nothing to review", "set_config", Json{{"session", "s"}}, PermissionMode::standard, false,
       false, false, std::nullopt, 0,
       PhaseEnd{"protected_resource_scope_invalid", "set_config did not contain a reviewed configuration field"}},
      {"configuration field outside the schema", "set_config", Json{{"verbose", true}, {"colour", "red"}},
       PermissionMode::standard, false, false, false, std::nullopt, 0,
       PhaseEnd{"protected_resource_scope_invalid",
                "set_config field 'colour' is not present in the concrete tool schema"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    reset_consent();
    PhaseStubTool& stub = *stubs.at(c.tool);
    stub.attested = c.attests ? std::set<std::string>{"private_observation", "browser_consequential_action",
                                                      "browser_bound_input"}
                              : std::set<std::string>{};
    stub.describe = c.describes ? std::function<HookAnswer(std::string_view, const Json&)>(described_target) : nullptr;
    stub.attest_calls = 0;
    stub.calls = 0;
    const auto outcome = run(request(c.tool, c.arguments, c.mode, c.manifest));
    if (c.question) {
      ASSERT_EQ(questions.size(), 1U);
      const consent::OperatorConsentCall& asked = questions.front();
      EXPECT_EQ(asked.adapter_id, c.question->operation);
      EXPECT_EQ(asked.subject.dump(), c.question->subject.dump());
      EXPECT_EQ(asked.human_summary, c.question->title);
      EXPECT_EQ(asked.idle_lifetime.seconds, c.question->idle);
      EXPECT_EQ(asked.absolute_lifetime.seconds, c.question->absolute);
      EXPECT_EQ(asked.risk_class, c.question->risk);
    } else {
      EXPECT_TRUE(questions.empty()) << questions.front().human_summary;
    }
    EXPECT_EQ(static_cast<int>(provider->requests.size()), c.provider_requests);
    if (c.provider_requests > 0 && c.question) {
      EXPECT_EQ(provider->requests.front().human_summary, c.question->title);
      EXPECT_EQ(provider->requests.front().resource.dump(), c.question->subject.dump());
    }
    if (c.end) {
      EXPECT_EQ(phase_end_of(outcome), *c.end);
      EXPECT_EQ(stub.calls, *c.end == kRan ? 1 : 0);
    }
    if (c.attest_calls >= 0) {
      EXPECT_EQ(stub.attest_calls, c.attest_calls);
    }
  }
}

TEST_F(ConsentPhaseTest, DisplayIdentityFailures) {
  struct Case {
    const char* label;
    const char* tool;
    std::function<void()> arrange;
    std::string failure;
  };
  const Case cases[] = {
      {"no display tool", "get_desktop_state",
       [&] {
         auto without = std::make_shared<tool::ToolRegistry>();
         for (const auto& [name, stub] : stubs) without->register_shared(stub);
         driver.tools = without;
       },
       std::string(kDisplayUnavailableText)},
      {"the display tool fails", "get_desktop_state", [&] { screen->answer = ScreenStubTool::Answer::error; },
       std::string(kDisplayUnreadableText)},
      {"the display tool answers without structured content", "get_desktop_state",
       [&] { screen->answer = ScreenStubTool::Answer::unstructured; }, std::string(kDisplayNotReturnedText)},
      {"desktop input reads the display the same way", "click",
       [&] { screen->answer = ScreenStubTool::Answer::unstructured; }, std::string(kDisplayNotReturnedText)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    driver.tools = tools;
    screen->answer = ScreenStubTool::Answer::size;
    c.arrange();
    const Json arguments = std::string_view(c.tool) == "click" ? Json{{"x", 1}, {"y", 2}} : Json::object();
    EXPECT_EQ(phase_end_of(run(request(c.tool, arguments, PermissionMode::bounded, true))),
              (PhaseEnd{"authorization_host_failed", host_failure(c.failure)}));
  }
}

TEST_F(ConsentPhaseTest, ConfigurationWithoutAReviewableSchema) {
  auto registry = std::make_shared<tool::ToolRegistry>();
  auto bare = std::make_shared<PhaseStubTool>("set_config", Json{{"type", "object"}});
  registry->register_shared(bare);
  driver.tools = registry;
  EXPECT_EQ(phase_end_of(run(request("set_config", Json{{"verbose", true}}))),
            (PhaseEnd{"protected_resource_scope_invalid", "set_config has no reviewable input schema"}));
  EXPECT_EQ(bare->calls, 0);
}

TEST_F(ConsentPhaseTest, DescriptionFailureKeepsTheToolsText) {
  stubs["get_browser_state"]->describe = [](std::string_view, const Json&) -> HookAnswer {
    return std::unexpected(tool::ProtectedResourceError("the tab is gone"));
  };
  EXPECT_EQ(phase_end_of(run(request("get_browser_state", Json{{"target_id", "t1"}}))),
            (PhaseEnd{"authorization_host_failed", "the tab is gone"}));
}

TEST_F(ConsentPhaseTest, ConsentFailuresBecomeRefusals) {
  provider->decision = consent::ConsentDecision::declined;
  EXPECT_EQ(phase_end_of(run(request("history_query", Json::object()))),
            (PhaseEnd{"authorization_declined", "confirmation was declined"}));
  // Without a consent state nobody can be asked: the call is refused.
  driver.consent = nullptr;
  EXPECT_EQ(phase_end_of(run(request("history_query", Json::object()))).code, "authorization_required");
  EXPECT_EQ(stubs["history_query"]->calls, 0);
}

TEST_F(ConsentPhaseTest, ProcessControlUnderTheLaunchRecord) {
  const Json fingerprint{{"pid", 100}, {"start_time", 7}, {"executable", "C:\\Apps\\app.exe"}};
  PhaseStubTool& kill = *stubs["kill_app"];
  kill.describe = [&](std::string_view, const Json&) -> HookAnswer {
    return std::optional<Json>(Json{{"fingerprint", fingerprint}});
  };
  // Launched under the call's session label: standard mode skips the
  // confirmation and the tool gets the fingerprint admission proved.
  auto probe = request("kill_app", Json{{"pid", 100}, {"session", "work"}});
  const session::CallSessionIdentity binding = session::resolve_call_session(
      {}, "kill_app", Json{{"session", "work"}}, authority->runtime_id, std::string("conn-1"));
  ASSERT_TRUE(binding.session_label.has_value());
  launched.remember_launched_process(*binding.session_label, consent::ProcessIdentity{7, "C:\\Apps\\app.exe", 100});
  kill.describe_calls = 0;
  EXPECT_EQ(phase_end_of(run(std::move(probe))), kRan);
  EXPECT_EQ(kill.describe_calls, 1);  // admission's description only
  EXPECT_EQ(kill.seen_arguments["_protected_process_fingerprint"], fingerprint);

  // Unrestricted mode confirms and re-proves, and writes no fingerprint.
  kill.describe_calls = 0;
  EXPECT_EQ(phase_end_of(run(request("kill_app", Json{{"pid", 100}}, PermissionMode::unrestricted))), kRan);
  EXPECT_EQ(kill.describe_calls, 1);  // unrestricted without a manifest confirms nothing
  EXPECT_FALSE(kill.seen_arguments.contains("_protected_process_fingerprint"));
}

TEST_F(ConsentPhaseTest, FileConfirmationSettlesThePathTheToolSees) {
  auto r = request("clipboard_write", Json{{"image_path", "c:\\files\\A.PNG"}});
  ASSERT_EQ(phase_end_of(run(std::move(r))), kRan);
  const PhaseStubTool& write = *stubs["clipboard_write"];
  ASSERT_TRUE(write.seen_confirmed_path.has_value());
  EXPECT_EQ(write.seen_arguments["image_path"], *write.seen_confirmed_path);
  EXPECT_NE(*write.seen_confirmed_path, "c:\\files\\A.PNG");
  // Written again into the replaced working arguments.
  EXPECT_TRUE(write.seen_arguments.contains("_session_id"));

  // A path the confirmation refuses ends the call before the tool.
  const auto refused = run(request("clipboard_write", Json{{"image_path", "C:\\Files\\missing.png"}}));
  EXPECT_EQ(phase_end_of(refused).code, "protected_resource_scope_invalid");
  EXPECT_EQ(write.calls, 1);
}

// The screenshot tools write their file only at the confirmed path, which
// the call context carries; unrestricted mode without a policy settles none.
TEST_F(ConsentPhaseTest, AScreenshotOutputFileIsConfirmedIntoTheContext) {
  for (const char* tool : {"get_desktop_state", "get_window_state"}) {
    SCOPED_TRACE(tool);
    reset_consent();
    ASSERT_EQ(phase_end_of(run(request(tool, Json{{"screenshot_out_file", "c:\\files\\NEW.png"}}))), kRan);
    const PhaseStubTool& stub = *stubs[tool];
    EXPECT_EQ(stub.seen_confirmed_path, std::optional<std::string>("\\\\?\\C:\\Files\\NEW.png"));
    EXPECT_EQ(stub.seen_arguments["screenshot_out_file"], "\\\\?\\C:\\Files\\NEW.png");

    ASSERT_EQ(phase_end_of(run(request(tool, Json::object()))), kRan);
    EXPECT_FALSE(stub.seen_confirmed_path.has_value()) << "no output file, no path";
    ASSERT_EQ(phase_end_of(run(request(tool, Json{{"screenshot_out_file", "C:\\Files\\b.png"}},
                                       PermissionMode::unrestricted))),
              kRan);
    EXPECT_FALSE(stub.seen_confirmed_path.has_value()) << "nothing settled the path";
  }
}

TEST_F(ConsentPhaseTest, RefusalAfterAdmissionReleasesTheLease) {
  const auto refused = run(request("set_config", Json{{"session", "work"}}));
  ASSERT_EQ(phase_end_of(refused).code, "protected_resource_scope_invalid");
  const session::CallSessionIdentity binding = session::resolve_call_session(
      {}, "set_config", Json{{"session", "work"}}, authority->runtime_id, std::string("conn-1"));
  ASSERT_TRUE(binding.session_label.has_value());
  // No call of the session is in flight: its end completes at once.
  EXPECT_TRUE(sessions.finish_session_end(*binding.session_label, 0, true, std::nullopt, std::nullopt));
}

TEST_F(ConsentPhaseTest, StopDuringConsentReleasesEverythingAndRecordsNothing) {
  std::stop_source stop;
  tool::CallContext context;
  context.stop = stop.get_token();
  provider->hold = true;
  provider->on_request = [&] { stop.request_stop(); };
  const auto outcome = run(request("history_query", Json{{"session", "work"}}), context);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(provider->requests.size(), 1U);
  EXPECT_EQ(stubs["history_query"]->calls, 0);
  EXPECT_EQ(consent->cached_approvals(), 0U);
  ASSERT_EQ(provider->held.size(), 1U);
  EXPECT_TRUE(provider->held.front().dropped().stop_requested());
  const session::CallSessionIdentity binding = session::resolve_call_session(
      {}, "history_query", Json{{"session", "work"}}, authority->runtime_id, std::string("conn-1"));
  ASSERT_TRUE(binding.session_label.has_value());
  EXPECT_TRUE(sessions.finish_session_end(*binding.session_label, 0, true, std::nullopt, std::nullopt));
}

TEST_F(ConsentPhaseTest, StopDuringAHookEndsCancelled) {
  std::stop_source stop;
  tool::CallContext context;
  context.stop = stop.get_token();
  stubs["browser_click"]->on_hook = [&] { stop.request_stop(); };
  EXPECT_FALSE(run(request("browser_click", Json::object()), context).has_value());
  EXPECT_EQ(stubs["browser_click"]->calls, 0);
}

TEST_F(ConsentPhaseTest, NestedAndTopLevelCallsEndAlike) {
  const auto top = run(request("get_browser_state", Json{{"target_id", "t1"}}));
  tool::CallContext nested;
  nested.batch_step = true;
  auto step = request("get_browser_state", Json{{"target_id", "t1"}});
  step.bound_session = session::BoundSession{"outer", "conn-1"};
  const auto inner = run(std::move(step), nested);
  ASSERT_TRUE(top.has_value());
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(phase_end_of(top), phase_end_of(inner));
  EXPECT_EQ(phase_end_of(top).code, "authorization_host_failed");
  EXPECT_EQ(top->structured_content->dump(), inner->structured_content->dump());
}

TEST_F(ConsentPhaseTest, TheToolSeesTheCallsContext) {
  tool::CallContext context;
  context.batch_step = true;
  ASSERT_EQ(phase_end_of(run(request("list_apps", Json{{"session", "work"}}), context)), kRan);
  const PhaseStubTool& apps = *stubs["list_apps"];
  EXPECT_TRUE(apps.seen_batch_step);
  EXPECT_EQ(apps.seen_namespace, authz::runtime_id_hex(*authority));
  ASSERT_TRUE(apps.seen_session.has_value());
  EXPECT_EQ(apps.seen_session->public_label, std::optional<std::string>("work"));
  EXPECT_FALSE(apps.seen_confirmed_path.has_value());
}

TEST_F(ConsentPhaseTest, AnIdleRecorderAnswersAbsent) {
  // An idle recorder: recording confirmations have nothing to confirm and
  // no turn is captured.
  const recording::TrajectoryRecorder holder;
  EXPECT_FALSE(holder.recording_state_snapshot().enabled);
  const Json arguments = Json::object();
  EXPECT_EQ(holder.capture_turn_before_state(capture::TurnCaptureRequest{"click", arguments}), nullptr);

  // The authorization and argument steps hold no stand-in at all.
  for (const char* folder : {"driver/core/authz", "driver/core/args"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_EQ(text.str().find("STAND-IN"), std::string::npos) << entry.path();
    }
  }
}

// Policies that keep clipboard reads and screenshots inside C:\Files\allowed,
// written by an author who does not know which spelling they will see (the
// pattern takes a plain path and a verbatim one alike). The Rego policy also
// keeps out the folder's private subfolder.
constexpr const char* kFolderYamlPolicy = R"(allow:
  - tool: clipboard_write
    constraints:
      file_path: {pattern: '^(\\\\\?\\)?C:\\Files\\allowed\\', optional: true}
      image_path: {pattern: '^(\\\\\?\\)?C:\\Files\\allowed\\', optional: true}
  - tool: get_window_state
    constraints:
      screenshot_out_file: {pattern: '^(\\\\\?\\)?C:\\Files\\allowed\\'}
)";

constexpr const char* kFolderRegoPolicy = R"(package zor.policy
import rego.v1

default allow := false

inside(p) if {
  regex.match(`^(\\\\\?\\)?C:\\Files\\allowed\\`, p)
  not contains(p, `\private\`)
}

allow if {
  input.tool == "clipboard_write"
  inside(input.arguments.file_path)
}

allow if {
  input.tool == "clipboard_write"
  inside(input.arguments.image_path)
}

allow if {
  input.tool == "get_window_state"
  inside(input.arguments.screenshot_out_file)
}
)";

class PathDecisionTest : public ConsentPhaseTest {
 protected:
  void SetUp() override {
    ConsentPhaseTest::SetUp();
    folder = std::filesystem::temp_directory_path() /
             ("zor-path-decision-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  static policy::PolicySlot yaml_slot(std::string_view text) {
    auto compiled = policy::compile_yaml_permission_policy(text);
    EXPECT_TRUE(compiled) << text;
    if (!compiled) return policy::PolicyNotConfigured{};
    return policy::LoadedPermissionPolicy{"digest",
                                          std::shared_ptr<const policy::PermissionPolicy>(std::move(*compiled))};
  }
  policy::PolicySlot rego_slot(std::string_view text) {
    const std::filesystem::path file = folder / "policy.rego";
    std::ofstream(file, std::ios::binary) << text;
    const std::filesystem::path files[] = {file};
    auto compiled = policy::compile_rego_policy(files);
    EXPECT_TRUE(compiled) << compiled.error().cause;
    if (!compiled) return policy::PolicyNotConfigured{};
    return policy::LoadedPermissionPolicy{"digest",
                                          std::make_shared<const policy::RegoPermissionPolicy>(std::move(*compiled))};
  }
  void use_user_policy(const policy::PolicySlot& slot) { driver.policies = authz::PermissionPolicies{nullptr, &slot}; }

  std::filesystem::path folder;
};

constexpr std::string_view kYamlClipboardDenied =
    "Permission denied: user policy: tool 'clipboard_write' argument constraints were not satisfied: argument "
    "'file_path' does not match the required pattern";
constexpr std::string_view kRegoClipboardDenied =
    "Permission denied: user policy: tool 'clipboard_write' is not allowed by the Rego policy";

TEST_F(PathDecisionTest, PoliciesDecideOnTheCanonicalPathInEveryMode) {
  const policy::PolicySlot yaml = yaml_slot(kFolderYamlPolicy);
  const policy::PolicySlot rego = rego_slot(kFolderRegoPolicy);
  struct Case {
    const char* label;
    const policy::PolicySlot* policy;
    const char* tool;
    const char* key;
    const char* given;
    // What the tool saw in `key` when the call ran; else the refusal text.
    std::optional<std::string> ran_with;
    std::string refused;
  };
  const auto denied = [](std::string_view text) { return std::string(text); };
  const Case cases[] = {
      // The escapes from inside the allowed folder.
      {"'..' out of the folder (YAML)", &yaml, "clipboard_write", "file_path",
       "C:\\Files\\allowed\\..\\secret\\key.png", std::nullopt, denied(kYamlClipboardDenied)},
      {"'..' out of the folder (Rego)", &rego, "clipboard_write", "file_path",
       "C:\\Files\\allowed\\..\\secret\\key.png", std::nullopt, denied(kRegoClipboardDenied)},
      {"a junction inside the folder (YAML)", &yaml, "clipboard_write", "file_path",
       "C:\\Files\\allowed\\jn\\key.png", std::nullopt, denied(kYamlClipboardDenied)},
      {"a junction inside the folder (Rego)", &rego, "clipboard_write", "file_path",
       "C:\\Files\\allowed\\jn\\key.png", std::nullopt, denied(kRegoClipboardDenied)},
      {"a directory link inside the folder (YAML)", &yaml, "clipboard_write", "file_path",
       "C:\\Files\\allowed\\ln\\key.png", std::nullopt, denied(kYamlClipboardDenied)},
      {"a directory link inside the folder (Rego)", &rego, "clipboard_write", "file_path",
       "C:\\Files\\allowed\\ln\\key.png", std::nullopt, denied(kRegoClipboardDenied)},
      {"a case variant of the excluded subfolder (Rego)", &rego, "clipboard_write", "file_path",
       "C:\\Files\\allowed\\PRIVATE\\key.png", std::nullopt, denied(kRegoClipboardDenied)},
      {"an image through a junction (YAML)", &yaml, "clipboard_write", "image_path",
       "C:\\Files\\allowed\\jn\\key.png", std::nullopt,
       "Permission denied: user policy: tool 'clipboard_write' argument constraints were not satisfied: argument "
       "'image_path' does not match the required pattern"},
      {"a screenshot that does not exist yet, through a junction (YAML)", &yaml, "get_window_state",
       "screenshot_out_file", "C:\\Files\\allowed\\jn\\new.png", std::nullopt,
       "Permission denied: user policy: tool 'get_window_state' argument constraints were not satisfied: argument "
       "'screenshot_out_file' does not match the required pattern"},
      // What stays inside is allowed, in the spelling the policy saw.
      {"a file of the folder (YAML)", &yaml, "clipboard_write", "file_path", "C:\\Files\\allowed\\ok.png",
       "\\\\?\\C:\\Files\\allowed\\ok.png", ""},
      {"a file of the folder (Rego)", &rego, "clipboard_write", "file_path", "C:\\Files\\allowed\\ok.png",
       "\\\\?\\C:\\Files\\allowed\\ok.png", ""},
      {"another case of the same file (YAML)", &yaml, "clipboard_write", "image_path",
       "c:\\FILES\\Allowed\\OK.PNG", "\\\\?\\C:\\Files\\allowed\\ok.png", ""},
      {"'..' that stays inside (Rego)", &rego, "clipboard_write", "file_path",
       "C:\\Files\\allowed\\private\\..\\ok.png", "\\\\?\\C:\\Files\\allowed\\ok.png", ""},
      {"a screenshot that does not exist yet (YAML)", &yaml, "get_window_state", "screenshot_out_file",
       "c:\\files\\allowed\\New.png", "\\\\?\\C:\\Files\\allowed\\New.png", ""},
  };
  for (const PermissionMode mode : {PermissionMode::standard, PermissionMode::unrestricted}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (mode == PermissionMode::standard ? " (standard)" : " (unrestricted)"));
      use_user_policy(*c.policy);
      PhaseStubTool& stub = *stubs.at(c.tool);
      stub.calls = 0;
      stub.seen_arguments = Json();
      const auto outcome = run(request(c.tool, Json{{c.key, c.given}}, mode));
      if (c.ran_with) {
        EXPECT_EQ(phase_end_of(outcome), kRan);
        ASSERT_EQ(stub.calls, 1);
        EXPECT_EQ(stub.seen_arguments[c.key], *c.ran_with);
      } else {
        EXPECT_EQ(phase_end_of(outcome), (PhaseEnd{"permission_denied", c.refused}));
        EXPECT_EQ(stub.calls, 0);
      }
    }
  }
}

TEST_F(PathDecisionTest, APathThatCannotBeSettledIsRefusedAfterTheEarlierChecks) {
  const policy::PolicySlot allows = yaml_slot("allow: [clipboard_write]\n");
  const policy::PolicySlot denies = yaml_slot("allow: [list_apps]\ndeny: [clipboard_write]\n");
  PhaseStubTool& write = *stubs.at("clipboard_write");
  const Json missing{{"file_path", "C:\\Files\\allowed\\missing.png"}};

  // A policy decides on the path, so a path that cannot be resolved is
  // refused even in unrestricted mode without a manifest, where nothing is
  // confirmed.
  use_user_policy(allows);
  EXPECT_EQ(phase_end_of(run(request("clipboard_write", missing, PermissionMode::unrestricted))),
            (PhaseEnd{"protected_resource_scope_invalid", "the exact clipboard path does not exist"}));
  EXPECT_EQ(phase_end_of(run(request("clipboard_write", Json{{"file_path", "C:\\Files\\allowed\\ln"}},
                                     PermissionMode::unrestricted))),
            (PhaseEnd{"protected_resource_scope_invalid",
                      "clipboard paths must name regular files directly, not links or directories"}));
  // A tool the policy denies is denied first: its refusal does not tell
  // whether the path exists.
  use_user_policy(denies);
  EXPECT_EQ(phase_end_of(run(request("clipboard_write", missing))),
            (PhaseEnd{"permission_denied",
                      "Permission denied: user policy: tool 'clipboard_write' is explicitly denied"}));
  EXPECT_EQ(write.calls, 0);

  // Without a policy nothing decides on the path in unrestricted mode: the
  // tool gets it as given, and no confirmed path.
  driver.policies = authz::PermissionPolicies{};
  EXPECT_EQ(phase_end_of(run(request("clipboard_write", missing, PermissionMode::unrestricted))), kRan);
  EXPECT_EQ(write.seen_arguments["file_path"], "C:\\Files\\allowed\\missing.png");
  EXPECT_FALSE(write.seen_confirmed_path.has_value());

  // With one, the tool gets the settled path both as its argument and as
  // the confirmed path, and the operator is asked about nothing.
  use_user_policy(allows);
  EXPECT_EQ(phase_end_of(run(request("clipboard_write", Json{{"file_path", "C:\\files\\allowed\\JN\\key.png"}},
                                     PermissionMode::unrestricted))),
            kRan);
  EXPECT_EQ(write.seen_arguments["file_path"], "\\\\?\\C:\\Files\\secret\\key.png");
  EXPECT_EQ(write.seen_confirmed_path, std::optional<std::string>("\\\\?\\C:\\Files\\secret\\key.png"));
  EXPECT_TRUE(questions.empty());
}

TEST_F(PathDecisionTest, TheConfirmationAndTheToolKeepThePathThePolicySaw) {
  // The path is resolved once. After the policy has decided, and while the
  // clipboard question is put, the allowed folder is swapped for a junction
  // to the secret folder: the file confirmation still describes, and the
  // tool still gets, the path that was decided on. Resolving it again would
  // now lead into the secret folder, which the manifest does not grant, and
  // the confirmation would refuse the call.
  const policy::PolicySlot yaml = yaml_slot(kFolderYamlPolicy);
  use_user_policy(yaml);
  bool swapped = false;
  driver.consent_questions = [&](const consent::OperatorConsentCall& question) {
    questions.push_back(question);
    if (std::exchange(swapped, true)) return;
    ASSERT_TRUE(desktop->remove_entry(u"C:\\Files\\allowed"));
    ASSERT_TRUE(desktop->add_entry(
        Json{{"path", "C:\\Files\\allowed"}, {"kind", "junction"}, {"target", "C:\\Files\\secret"}}));
    ASSERT_TRUE(desktop->add_entry(Json{{"path", "C:\\Files\\secret\\ok.png"}, {"kind", "file"}}));
  };
  auto probe = request("clipboard_write", Json{{"file_path", "C:\\Files\\allowed\\ok.png"}}, PermissionMode::bounded,
                       true);
  auto manifest = phase_manifest(clock);
  manifest->file_read.directories.push_back({u"\\\\?\\C:\\Files\\allowed", true});
  manifest->clipboard_content_kinds = {"file_url"};
  authority->manifest = manifest;

  const auto outcome = run(std::move(probe));
  EXPECT_TRUE(swapped);
  EXPECT_EQ(phase_end_of(outcome), kRan);
  const PhaseStubTool& write = *stubs.at("clipboard_write");
  EXPECT_EQ(write.seen_arguments["file_path"], "\\\\?\\C:\\Files\\allowed\\ok.png");
  EXPECT_EQ(write.seen_confirmed_path, std::optional<std::string>("\\\\?\\C:\\Files\\allowed\\ok.png"));
}

}  // namespace
}  // namespace zor::driver::core::pipeline
