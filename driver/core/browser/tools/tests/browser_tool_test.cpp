// The browser tool object's consent hooks and the registration rows.

#include <gtest/gtest.h>

#include <map>

#include "common/clock.h"
#include "driver/core/browser/tools/browser_tool.h"
#include "driver/core/args/schema_check.h"
#include "driver/core/browser/tools/definitions.h"
#include "driver/core/tool/descriptor.h"
#include "driver/core/browser/tests/quiet_platform.h"

namespace zor::driver::core::browser {
namespace {

using IdentityPlatform = testing::QuietBrowserPlatform;

class NoProcess final : public OwnedBrowserProcess {
 public:
  std::int64_t process_id() const override { return 900; }
  std::expected<void, std::string> kill() override { return {}; }
  std::expected<void, std::string> wait(std::stop_token) override { return {}; }
  void remove_profile(const std::filesystem::path&, const ProfileMarker&, const RemovalStep&) override {}
};

constexpr const char* kScoped = "__zor_runtime_0123456789abcdef0123456789abcdef:s1";

class BrowserToolConsentTest : public ::testing::Test {
 protected:
  BrowserToolConsentTest() {
    const ProcessIdentity browser{900, 7000, "/usr/lib/chromium/chromium"};
    platform_->running[900] = browser;
    platform_->running[905] = ProcessIdentity{905, 1, std::nullopt};
    auto add = [&](std::int64_t pid, std::vector<std::string> owners) {
      OwnedBrowserLaunch launch;
      launch.identity = platform_->running[pid];
      launch.owners = std::move(owners);
      launch.process = std::make_unique<NoProcess>();
      launch.browser_pid = pid;
      state_->launches.add(std::move(launch));
    };
    add(900, {"s1"});
    add(905, {kScoped});
    BrowserTargetRecord of_900;
    of_900.pid = 900;
    target_900_ = browser_store_insert_target(*state_->store, "s1", of_900);
    BrowserTargetRecord of_901;
    of_901.pid = 901;
    target_901_ = browser_store_insert_target(*state_->store, "s1", of_901);
  }

  BrowserTool tool(BrowserConsentHooks hooks, std::string name = "browser_click") {
    tool::ToolDefinition definition;
    definition.name = std::move(name);
    return BrowserTool(std::move(definition), engine_, hooks, {});
  }

