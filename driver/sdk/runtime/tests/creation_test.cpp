#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "driver/core/perception/tool.h"
#include "driver/core/tool/descriptor.h"
#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/runtime/tests/runtime_fixture.h"

namespace zor::driver::sdk::runtime {
namespace {

using platform_windows::desktop_session::DesktopSessionFacts;

class RuntimeCreationTest : public testing::RuntimeFixture {
 protected:
  // The name of each registered cleanup hook, by id.
  std::string hook_name(std::uint64_t id) {
    for (const auto& hook : sessions.snapshot_cleanup_hooks()) {
      if (hook.id == id) {
        return hook.name;
      }
    }
    return "";
  }
};

TEST_F(RuntimeCreationTest, RefusesOutsideAnInteractiveSessionBeforeDoingAnything) {
  int builds = 0;
  auto build = services.build_state;
  services.build_state = [&](const core::session::RuntimeId& id) {
    ++builds;
    return build(id);
  };
  const std::string prefix = "Zor Driver requires an interactive Windows user session: ";
  struct Case {
    std::optional<std::uint32_t> session;
    bool station_ok;
    std::optional<std::string> station_error;
    std::string reason;
  };
  const Case cases[] = {
      {std::nullopt, false, "GetProcessWindowStation: x",
       "could not determine the Windows session id; refusing desktop runtime ownership"},
      {0, true, std::nullopt, "running in Windows Session 0"},
      {0, false, "GetProcessWindowStation: x", "running in Windows Session 0"},
      {2, false, "GetProcessWindowStation: Access is denied. (0x80070005)",
       "GetProcessWindowStation: Access is denied. (0x80070005)"},
      {2, false, std::nullopt, "GetProcessWindowStation returned null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    facts = DesktopSessionFacts{};
    facts.session_id = c.session;
    facts.window_station_ok = c.station_ok;
    facts.window_station_error = c.station_error;
    auto refused = create_embedded_runtime({}, services);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (RuntimeCreateError{RuntimeCreateErrorKind::not_interactive, prefix + c.reason}));
  }
  EXPECT_EQ(builds, 0);
  EXPECT_TRUE(sessions.cleanup_hook_ids().empty());

  // The facts as the desktop reports them.
  auto session_zero = platform::sim::SimDesktop::from_text(R"({"self": {"session_id": 0}})", clock);
  ASSERT_TRUE(session_zero);
  services.session_facts = [&] {
    return platform_windows::desktop_session::check_interactive_window_station(**session_zero);
  };
  auto refused = create_embedded_runtime({}, services);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, prefix + "running in Windows Session 0");
}

TEST(ProcessRuntimeTest, TheProcessServicesMakeARuntimeWithTheStandInTools) {
  auto& sessions = core::session::session_registry();
  const auto before = sessions.cleanup_hook_ids();
  // The computer history goes to the driver home the environment names.
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("zor-runtime-history-" + std::to_string(::getpid()));
  ASSERT_EQ(::setenv("ZOR_DRIVER_RS_HOME", home.c_str(), 1), 0);
  auto runtime = create_embedded_runtime(EmbeddedRuntimeConfig{});
  ::unsetenv("ZOR_DRIVER_RS_HOME");
  ASSERT_TRUE(runtime) << runtime.error().text;
  EXPECT_NE((*runtime)->state->tools().lookup("end_session"), nullptr);
  // The visual-region tool is offered, with its "session_state" cleanup
  // beside the recording hook; the process's launcher starts its workers.
  EXPECT_NE((*runtime)->state->tools().lookup("parse_visual_regions"), nullptr);
  EXPECT_EQ((*runtime)->state->hook_ids.size(), 2U);
  EXPECT_NE(process_runtime_services().perception_launcher, nullptr);
  // The calls' driver context stands on the state's tools and core records
  // and on the process's desktop.
  const auto& driver = (*runtime)->driver_context();
  EXPECT_EQ(driver.tools, (*runtime)->state->registry->tools);
  EXPECT_NE(driver.processes, nullptr);
  EXPECT_NE(driver.consent, nullptr);
  EXPECT_NE(driver.launched, nullptr);
  EXPECT_NE(driver.recording, nullptr);
  EXPECT_EQ(driver.captures, (*runtime)->state->registry->capture_registry.get());
  EXPECT_NE(driver.history, nullptr);
  EXPECT_TRUE(std::filesystem::exists(home / "computer-history" / "events.jsonl"));
  runtime->reset();
  EXPECT_EQ(sessions.cleanup_hook_ids(), before);
  std::filesystem::remove_all(home);
}

TEST_F(RuntimeCreationTest, RefusedAuthorizationCarriesTheEnvironmentsOrTheCeilingsText) {
  environment.set("ZOR_DRIVER_PERMISSION_MODE", "bogus");
  auto from_environment = create_embedded_runtime({}, services);
  ASSERT_FALSE(from_environment);
  EXPECT_EQ(from_environment.error(),
            (RuntimeCreateError{RuntimeCreateErrorKind::invalid_authorization,
                                "unknown permission mode 'bogus'; expected standard, bounded, or unrestricted"}));

  core::authz::RuntimeAuthorizationCeiling ceiling;
  ceiling.allowed_modes = {core::authz::PermissionMode::standard};
  struct Case {
    core::authz::PermissionMode mode;
    std::string text;
  };
  const Case cases[] = {
      {core::authz::PermissionMode::unrestricted, "compatibility permission mode is outside the runtime ceiling"},
      {core::authz::PermissionMode::bounded, "compatibility permission mode is outside the runtime ceiling"},
  };
  for (const auto& c : cases) {
    EmbeddedRuntimeConfig config;
    config.ceiling = ceiling;
    config.compatibility_mode = c.mode;
    auto refused = create_embedded_runtime(std::move(config), services);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (RuntimeCreateError{RuntimeCreateErrorKind::invalid_authorization, c.text}));
  }
  ceiling.allowed_modes.insert(core::authz::PermissionMode::bounded);
  EmbeddedRuntimeConfig config;
  config.ceiling = ceiling;
  config.compatibility_mode = core::authz::PermissionMode::bounded;
  auto without_manifest = create_embedded_runtime(std::move(config), services);
  ASSERT_FALSE(without_manifest);
  EXPECT_EQ(without_manifest.error().text, "bounded compatibility mode requires a capability manifest");
  EXPECT_TRUE(sessions.cleanup_hook_ids().empty());
}

