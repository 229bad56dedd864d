// The browser tool frame on the call pipeline, in process: the Windows
// driver state on the demo desktop, its browser tools over one tab of
// Debian's headless Chromium (behind a fake platform that tells the truth
// about it), and `browser_navigate` called as an agent would. Under a
// bounded session whose manifest does not list the tab's live origin the
// call is refused before the tool moves the page; a page that moves between
// the consent and the call is refused as stale; a browser launched for the
// session and still that process waives the consent step.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/tests/store_fixture.h"
#include "driver/core/browser/tools/browser_tool.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/provider.h"
#include "driver/core/hints/batching_hint.h"
#include "driver/core/hints/fast_path.h"
#include "driver/core/home/environment.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/pipeline/tests/approving_provider.h"
#include "driver/core/pipeline/tests/authorized_request.h"
#include "driver/core/recording/hook_cells.h"
#include "driver/core/recording/recorder.h"
#include "driver/core/window_state/defaults.h"
#include "driver/platform-windows/state/build.h"
#include "platform/sim/desktop.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

namespace zor::driver::platform_windows::state {
namespace {

using namespace std::chrono_literals;
namespace browser = core::browser;
namespace consent = core::consent;
using core::authz::PermissionMode;
using infra::page::testing::Chromium;
using infra::page::testing::PageServer;

// The session label the pipeline gives "work" under runtime 01 02 00….
constexpr std::string_view kWorkKey = "__zor_runtime_01020000000000000000000000000000:work";

// Approves every request.
using core::pipeline::request_testing::ApprovingProvider;

// The registered browser tool as it is, with a hook that runs just before
// the pipeline's re-proof at dispatch: between the consent and the call.
class BeforeDispatch final : public core::tool::Tool {
 public:
  explicit BeforeDispatch(std::shared_ptr<core::tool::Tool> inner) : inner_(std::move(inner)) {}
  const core::tool::ToolDefinition& definition() const override { return inner_->definition(); }
  bool background_call_needs_no_lane(const Json& arguments) const override {
    return inner_->background_call_needs_no_lane(arguments);
  }
  bool holds_standing_grant(const core::tool::CallContext& context, std::string_view consent_class,
                            const Json& arguments) const override {
    return inner_->holds_standing_grant(context, consent_class, arguments);
  }
  std::expected<std::optional<Json>, core::tool::ProtectedResourceError> protected_resource_identity(
      const core::tool::CallContext& context, std::string_view operation, const Json& arguments) const override {
    ++descriptions;
    return inner_->protected_resource_identity(context, operation, arguments);
  }
  std::expected<void, core::tool::ProtectedResourceError> reprove_protected_resource(
      const core::tool::CallContext& context, std::string_view operation, const Json& arguments,
      const Json& confirmed) const override {
    ++reproofs;
    if (hook) hook();
    return inner_->reprove_protected_resource(context, operation, arguments, confirmed);
  }
  contract::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    ++calls;
    return inner_->call(context, std::move(arguments));
  }

  std::function<void()> hook;
  mutable int descriptions = 0;
  mutable int reproofs = 0;
  mutable int calls = 0;