  ManualClock clock_;
  std::shared_ptr<IdentityPlatform> platform_ = std::make_shared<IdentityPlatform>();
  std::shared_ptr<BrowserToolState> state_ = make_browser_tool_state(platform_, clock_);
  std::shared_ptr<BrowserEngine> engine_ = std::make_shared<BrowserEngine>(state_, lazy_browser_cdp_connector(clock_));
  std::string target_900_;
  std::string target_901_;
};

TEST_F(BrowserToolConsentTest, ConsentTable) {
  const auto click = tool(BrowserConsentHooks::bound_input);
  const tool::CallContext plain;
  tool::CallContext scoped;
  scoped.runtime_namespace = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    std::string_view consent_class;
    Json arguments;
    const tool::CallContext* context;
    bool held;
  };
  const Case cases[] = {
      {"live owned launch of the pid", kBrowserBoundInput, Json{{"session", "s1"}, {"pid", 900}}, &plain, true},
      {"another class", kPrivateObservation, Json{{"session", "s1"}, {"pid", 900}}, &plain, false},
      {"no session", kBrowserBoundInput, Json{{"pid", 900}}, &plain, false},
      {"empty session", kBrowserBoundInput, Json{{"session", ""}, {"pid", 900}}, &plain, false},
      {"session not a string", kBrowserBoundInput, Json{{"session", 1}, {"pid", 900}}, &plain, false},
      {"another session", kBrowserBoundInput, Json{{"session", "s2"}, {"pid", 900}}, &plain, false},
      {"not an object", kBrowserBoundInput, Json::array({"s1"}), &plain, false},
      {"target of the launch", kBrowserBoundInput, Json{{"session", "s1"}, {"target_id", target_900_}}, &plain, true},
      {"pid wins over target_id", kBrowserBoundInput,
       Json{{"session", "s1"}, {"pid", 901}, {"target_id", target_900_}}, &plain, false},
      {"pid wins, the other way", kBrowserBoundInput,
       Json{{"session", "s1"}, {"pid", 900}, {"target_id", target_901_}}, &plain, true},
      {"pid as text reads the target", kBrowserBoundInput,
       Json{{"session", "s1"}, {"pid", "900"}, {"target_id", target_901_}}, &plain, false},
      {"unknown target", kBrowserBoundInput, Json{{"session", "s1"}, {"target_id", "bt-nope"}}, &plain, false},
      {"neither pid nor target", kBrowserBoundInput, Json{{"session", "s1"}}, &plain, false},
      {"pid past the signed range", kBrowserBoundInput, Json{{"session", "s1"}, {"pid", 18446744073709551615ull}},
       &plain, false},
      {"scoped key owns it", kBrowserBoundInput, Json{{"session", "s1"}, {"pid", 905}}, &scoped, true},
      {"scoped key not owned, plain label owns it", kBrowserBoundInput, Json{{"session", "s1"}, {"pid", 900}},
       &scoped, true},
      {"scoped launch, unscoped call", kBrowserBoundInput, Json{{"session", "s1"}, {"pid", 905}}, &plain, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(click.holds_standing_grant(*c.context, c.consent_class, c.arguments), c.held) << c.what;
  }

  // The browser was replaced under the same pid (another start): no.
  platform_->running[900] = ProcessIdentity{900, 7001, "/usr/lib/chromium/chromium"};
  EXPECT_FALSE(click.holds_standing_grant(plain, kBrowserBoundInput, Json{{"session", "s1"}, {"pid", 900}}));
  // Killed: no.
  platform_->running.erase(900);
  EXPECT_FALSE(click.holds_standing_grant(plain, kBrowserBoundInput, Json{{"session", "s1"}, {"pid", 900}}));
}

TEST_F(BrowserToolConsentTest, WhichClassesEachKindAnswers) {
  const Json covered{{"session", "s1"}, {"pid", 900}, {"target_id", target_900_}};
  const tool::CallContext context;
  struct Case {
    BrowserConsentHooks hooks;
    bool bound_input, private_observation, consequential;
  };
  const Case cases[] = {
      {BrowserConsentHooks::none, false, false, false},
      {BrowserConsentHooks::private_observation, false, true, false},
      {BrowserConsentHooks::bound_input, true, false, false},
      {BrowserConsentHooks::dialog, false, true, true},
  };
  for (const auto& c : cases) {
    const auto t = tool(c.hooks);
    EXPECT_EQ(t.holds_standing_grant(context, kBrowserBoundInput, covered), c.bound_input);
    EXPECT_EQ(t.holds_standing_grant(context, kPrivateObservation, covered), c.private_observation);
    EXPECT_EQ(t.holds_standing_grant(context, kBrowserConsequentialAction, covered), c.consequential);
    EXPECT_FALSE(t.holds_standing_grant(context, "os_permission_prompt", covered));
  }
}

TEST_F(BrowserToolConsentTest, ProtectedResources) {
  const tool::CallContext context;
  const auto state_tool = tool(BrowserConsentHooks::private_observation, "get_browser_state");
  // Bind mode has none, even for its class.
  const auto bind = state_tool.protected_resource_identity(context, kPrivateObservation, Json{{"pid", 1}, {"window_id", 2}});
  ASSERT_TRUE(bind);
  EXPECT_FALSE(bind->has_value());
  const auto unanswered = state_tool.protected_resource_identity(context, kBrowserBoundInput, Json{{"target_id", "bt-1"}});
  ASSERT_TRUE(unanswered);
  EXPECT_FALSE(unanswered->has_value());
  // A snapshot names a target: its resource is described (here refused
  // before any browser work, for want of a session).
  const auto snapshot = state_tool.protected_resource_identity(context, kPrivateObservation, Json{{"target_id", "bt-1"}});
  ASSERT_FALSE(snapshot);
  EXPECT_EQ(snapshot.error().message, "the browser operation requires an explicit session");

  // A tool without hooks cannot re-prove anything.
  const auto prepare = tool(BrowserConsentHooks::none, "browser_prepare");
  const auto reproved = prepare.reprove_protected_resource(context, kBrowserBoundInput, Json::object(), Json::object());
  ASSERT_FALSE(reproved);
  EXPECT_EQ(reproved.error().message, "the protected resource identity cannot be re-proven");
}

TEST_F(BrowserToolConsentTest, RowsAreTheElevenInOrderAndOnlyBuiltOnesRegister) {
  std::vector<std::string_view> names;
  for (const auto& row : browser_tool_rows()) names.push_back(row.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"get_browser_state", "browser_prepare", "browser_navigate",
                                                  "browser_motion_policy", "browser_click", "browser_type",
                                                  "browser_select", "browser_dialog", "browser_set_input_files",
                                                  "browser_download", "browser_pointer"}));
  // Only the rows whose bodies are built and switched on.
  tool::ToolRegistry built;
  register_browser_tools(built, state_);
  EXPECT_EQ(built.names(), (std::vector<std::string>{"get_browser_state", "browser_prepare", "browser_navigate",
                                                    "browser_type", "browser_select", "browser_pointer"}));