TEST_F(RuntimeCreationTest, AddsTheVisualRegionToolOnceWithItsHooksInOrder) {
  const auto before = sessions.cleanup_hook_ids();
  auto runtime = create();
  ASSERT_NE(runtime, nullptr);
  const auto& hooks = runtime->state->hook_ids;
  ASSERT_EQ(hooks.size(), 2U);
  EXPECT_EQ(hook_name(hooks[0]), "session_state");
  EXPECT_EQ(hook_name(hooks[1]), "recording");
  EXPECT_LT(hooks[0], hooks[1]);
  const auto& names = runtime->state->tools().names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "parse_visual_regions"), 1);
  EXPECT_NE(runtime->state->tools().lookup("end_session"), nullptr);

  // The runtime's own context carries the daemon generation, which is the
  // runtime's identifier.
  EXPECT_EQ(runtime->context->runtime_id, runtime->authorization->generation);
  EXPECT_EQ(runtime->runtime_id_text().size(), 32U);
  EXPECT_EQ(runtime->label_prefix(), "__zor_runtime_" + runtime->runtime_id_text() + ":");
  {
    std::lock_guard cell(runtime->state->back_reference_mutex);
    EXPECT_EQ(runtime->state->back_reference.lock(), runtime->state);
  }

  // The batch and script tools' cell yields the finished registry and this
  // runtime's driver context, and the context no longer once the runtime
  // is gone.
  const auto cell = runtime->state->registry->shared_cell;
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->get(), runtime->state->registry->tools);
  EXPECT_EQ(cell->driver().get(), &runtime->driver_context());

  const auto first_hooks = hooks;
  runtime.reset();
  EXPECT_EQ(cell->driver(), nullptr);
  // Dropping the state takes every hook back, the build's too.
  EXPECT_EQ(sessions.cleanup_hook_ids(), before);

  auto second = create();
  ASSERT_NE(second, nullptr);
  EXPECT_GT(second->state->hook_ids.front(), first_hooks.back());
}