 private:
  std::shared_ptr<core::tool::Tool> inner_;
};

class BrowserFramePipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Chromium::installed() || !PageServer::installed()) {
      GTEST_SKIP() << "Debian's Chromium or Python is not installed";
    }
    auto pages = PageServer::start();
    ASSERT_TRUE(pages.has_value());
    pages_.emplace(std::move(*pages));
    auto started = Chromium::start(infra::page::testing::kPagesResolverRules);
    ASSERT_TRUE(started.has_value());
    chromium_.emplace(std::move(*started));
    auto probe = browser::cdp_connect_websocket(browser::testing::test_loop(), chromium_->endpoint(), 10s);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    probe_ = *probe;
    auto created = browser::cdp_send_command(*probe_, "Target.createTarget",
                                             Json{{"url", pages_->address("/frame.html")}}, {}, 20s);
    ASSERT_TRUE(created.has_value()) << created.error().text;
    page_target_ = (*created)["targetId"].get<std::string>();
    // Listed with its title once loaded (one round trip a round, for at
    // most 20 s: on two loaded cores the page can take seconds).
    std::optional<browser::PageTargetWindow> loaded;
    for (const auto give_up = std::chrono::steady_clock::now() + 20s;
         (!loaded || loaded->title != "Inner frame") && std::chrono::steady_clock::now() < give_up;) {
      auto listed = browser::prove_native_window_target(*probe_);
      ASSERT_TRUE(listed.has_value()) << listed.error().message;
      const browser::PageTargetWindow* found = browser::find_page_target_window(*listed, page_target_);
      ASSERT_TRUE(found != nullptr && found->window_id && found->bounds);
      loaded = *found;
    }
    ASSERT_EQ(loaded->title, "Inner frame");
    const browser::PageTargetWindow* page = &*loaded;

    // The demo desktop and the driver state the program builds on it; its
    // browser tools over the fake platform and the test's loop.
    auto demo = platform::sim::SimDesktop::from_text(platform::sim::demo_fixture_text(), clock_);
    ASSERT_TRUE(demo.has_value()) << demo.error();
    desktop_ = std::move(*demo);
    pid_ = static_cast<std::int64_t>(chromium_->pid());
    platform_ = std::make_shared<browser::testing::FakeBrowserPlatform>();
    platform_->identities[pid_] = browser::ProcessIdentity{pid_, 4242, "/usr/lib/chromium/chromium"};
    platform_->window = browser::NativeWindowProof{
        0x5001, "Inner frame", pid_, pid_, page->bounds->left, page->bounds->top, page->bounds->width,
        page->bounds->height, true};
    platform_->discovered = browser::EndpointOwnershipProof{browser::EndpointOwnershipMethod::spawned_by_driver,
                                                            pid_, pid_, std::nullopt, chromium_->endpoint(), 0};
    DriverBuildInputs inputs;
    inputs.sessions = &sessions_;
    inputs.recording_cells = &cells_;
    inputs.clock = &clock_;
    inputs.platform = desktop_.get();
    inputs.store_window_state_defaults = [](const core::window_state::LoadedWindowStateDefaults&) {};
    inputs.factories = &no_factories_;
    inputs.register_browser_tools = [this](core::tool::ToolRegistry& registry,
                                           const std::shared_ptr<browser::BrowserToolState>& state) {
      state->platform = platform_;
      core::tool::ToolRegistry all;
      browser::register_browser_tools(
          all, std::make_shared<browser::BrowserEngine>(state, browser::loop_connector(browser::testing::test_loop(),
                                                                                       clock_)));
      navigate_ = std::make_shared<BeforeDispatch>(all.shared("browser_navigate"));
      registry.register_shared(navigate_);
    };
    built_ = build_windows_driver_state(nullptr, std::nullopt, inputs);
    ASSERT_NE(built_, nullptr);
    state_ = built_->browser_state;

    cdp_window_id_ = static_cast<std::uint64_t>(*page->window_id);

    provider_ = std::make_shared<ApprovingProvider>();
    consent_ = std::make_unique<consent::ConsentState>(clock_, sessions_, provider_, "daemon");
    driver_.tools = built_->tools;
    driver_.sessions = &sessions_;
    driver_.revoked = &revoked_;
    driver_.launched = &launched_;
    driver_.processes = &desktop_->processes();
    driver_.policies = core::authz::PermissionPolicies{};
    driver_.consent = consent_.get();
    driver_.platform = desktop_.get();
    driver_.environment = &environment_;
    driver_.recording = &recording_;
    driver_.fast_path = &fast_path_;
    driver_.batching = &batching_;
    driver_.diagnostics = [](std::string_view) {};
    driver_.clock = &clock_;
  }

  // The tab, bound under the session's key through `access`.
  void bind(browser::EndpointAccessClass access) {
    browser::BrowserTargetRecord record = browser::testing::target_record(static_cast<std::uint64_t>(pid_), 0, {});
    record.process = consent::ProcessIdentity{4242, "/usr/lib/chromium/chromium", static_cast<std::uint64_t>(pid_)};
    record.endpoint_access_class = access;
    record.cdp_window_id = cdp_window_id_;
    record.endpoint_url = chromium_->endpoint();
    record.window_id = 0x5001;
    record.native_title = "Inner frame";
    record.tabs.insert(browser::testing::tab_record("tab-a", page_target_));
    target_id_ = browser::browser_store_insert_target(*state_->store, std::string(kWorkKey), std::move(record));
  }

  // Waits (one round trip a round, for at most 20 s) until the tab shows
  // `url`.
  bool await_url(const std::string& url) {
    for (const auto give_up = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < give_up;) {
      if (current_url() == url) return true;
    }
    return false;
  }
  std::string current_url() {
    auto listed = browser::cdp_send_command(*probe_, "Target.getTargets", Json::object(), {}, 20s);
    if (!listed) return {};
    for (const Json& info : (*listed)["targetInfos"]) {
      if (info.value("targetId", "") == page_target_) return info.value("url", "");
    }
    return {};
  }

  contract::ToolResult navigate(const std::string& url, PermissionMode mode,
                                std::shared_ptr<core::authz::CapabilityManifest> manifest = nullptr) {
    auto context = std::make_shared<core::authz::SessionAuthorizationContext>();
    context->runtime_id = core::authz::RuntimeIdentifier{0x01, 0x02};
    context->permission_mode = mode;
    context->manifest = std::move(manifest);
    auto request = core::pipeline::request_testing::authorized_request(
        clock_, context, "browser_navigate",
        Json{{"session", "work"}, {"target_id", target_id_}, {"tab_id", "tab-a"}, {"url", url}});
    auto outcome = core::pipeline::run_tool_call_pipeline(driver_, std::move(request), core::tool::CallContext{});
    EXPECT_TRUE(outcome.has_value()) << "cancelled";
    return outcome ? std::move(*outcome) : contract::ToolResult{};
  }

  // A manifest for browser_navigate that lists `origins`.
  std::shared_ptr<core::authz::CapabilityManifest> manifest_of(std::set<std::string> origins) const {
    auto manifest = std::make_shared<core::authz::CapabilityManifest>();
    manifest->version = 3;
    manifest->expires_at_unix_ms = core::authz::unix_time_ms(clock_) + 3'600'000;
    manifest->idle_timeout = core::authz::SecondsNanos{600, 0};
    manifest->allowed_tools.emplace("browser_navigate");
    manifest->browser_origins = std::move(origins);
    return manifest;
  }

  static std::string text(const contract::ToolResult& result) {
    const auto* item = result.content.empty() ? nullptr : std::get_if<contract::TextContent>(&result.content[0]);
    return item != nullptr ? item->text : "";
  }
  static std::string code(const contract::ToolResult& result) {
    if (!result.structured_content || !result.structured_content->is_object()) return {};
    const Json& s = *result.structured_content;
    if (const Json* refusal = find_member(s, "refusal"); refusal != nullptr && refusal->contains("code")) {
      return (*refusal)["code"].get<std::string>();
    }
    return s.contains("code") && s["code"].is_string() ? s["code"].get<std::string>() : std::string();
  }

  std::optional<PageServer> pages_;
  std::optional<Chromium> chromium_;
  std::shared_ptr<browser::CdpConnection> probe_;
  std::string page_target_;
  std::uint64_t cdp_window_id_ = 0;
  std::int64_t pid_ = 0;
  SystemClock clock_;
  std::unique_ptr<platform::sim::SimDesktop> desktop_;
  std::shared_ptr<browser::testing::FakeBrowserPlatform> platform_;
  core::session::SessionRegistry sessions_{clock_};
  core::recording::RecordingHookCells cells_;
  const ToolFactories no_factories_;
  std::unique_ptr<RuntimeToolRegistry> built_;
  std::shared_ptr<browser::BrowserToolState> state_;
  std::shared_ptr<BeforeDispatch> navigate_;
  std::string target_id_;
  core::tool::RevokedRuntimes revoked_;
  consent::LaunchedProcessRegistry launched_;
  std::shared_ptr<ApprovingProvider> provider_;
  std::unique_ptr<consent::ConsentState> consent_;
  core::home::MapEnvironment environment_;
  core::recording::TrajectoryRecorder recording_;
  core::hints::FastPathSwitch fast_path_;
  core::hints::ConsecutiveActionCounts batching_{clock_};
  core::pipeline::DriverContext driver_;
};

