#include <gtest/gtest.h>

#include <algorithm>

#include <optional>
#include <string>

#include "driver/core/browser/store.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/policy/loading.h"
#include "driver/core/policy/yaml_policy.h"
#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/typed_result.h"
#include "platform/sim/clipboard.h"
#include "driver/sdk/runtime/tests/runtime_fixture.h"
#include "driver/sdk/runtime/tests/session_fixture.h"

namespace zor::driver::sdk::runtime {
namespace {

using testing::ArgumentKeepingTool;

std::string refusal_text(std::string_view code, std::string_view message) {
  return contract::tool_result_to_mcp_text(contract::tool_refusal_result(code, message));
}

class RuntimeToolCallTest : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    runtime = create();
    ASSERT_NE(runtime, nullptr);
    auto keeper = std::make_shared<ArgumentKeepingTool>(testing::kKeepTool, contract::tool_result_text("kept"));
    tool = keeper;
    runtime->state->registry->tools->register_shared(keeper);
    session = testing::open_session(runtime, "work", clock);
  }
  void TearDown() override {
    session.reset();
    runtime.reset();
  }

  std::shared_ptr<EmbeddedRuntime> runtime;
  std::shared_ptr<ArgumentKeepingTool> tool;
  std::shared_ptr<TrustedRuntimeSession> session;
};