  tool::ToolRegistry forced;
  register_browser_tools(forced, state_, true);
  EXPECT_EQ(forced.names(),
            (std::vector<std::string>{"get_browser_state", "browser_prepare", "browser_navigate",
                                      "browser_motion_policy", "browser_click", "browser_type", "browser_select",
                                      "browser_dialog", "browser_set_input_files", "browser_download",
                                      "browser_pointer"}));
  const auto* registered = dynamic_cast<const BrowserTool*>(forced.lookup("get_browser_state"));
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->state(), state_);
  // A row forced on without its body answers a failure, never a success.
  const auto result = registered->call(tool::CallContext{}, Json::object());
  EXPECT_EQ(result.is_error, std::optional<bool>(true));
}

TEST_F(BrowserToolConsentTest, AnInputToolRecordsTheRouteItReadRawWhenItsBodyRefuses) {
  struct Case {
    BrowserInputTool input;
    Json arguments;
    contract::outputs::ActionTransport route;
    contract::outputs::ActionDeliveryMode requested;
  };
  using contract::outputs::ActionDeliveryMode;
  using contract::outputs::ActionTransport;
  const Case cases[] = {
      {BrowserInputTool::click, Json{{"input_route", "DOM_EVENT"}, {"delivery_mode", "Foreground"}},
       ActionTransport::browser_cdp_input_mouse, ActionDeliveryMode::not_applicable},
      {BrowserInputTool::click, Json{{"input_route", "dom_event"}, {"delivery_mode", "foreground"}},
       ActionTransport::browser_cdp_runtime_function, ActionDeliveryMode::foreground},
      {BrowserInputTool::type, Json{{"input_route", "dom_event"}}, ActionTransport::browser_cdp_input_key,
       ActionDeliveryMode::not_applicable},
  };
  for (const auto& c : cases) {
    // The body sees arguments already rewritten: the route is read before.
    BrowserTool input(browser_click_definition(), engine_, BrowserConsentHooks::bound_input,
                      [](BrowserEngine&, const tool::CallContext&, Json) -> BrowserBodyOutcome {
                        return BrowserRefusal{"the ref is stale", std::nullopt, BrowserRefusalKind::ref_stale};
                      },
                      c.input);
    const auto result = input.call(tool::CallContext{}, c.arguments);
    ASSERT_TRUE(result.action_record.has_value()) << c.arguments.dump();
    EXPECT_EQ(result.action_record->transport, c.route) << c.arguments.dump();
    EXPECT_EQ(result.action_record->requested_delivery, c.requested) << c.arguments.dump();
    EXPECT_EQ(result.is_error, std::nullopt);
    EXPECT_EQ(result.structured_content->at("status"), "refused");
  }

  // A tool that is not an input tool turns a refusal into a plain refused
  // result, without a record.
  BrowserTool plain(browser_navigate_definition(), engine_, BrowserConsentHooks::bound_input,
                    [](BrowserEngine&, const tool::CallContext&, Json) -> BrowserBodyOutcome {
                      return BrowserRefusal{"not bound", std::nullopt, BrowserRefusalKind::binding_stale};
                    });
  const auto refused = plain.call(tool::CallContext{}, Json::object());
  EXPECT_FALSE(refused.action_record.has_value());
  EXPECT_EQ(std::get<contract::TextContent>(refused.content.at(0)).text, "refused (browser_binding_stale): not bound");
}