TEST_F(BrowserFramePipeline, TheLiveOriginAndTheTabAtDispatchDecideBeforeTheToolActs) {
  const std::string start = pages_->address("/frame.html");
  const std::string live_origin = pages_->address("");
  // A tab of an application that embeds the browser: its binding never
  // waives the tab's consent class.
  platform_->process_class.approved_embedded_host = true;
  bind(browser::EndpointAccessClass::embedded_application);

  // Bounded: the manifest lists the destination but not the tab's live
  // origin. Refused before the tool body; the page did not move.
  const auto outside = navigate("http://allowed.zor.test/x", PermissionMode::bounded,
                                manifest_of({"http://allowed.zor.test"}));
  EXPECT_TRUE(outside.is_error.value_or(false));
  EXPECT_EQ(text(outside), "the live browser origin is outside the capability manifest") << code(outside);
  EXPECT_EQ(navigate_->calls, 0);
  EXPECT_EQ(current_url(), start);
  // Listed, the same session's call runs.
  const std::string inside = pages_->address("/frame.html?bounded");
  const auto listed = navigate(inside, PermissionMode::bounded, manifest_of({live_origin}));
  EXPECT_FALSE(listed.is_error.value_or(false)) << text(listed);
  EXPECT_EQ(navigate_->calls, 1);
  EXPECT_TRUE(await_url(inside));

  // Standard mode: the tab is described for the consent, then the page
  // goes elsewhere before the call is dispatched. Refused as stale; the
  // tool never ran.
  const std::string moved_to = "data:text/html,x";
  navigate_->hook = [&] {
    navigate_->hook = {};
    auto attached = browser::cdp_send_command(*probe_, "Target.attachToTarget",
                                              Json{{"targetId", page_target_}, {"flatten", true}}, {}, 20s);
    ASSERT_TRUE(attached.has_value()) << attached.error().text;
    const std::string session = (*attached)["sessionId"].get<std::string>();
    ASSERT_TRUE(browser::cdp_send_command(*probe_, "Page.navigate", Json{{"url", moved_to}}, session, 20s));
    ASSERT_TRUE(await_url(moved_to));
  };
  navigate_->descriptions = 0;
  navigate_->reproofs = 0;
  const std::string destination = pages_->address("/frame.html?tool");
  const auto stale = navigate(destination, PermissionMode::standard);
  EXPECT_TRUE(stale.is_error.value_or(false));
  EXPECT_EQ(code(stale), "protected_resource_scope_stale") << text(stale);
  EXPECT_EQ(text(stale), "the protected resource identity changed before dispatch");
  EXPECT_EQ(navigate_->descriptions, 1);  // for the consent
  EXPECT_EQ(navigate_->reproofs, 1);      // at dispatch
  EXPECT_EQ(navigate_->calls, 1);
  EXPECT_EQ(current_url(), moved_to);
  // Unchanged between the two, the same call runs.
  const auto unchanged = navigate(destination, PermissionMode::standard);
  EXPECT_FALSE(unchanged.is_error.value_or(false)) << text(unchanged);
  EXPECT_EQ(navigate_->calls, 2);
  EXPECT_TRUE(await_url(destination));

  // The same browser launched for this session and still that process:
  // the consent step is waived (nothing described), and the tool runs.
  bind(browser::EndpointAccessClass::driver_owned);
  browser::OwnedBrowserLaunch launch;
  launch.identity = platform_->identities[pid_];
  launch.owners = {std::string(kWorkKey)};
  launch.browser_pid = pid_;
  state_->launches.add(std::move(launch));
  navigate_->descriptions = 0;
  navigate_->reproofs = 0;
  const std::string waived = pages_->address("/frame.html?waived");
  const auto ran = navigate(waived, PermissionMode::standard);
  EXPECT_FALSE(ran.is_error.value_or(false)) << text(ran);
  EXPECT_EQ(navigate_->descriptions + navigate_->reproofs, 0);
  EXPECT_EQ(navigate_->calls, 3);
  EXPECT_TRUE(await_url(waived));
  // Restarted under the same pid, it is no longer the launched process: the
  // waiver goes, and the binding's own proof refuses.
  platform_->identities[pid_] = browser::ProcessIdentity{pid_, 4243, "/usr/lib/chromium/chromium"};
  const auto restarted = navigate(start, PermissionMode::standard);
  EXPECT_TRUE(restarted.is_error.value_or(false));
  EXPECT_GE(navigate_->descriptions, 1);
  EXPECT_EQ(navigate_->calls, 3);
  EXPECT_EQ(current_url(), waived);
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