TEST_F(RuntimeToolCallTest, BindsTheArgumentsToTheSession) {
  const std::string kept = contract::tool_result_to_mcp_text(contract::tool_result_text("kept"));
  const std::string not_object = refusal_text("permission_denied", "session-bound actions require an object argument");
  const std::string substituted =
      refusal_text("permission_denied", "public session substitution does not match the bound authorization context");
  struct Case {
    const char* arguments;
    std::string outcome;
    std::optional<std::string> received;  // none: the tool is not called
  };
  // What the tool sees is the call sequence's view: the caller's members in
  // their order with "session" bound to the session's label (under the
  // runtime's prefix, {P}), then the internal members only the driver
  // writes; the caller's own "_" members never arrive.
  const std::string bound = R"("_session_id":"{P}work","_public_session_label":"work")";
  const Case cases[] = {
      {R"({"_session_id": "x", "a": 1})", kept, R"({"a":1,"session":"{P}work",)" + bound + "}"},
      {R"({"session": "work", "a": 1})", kept, R"({"session":"{P}work","a":1,)" + bound + "}"},
      {R"({"a": 1, "session": 5, "b": 2})", kept, R"({"a":1,"session":"{P}work","b":2,)" + bound + "}"},
      {R"({"a": 1, "session": null, "_x": {"_y": 1}})", kept, R"({"a":1,"session":"{P}work",)" + bound + "}"},
      {R"({"_only": true})", kept, R"({"session":"{P}work",)" + bound + "}"},
      {R"({"session": "other", "a": 1})", substituted, std::nullopt},
      {R"({"session": "Work"})", substituted, std::nullopt},
      {R"({"session": "work\u0000"})", substituted, std::nullopt},
      {R"(null)", not_object, std::nullopt},
      {R"([{"session": "work"}])", not_object, std::nullopt},
      {R"("work")", not_object, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto before = tool->calls().size();
    const auto outcome = runtime_tool_call(session, testing::kKeepTool, Json::parse(c.arguments));
    EXPECT_EQ(outcome, (RuntimeCallOutcome{kAbiOk, c.outcome}));
    const auto calls = tool->calls();
    if (!c.received) {
      EXPECT_EQ(calls.size(), before);
    } else {
      ASSERT_EQ(calls.size(), before + 1);
      std::string expected = *c.received;
      for (std::size_t at = expected.find("{P}"); at != std::string::npos; at = expected.find("{P}")) {
        expected.replace(at, 3, runtime->label_prefix());
      }
      EXPECT_EQ(compact(calls.back()), expected);
    }
  }
}

TEST_F(RuntimeToolCallTest, PendingPermissionsRefuseWithoutReadingTheArguments) {
  runtime->gate = gate_state::permissions_pending;
  const auto stamped = runtime->last_call_secs.load();
  clock.advance(std::chrono::seconds(10));
  const auto outcome = runtime_tool_call(session, testing::kKeepTool, Json::parse(R"({"session": "other"})"));
  EXPECT_EQ(outcome, (RuntimeCallOutcome{kAbiOk, refusal_text("permissions_pending", kPermissionsPendingMessage)}));
  EXPECT_TRUE(tool->calls().empty());
  EXPECT_EQ(runtime->last_call_secs.load(), stamped);
}

TEST_F(RuntimeToolCallTest, AShutDownRuntimeAnswersStatusFour) {
  runtime->gate = gate_state::shut_down;
  EXPECT_EQ(runtime_tool_call(session, testing::kKeepTool, Json::object()),
            (RuntimeCallOutcome{kAbiShutDown, "the owning Zor Driver runtime has been shut down"}));
  EXPECT_TRUE(tool->calls().empty());
}

TEST_F(RuntimeToolCallTest, StampsTheLastCallAndNamesAnUnknownTool) {
  clock.advance(std::chrono::seconds(42));
  const auto outcome = runtime_tool_call(session, "nope", Json::object());
  EXPECT_EQ(outcome, (RuntimeCallOutcome{kAbiOk, contract::tool_result_to_mcp_text(
                                                     contract::tool_error_result_from_str("Unknown tool: nope"))}));
  EXPECT_EQ(runtime->last_call_secs.load(), unix_time_secs(clock));
}

TEST_F(RuntimeToolCallTest, ASuccessfulEndSessionRevokesTheSessionOnce) {
  // Another session of the same runtime keeps its authorization.
  auto other = testing::open_session(runtime, "other", clock, 2);
  ASSERT_EQ(runtime->authorization->contexts.size(), 2U);
  // A first call starts the session in the registry.
  ASSERT_EQ(runtime_tool_call(session, testing::kKeepTool, Json::object()).status, kAbiOk);
  ASSERT_NE(sessions.lock().find_live(runtime->label_prefix() + "work"), nullptr);
  const auto ended = runtime_tool_call(session, "end_session", Json::object());
  ASSERT_EQ(ended.status, kAbiOk);
  EXPECT_EQ(Json::parse(ended.text)["content"][0]["text"], "\u2705 Session 'work' ended.");
  EXPECT_EQ(Json::parse(ended.text)["structuredContent"], Json::parse(R"({"session": "work", "active": false})"));
  EXPECT_EQ(core::authz::session_authorization_current_state(*session->context->authorization).kind,
            core::authz::SessionAuthorizationState::Kind::revoked);
  EXPECT_EQ(runtime->authorization->contexts.size(), 1U);
  EXPECT_NE(runtime->authorization->contexts.find(other->key.key), nullptr);
  EXPECT_NE(sessions.lock().find_ended(runtime->label_prefix() + "work"), nullptr);

  // The revoked session is refused from now on; nothing is revoked twice.
  const auto refused = runtime_tool_call(session, testing::kKeepTool, Json::object());
  EXPECT_NE(refused.text.find("authorization_revoked"), std::string::npos);
  EXPECT_EQ(tool->calls().size(), 1U);
  EXPECT_EQ(runtime_tool_call(other, testing::kKeepTool, Json::object()).status, kAbiOk);
}

// The browser store is one of the stores the build's "session_state"
// cleanup reaches: end_session takes the session's browser targets, and only
// its own.
TEST_F(RuntimeToolCallTest, EndSessionRemovesTheSessionsBrowserTargets) {
  const auto& store = runtime->state->registry->session_records->browser_store;
  ASSERT_NE(store, nullptr);
  auto other = testing::open_session(runtime, "other", clock, 2);
  const auto bound = [] {
    core::browser::BrowserTargetRecord target;
    target.process = core::consent::ProcessIdentity{1000, "chrome.exe", 4242};
    target.pid = 4242;
    core::browser::BrowserTabRecord tab;
    tab.tab_id = "tab-1";
    tab.page_target_id = "page-1";
    target.tabs.insert(std::move(tab));
    return target;
  };
  const std::string work_key = runtime->label_prefix() + "work";
  const std::string other_key = runtime->label_prefix() + "other";
  const std::string work_target = browser_store_insert_target(*store, work_key, bound());
  const std::string other_target = browser_store_insert_target(*store, other_key, bound());
  ASSERT_EQ(runtime_tool_call(session, testing::kKeepTool, Json::object()).status, kAbiOk);
  ASSERT_EQ(runtime_tool_call(other, testing::kKeepTool, Json::object()).status, kAbiOk);

  ASSERT_EQ(runtime_tool_call(session, "end_session", Json::object()).status, kAbiOk);
  const auto gone = browser_store_target_lookup(*store, work_key, work_target);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, core::browser::BrowserRefusalKind::binding_stale);
  EXPECT_TRUE(browser_store_target_lookup(*store, other_key, other_target).has_value());
  EXPECT_EQ(store->session_count(), 1u);
}