TEST_F(BrowserToolConsentTest, TheToolListShowsHintsGuidePointersAndActionResultSchemas) {
  tool::ToolRegistry registry;
  register_browser_tools(registry, state_, true);
  const Json descriptor = tool::build_authorization_descriptor(registry, tool::ToolListPolicies{});
  std::map<std::string, Json> entries;
  for (const auto& entry : descriptor.at("tools")) entries[entry.at("name").get<std::string>()] = entry;
  ASSERT_EQ(entries.size(), 11u);
  auto hints = [&](const char* name) {
    const auto& a = entries.at(name).at("annotations");
    return std::vector<bool>{a.at("readOnlyHint").get<bool>(), a.at("destructiveHint").get<bool>(),
                             a.at("idempotentHint").get<bool>(), a.at("openWorldHint").get<bool>()};
  };
  EXPECT_EQ(hints("get_browser_state"), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(hints("browser_prepare"), (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(hints("browser_download"), (std::vector<bool>{false, true, false, true}));
  EXPECT_EQ(hints("browser_motion_policy"), (std::vector<bool>{false, false, true, true}));
  EXPECT_EQ(hints("browser_navigate"), (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(hints("browser_pointer"), (std::vector<bool>{false, false, false, true}));
  EXPECT_TRUE(entries.at("browser_pointer").contains("outputSchema"));

  const std::string pointer = R"( Setup and recovery: `get_guide({topic:"browser"})`.)";
  for (const char* name : {"get_browser_state", "browser_prepare"}) {
    const auto published = entries.at(name).at("description").get<std::string>();
    const auto own = registry.lookup(name)->definition().description;
    EXPECT_EQ(published, own + pointer) << name;
  }
  EXPECT_EQ(entries.at("browser_select").at("description"), browser_select_definition().description);

  for (const char* name : {"browser_click", "browser_type"}) {
    EXPECT_TRUE(entries.at(name).contains("outputSchema")) << name;
  }
  for (const char* name : {"get_browser_state", "browser_prepare", "browser_navigate", "browser_select"}) {
    EXPECT_FALSE(entries.at(name).contains("outputSchema")) << name;
  }
}

TEST_F(BrowserToolConsentTest, TheSchemaCheckRefusesUnknownKeysInsideStrategyOnly) {
  tool::ToolRegistry registry;
  register_browser_tools(registry, state_, true);
  const auto* prepare = registry.find("browser_prepare");
  ASSERT_NE(prepare, nullptr);
  const auto& compiled = prepare->compiled_input_schema();
  ASSERT_TRUE(compiled) << compiled.error();
  // The published schema (as the tool list augments it) against whole
  // argument objects.
  auto passes = [&](const char* text) {
    const Json arguments = Json::parse(text);
    return !args::check_arguments_against_schema("browser_prepare", prepare->declared_arguments(), arguments) &&
           compiled->validate(arguments).has_value();
  };
  EXPECT_TRUE(passes(R"({})"));
  EXPECT_TRUE(passes(R"({"anything": 1, "strategy": {"kind": "existing_profile"}})"));
  EXPECT_FALSE(passes(R"({"strategy": {"kind": "existing_profile", "extra": true}})"));
  EXPECT_FALSE(passes(R"({"profile": {"mode": "isolated_new", "extra": true}})"));
  EXPECT_FALSE(passes(R"({"strategy": "existing_profile"})"));
  EXPECT_FALSE(passes(R"({"profile": {"name": "work"}})"));

  // The closed page tools refuse a key they do not list.
  const auto* select = registry.find("browser_select");
  ASSERT_NE(select, nullptr);
  EXPECT_NE(args::check_arguments_against_schema("browser_select", select->declared_arguments(),
                                                 Json{{"target_id", "t"}, {"tab_id", "b"}, {"ref", "p1:0"}, {"x", 1}}),
            std::nullopt);
}

}  // namespace
}  // namespace zor::driver::core::browser