TEST_F(RuntimeCreationTest, AStateThatOffersTheToolGetsOnlyTheRecordingHook) {
  // The registration table has no row for it: add it the way a build does
  // for a tool of its own.
  auto build = services.build_state;
  services.build_state = [build](const core::session::RuntimeId& id) {
    auto registry = build(id);
    registry->tools->register_tool(std::make_unique<core::perception::ParseVisualRegionsTool>(
        core::tool::definition_from_contract(core::tool::process_contract_catalog(), "parse_visual_regions"),
        registry->capture_registry,
        core::perception::PerceptionClient::fixed(std::make_shared<core::perception::PerceptionClientState>()),
        core::perception::perception_capture_binder));
    return registry;
  };
  auto runtime = create();
  ASSERT_NE(runtime, nullptr);
  ASSERT_EQ(runtime->state->hook_ids.size(), 1U);
  EXPECT_EQ(hook_name(runtime->state->hook_ids[0]), "recording");
  const auto& names = runtime->state->tools().names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "parse_visual_regions"), 1);
}

TEST_F(RuntimeCreationTest, SessionHooksReleaseThePerceptionStateAndStopOnlyTheSessionsRecording) {
  auto runtime = create();
  ASSERT_NE(runtime, nullptr);
  const auto* tool =
      dynamic_cast<const core::perception::ParseVisualRegionsTool*>(runtime->state->tools().lookup("parse_visual_regions"));
  ASSERT_NE(tool, nullptr);
  recordings->start(1, "a");
  recordings->fail_stops_with("disk full");
  (void)sessions.finish_session_end("b", 0, true, std::nullopt, std::nullopt);
  const auto perception = tool->client()->resolve().state;
  EXPECT_EQ(perception->generation.load(), 1U);
  EXPECT_TRUE(recordings->recording_state_snapshot().enabled);
  (void)sessions.finish_session_end("a", 0, true, std::nullopt, std::nullopt);
  EXPECT_EQ(perception->generation.load(), 2U);
  EXPECT_FALSE(recordings->recording_state_snapshot().enabled);
  auto locked = sessions.lock();
  const auto* ended = locked.find_ended("a");
  ASSERT_NE(ended, nullptr);
  ASSERT_TRUE(ended->cleanup.has_value());
  EXPECT_EQ(ended->cleanup->failures,
            (std::vector<core::session::CleanupHookFailure>{{"recording", "disk full"}}));
}