TEST_F(RuntimeToolCallTest, AFailedEndSessionLeavesTheAuthorization) {
  runtime->state->registry->tools->register_tool(std::make_unique<ArgumentKeepingTool>(
      "end_session", contract::tool_error_result_from_str("could not end")));
  const auto outcome = runtime_tool_call(session, "end_session", Json::object());
  EXPECT_EQ(outcome.status, kAbiOk);
  EXPECT_EQ(core::authz::session_authorization_current_state(*session->context->authorization).kind,
            core::authz::SessionAuthorizationState::Kind::active);
  EXPECT_EQ(runtime->authorization->contexts.size(), 1U);

  // A refused one neither.
  const auto refused = runtime_tool_call(session, "end_session", Json::parse(R"({"session": "else"})"));
  EXPECT_NE(refused.text.find("permission_denied"), std::string::npos);
  EXPECT_EQ(runtime->authorization->contexts.size(), 1U);
}

TEST_F(RuntimeToolCallTest, RevocationsApplyOnlyToTheirOwnGeneration) {
  core::authz::TrustedSessionHandle foreign = session->key;
  foreign.runtime_id[0] ^= 0xFF;
  revoke_session_authorization(*runtime->authorization, foreign);
  EXPECT_EQ(runtime->authorization->contexts.size(), 1U);
  revoke_session_authorization(*runtime->authorization, session->key);
  EXPECT_EQ(runtime->authorization->contexts.size(), 0U);
  EXPECT_EQ(core::authz::session_authorization_current_state(*session->context->authorization).kind,
            core::authz::SessionAuthorizationState::Kind::revoked);
}

TEST_F(RuntimeToolCallTest, AnEndSessionStopsItsSessionsRecordingEvenWhenRefused) {
  const std::string stop = "stop recording session " + runtime->label_prefix() + "work";
  const auto stops = [&] {
    const auto entries = log_copy();
    return std::count(entries.begin(), entries.end(), stop);
  };
  // Revoked first: the end_session is refused, the recording still stopped.
  revoke_session_authorization(*session->authorization_registry, session->key);
  const auto refused = runtime_tool_call(session, "end_session", Json::object());
  EXPECT_NE(refused.text.find("authorization_revoked"), std::string::npos);
  EXPECT_EQ(stops(), 1);
  // Another tool stops nothing.
  runtime_tool_call(session, testing::kKeepTool, Json::object());
  EXPECT_EQ(stops(), 1);
}

// Every call of the runtime goes through the whole call sequence: the
// permission policies, the session's manifest and the consent it asks for
// decide before any tool runs, and the results leave in the public form.
class RuntimeRoadTest : public testing::RuntimeFixture {
 protected:
  // A runtime over the fixture's services, kept until the test ends.
  std::shared_ptr<EmbeddedRuntime> runtime_made() {
    made = create();
    return made;
  }
  std::shared_ptr<EmbeddedRuntime> made;

  // A session of `runtime` whose context is `mode` with `manifest`.
  std::shared_ptr<TrustedRuntimeSession> session_with(const std::shared_ptr<EmbeddedRuntime>& runtime,
                                                      core::authz::PermissionMode mode,
                                                      std::shared_ptr<const core::authz::CapabilityManifest> manifest) {
    auto session = testing::open_session(runtime, "road", clock, 7);
    auto context = std::make_shared<core::authz::SessionAuthorizationContext>(*session->context);
    context->permission_mode = mode;
    context->manifest = std::move(manifest);
    runtime->authorization->contexts.enter(session->key.key, context);
    session->context = std::move(context);
    return session;
  }

  std::shared_ptr<const core::authz::CapabilityManifest> manifest_allowing(std::set<std::string> tools,
                                                                          std::set<std::string> clipboard = {}) {
    auto manifest = std::make_shared<core::authz::CapabilityManifest>();
    manifest->version = 3;
    manifest->expires_at_unix_ms = core::authz::unix_time_ms(clock) + 3'600'000;
    manifest->idle_timeout = core::authz::SecondsNanos{600, 0};
    manifest->allowed_tools = std::move(tools);
    manifest->clipboard_content_kinds = std::move(clipboard);
    return manifest;
  }

  static Json answer(const RuntimeCallOutcome& outcome) {
    EXPECT_EQ(outcome.status, kAbiOk) << outcome.text;
    return Json::parse(outcome.text);
  }
  static std::string refusal_code(const Json& result) {
    const Json& structured = result["structuredContent"];
    return structured.contains("refusal") ? structured["refusal"]["code"].get<std::string>()
                                          : structured.value("code", std::string());
  }
};

TEST_F(RuntimeRoadTest, ThePoliciesDecideEveryCall) {
  auto compiled = core::policy::compile_yaml_permission_policy(
      "allow: [get_screen_size, clipboard_read, clipboard_write]\ndeny: [clipboard_write]\n");
  ASSERT_TRUE(compiled) << compiled.error().message;
  const core::policy::PolicySlot managed =
      core::policy::LoadedPermissionPolicy{std::string(64, '0'), std::move(*compiled)};
  services.policies = core::authz::PermissionPolicies{&managed, nullptr};
  auto judged = create();
  ASSERT_NE(judged, nullptr);
  auto session = testing::open_session(judged, "work", clock, 3);

  const Json denied = answer(runtime_tool_call(session, "clipboard_write", Json{{"text", "secret"}}));
  EXPECT_EQ(denied["isError"], true);
  EXPECT_EQ(denied["structuredContent"]["refusal"],
            (Json{{"code", "permission_denied"},
                  {"message", "Permission denied: managed policy: tool 'clipboard_write' is explicitly denied"}}));
  // Nothing was written.
  EXPECT_TRUE(desktop->clipboard_side().formats().empty());

  const Json unlisted = answer(runtime_tool_call(session, "click", Json::object()));
  EXPECT_EQ(unlisted["structuredContent"]["refusal"]["message"],
            "Permission denied: managed policy: tool 'click' is not allowed by the YAML policy");

  const Json size = answer(runtime_tool_call(session, "get_screen_size", Json::object()));
  EXPECT_FALSE(size.contains("isError")) << size;
  EXPECT_TRUE(size["structuredContent"].contains("width")) << size;
}

TEST_F(RuntimeRoadTest, ABoundedSessionRunsOnlyWhatItsManifestAllows) {
  auto session = session_with(runtime_made(), core::authz::PermissionMode::bounded,
                              manifest_allowing({"get_screen_size"}));
  for (const char* tool : {"clipboard_write", "clipboard_read", "click"}) {
    SCOPED_TRACE(tool);
    const Json refused = answer(runtime_tool_call(session, tool, Json{{"text", "x"}}));
    EXPECT_EQ(refused["isError"], true) << refused;
    EXPECT_EQ(refusal_code(refused), "permission_denied") << refused;
  }
  EXPECT_TRUE(desktop->clipboard_side().formats().empty());
  const Json size = answer(runtime_tool_call(session, "get_screen_size", Json::object()));
  EXPECT_FALSE(size.contains("isError")) << size;
}