TEST_F(RuntimeCreationTest, CreationTimeIsZeroBeforeNineteenSeventy) {
  clock.set_wall(Clock::System{} - std::chrono::seconds(5));
  auto early = create();
  ASSERT_NE(early, nullptr);
  EXPECT_EQ(early->created_at, 0U);
  clock.set_wall(Clock::System{} + std::chrono::seconds(1'700'000'000));
  auto later = create();
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->created_at, 1'700'000'000U);
  EXPECT_EQ(later->last_call_secs.load(), 1'700'000'000U);
}

TEST(ReadIdleTtlTest, ReadsOnlyAnUnsignedDecimalWithAnOptionalPlus) {
  const std::pair<std::optional<std::string>, std::uint64_t> cases[] = {
      {std::nullopt, 300},
      {"0", 300},
      {"", 300},
      {"-5", 300},
      {"+", 300},
      {"12x", 300},
      {" 5", 300},
      {"5 ", 300},
      {"++5", 300},
      {"18446744073709551616", 300},
      {"+45", 45},
      {"45", 45},
      {"18446744073709551615", 18446744073709551615ULL},
  };
  for (const auto& [value, expected] : cases) {
    core::home::MapEnvironment environment;
    if (value) {
      environment.set(std::string(kSessionIdleTtlVariable), *value);
    }
    SCOPED_TRACE(value.value_or("(unset)"));
    EXPECT_EQ(read_idle_ttl_secs(environment, kSessionIdleTtlVariable), expected);
  }
}

TEST(PerceptionBinderTest, NeedsANonBlankSessionId) {
  ManualClock clock;
  auto captures = core::capture::CaptureRegistry::create({}, clock);
  ASSERT_TRUE(captures);
  using core::perception::perception_capture_binder;
  const core::perception::PerceptionError unavailable{"capture session binding is unavailable", "capture has expired", 0x0400};
  for (const char* arguments : {R"({})", R"({"_session_id": "  "})", R"({"_session_id": 5})"}) {
    SCOPED_TRACE(arguments);
    auto bound = perception_capture_binder(**captures, Json::parse(arguments));
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), unavailable);
  }
  auto bound = perception_capture_binder(**captures, Json::parse(R"({"_session_id": "s1"})"));
  ASSERT_TRUE(bound);
  EXPECT_EQ(bound->session_label, "s1");
}

TEST(VisualRegionToolTest, ReprovingComparesIdentitiesWithoutRegardToKeyOrder) {
  ManualClock clock;
  auto captures = core::capture::CaptureRegistry::create({}, clock);
  ASSERT_TRUE(captures);
  // A tool whose observed identity the test fixes, re-proven by the core's
  // default.
  class FixedIdentityTool final : public core::tool::Tool {
   public:
    explicit FixedIdentityTool(Json identity) : identity_(std::move(identity)) {}
    const core::tool::ToolDefinition& definition() const override { return definition_; }
    std::expected<std::optional<Json>, core::tool::ProtectedResourceError> protected_resource_identity(
        const core::tool::CallContext&, std::string_view, const Json&) const override {
      return std::optional<Json>(identity_);
    }
    core::tool::ToolResult call(const core::tool::CallContext&, Json) const override { return {}; }

   private:
    core::tool::ToolDefinition definition_;
    Json identity_;
  };
  Json observed = Json::parse(R"({"pid": 4, "window_id": 7, "capture_id": "c"})");
  FixedIdentityTool tool(observed);
  const core::tool::CallContext context;
  EXPECT_TRUE(tool.reprove_protected_resource(context, "", Json::object(),
                                              Json::parse(R"({"capture_id": "c", "window_id": 7, "pid": 4})")));
  // Signed and unsigned storage of one value are the same number.
  Json unsigned_pid = Json::parse(R"({"pid": 4, "window_id": 7, "capture_id": "c"})");
  unsigned_pid["pid"] = std::uint64_t{4};
  Json signed_pid = unsigned_pid;
  signed_pid["pid"] = std::int64_t{4};
  EXPECT_TRUE(FixedIdentityTool(unsigned_pid).reprove_protected_resource(context, "", Json::object(), signed_pid));
  auto changed = tool.reprove_protected_resource(context, "", Json::object(),
                                                 Json::parse(R"({"pid": 4, "window_id": 8, "capture_id": "c"})"));
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "the protected resource identity changed before dispatch");
  EXPECT_FALSE(tool.reprove_protected_resource(context, "", Json::object(),
                                               Json::parse(R"({"pid": 4.0, "window_id": 7, "capture_id": "c"})")));

  // The visual-region tool names no capture without a session binding.
  core::perception::ParseVisualRegionsTool visual(
      core::tool::definition_from_contract(core::tool::process_contract_catalog(), "parse_visual_regions"), *captures,
      core::perception::PerceptionClient::fixed(std::make_shared<core::perception::PerceptionClientState>()),
      core::perception::perception_capture_binder);
  auto none = visual.reprove_protected_resource(context, "", Json::parse(R"({"capture_id": "x"})"), observed);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "capture session binding is unavailable");
  auto malformed =
      visual.protected_resource_identity(context, "", Json::parse(R"({"_session_id": "s", "capture_id": "x"})"));
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().message, "capture id has an invalid format");
  auto result = visual.call(context, Json::parse(R"({"_session_id": "s", "capture_id": "x"})"));
  EXPECT_EQ(compact(*result.structured_content),
            R"({"code":"capture_not_found","message":"capture_id is unknown","retryable":false,)"
            R"("detail":"capture id has an invalid format"})");
}

}  // namespace
}  // namespace zor::driver::sdk::runtime