TEST_F(RuntimeRoadTest, ACallThatNeedsThePersonIsRefusedWithoutAnOperatorInterface) {
  // Reading the computer history asks the person even in standard mode; the
  // program has no one to ask yet, so the call is refused before the tool.
  auto runtime = runtime_made();
  auto history = std::make_shared<ArgumentKeepingTool>("history_query", contract::tool_result_text("history"));
  runtime->state->registry->tools->register_shared(history);
  auto session = testing::open_session(runtime, "work", clock, 3);
  const Json refused = answer(runtime_tool_call(session, "history_query", Json::object()));
  EXPECT_EQ(refused["isError"], true) << refused;
  EXPECT_NE(refused.dump().find("no request-bound confirmation provider is available"), std::string::npos)
      << refused;
  EXPECT_TRUE(history->calls().empty());
}

TEST_F(RuntimeRoadTest, AnActionsOwnResultLeavesAsThePublicActionResult) {
  ASSERT_TRUE(desktop->start_process(Json::parse(R"({"pid": 4100, "image": "C:\\Apps\\app.exe", "threads": [4104]})")));
  const auto button = desktop->create_window(Json::parse(
      R"({"class": "Button", "title": "OK", "pid": 4100, "thread": 4104, "rect": [0, 0, 100, 100], "behaviour": "button"})"));
  ASSERT_TRUE(button) << button.error();
  auto session = testing::open_session(runtime_made(), "work", clock, 3);
  const Json clicked = answer(runtime_tool_call(
      session, "click",
      Json{{"target", {{"kind", "desktop"}, {"display_id", "primary"}}}, {"delivery_mode", "foreground"}, {"x", 5},
           {"y", 5}}));
  ASSERT_FALSE(clicked.contains("isError")) << clicked;
  const Json& structured = clicked["structuredContent"];
  EXPECT_EQ(structured["effect"], "unverifiable") << clicked;
  EXPECT_EQ(structured["route"], "global_input") << clicked;
  EXPECT_EQ(structured["delivery"], (Json{{"mode", "not_applicable"}})) << clicked;
  // The host's typed reading accepts it.
  auto typed = decode_tool_result("click", clicked);
  ASSERT_TRUE(typed) << typed.error().text();
  ASSERT_TRUE(typed->action_result.has_value());
  // The click reached the window under the point.
  EXPECT_EQ(desktop->clicks(*button)[0], 1U);
}

}  // namespace
}  // namespace zor::driver::sdk::runtime

namespace zor::driver::sdk::runtime {
namespace {

// The visual-region tool through the whole call sequence, on a capture the
// desktop tool took in the same session.
TEST_F(RuntimeRoadTest, VisualRegionsOnADesktopCapture) {
  auto session = testing::open_session(runtime_made(), "work", clock, 3);
  const Json desktop_state = answer(runtime_tool_call(session, "get_desktop_state", Json::object()));
  ASSERT_FALSE(desktop_state.contains("isError")) << desktop_state;
  ASSERT_TRUE(desktop_state["structuredContent"].contains("capture_id")) << desktop_state;
  const std::string id = desktop_state["structuredContent"]["capture_id"];
  std::string upper = id;
  for (std::size_t i = std::string("capture_").size(); i < upper.size(); ++i) {
    upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
  }
  struct Case {
    Json arguments;
    const char* code;
  };
  const Case cases[] = {
      {Json{{"capture_id", id}}, "not_installed"},
      {Json{{"capture_id", upper}}, "not_installed"},
      {Json{{"capture_id", "capture_zz"}}, "capture_not_found"},
      {Json{{"capture_id", id}, {"options", {{"kinds", Json::array()}}}}, "artifact_invalid"},
      {Json{{"capture_id", id}, {"options", nullptr}}, "invalid_arguments"},
  };
  for (const Case& c : cases) {
    const Json result = answer(runtime_tool_call(session, "parse_visual_regions", c.arguments));
    EXPECT_EQ(result["isError"], true) << result;
    EXPECT_EQ(result["structuredContent"]["code"], c.code) << result;
  }
  const Json malformed = answer(runtime_tool_call(session, "parse_visual_regions", Json{{"capture_id", "capture_zz"}}));
  EXPECT_EQ(malformed["structuredContent"]["detail"], "capture id has an invalid format");
}

}  // namespace
}  // namespace zor::driver::sdk::runtime
