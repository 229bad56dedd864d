// The attachment to the person's own browser from end to end: Debian's
// headless Chromium stands for the person's browser, behind the consent-gate
// proxy that holds each new DevTools connection as the browser's own
// "Allow remote debugging?" prompt would. This platform's browser state
// answers for its process, its window on the simulated desktop and its
// remote-debugging setting (off at first, so its endpoint stays hidden from
// discovery until the approved setup turns it on); the only test layer over
// it names the proxy's port as the browser's endpoint and lets the proxy
// through when the browser's prompt is allowed. Then get_browser_state binds
// the attached window and the next read goes through the grant's connection.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "common/clock.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/browser/cdp_call.h"
#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/engine/tests/consent_gate_proxy.h"
#include "driver/core/browser/grants/sockets.h"
#include "driver/core/browser/prepare/existing_profile.h"
#include "driver/core/browser/store.h"
#include "driver/core/browser/tools/browser_state.h"
#include "driver/core/browser/tools/frame.h"
#include "driver/core/browser/tools/prepare_call.h"
#include "driver/core/consent/operator_consent.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/consent/provider.h"
#include "driver/core/session/registry.h"
#include "driver/core/tool/tool.h"
#include "driver/platform-windows/browser/browser_platform_state.h"
#include "platform/host/files.h"
#include "platform/sim/desktop.h"
#include "tests/support/chromium.h"
#include "tests/support/chromium_desktop.h"

namespace zor::driver::platform_windows::state {
namespace {

using namespace std::chrono_literals;
namespace browser = core::browser;
namespace consent = core::consent;
using browser::BrowserRefusal;
using browser::BrowserRefusalKind;
using browser::testing::ConsentGateProxy;

// The manual clock as the attachment's paced loops see it: each pause of the
// code moves the clock by its length and lets a tenth of it pass for the
// threads that talk to the browser. Every wait and deadline is on the
// manual clock; the test moves it past the waits nothing else ends.
class PacedClock final : public Clock {
 public:
  explicit PacedClock(ManualClock& inner) : inner_(inner) {}
  Steady now() const override { return inner_.now(); }
  System wall_now() const override { return inner_.wall_now(); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& changed, Steady until,
                  std::stop_token stop, const std::function<bool()>& ready) const override {
    return inner_.wait_until(lock, changed, until, stop, ready);
  }
  void sleep_for(std::chrono::nanoseconds duration) override {
    std::this_thread::sleep_for(duration / 10);
    inner_.advance(duration);
  }

 private:
  ManualClock& inner_;
};

// Tests only: a confirmation provider that approves, declines or never
// answers the protected consent request, and keeps what it was shown.
class TestConfirmationProvider final : public consent::ConfirmationProvider {
 public:
  enum class Answer : std::uint8_t { approve, decline, never };
  explicit TestConfirmationProvider(Answer answer) : answer_(answer) {}
  consent::HostToken approval_token() override { return {3, 4}; }
  consent::PendingConfirmation request_confirmation(const consent::ConsentRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    if (answer_ == Answer::never) {
      auto pair = consent::PendingConfirmationPair::make();
      unanswered_.push_back(std::move(pair.answer));
      return std::move(pair.pending);
    }
    return consent::PendingConfirmation::ready(consent::ConsentResponse{
        request.request_digest,
        answer_ == Answer::approve ? consent::ConsentDecision::approved : consent::ConsentDecision::declined});
  }
  std::vector<consent::ConsentRequest> requests;

 private:
  Answer answer_;
  std::mutex mutex_;
  std::vector<consent::ConfirmationAnswer> unanswered_;
};

class TestHost final : public browser::DriverAuthorizationHost {
 public:
  std::optional<std::string> identifier() const override { return "test-host"; }
};

// This platform's browser state with the proxy's port in place of the
// browser's own, and the browser's prompt letting the proxy through.
class PersonChromiumPlatform final : public browser::BrowserPlatformAdapter {
 public:
  PersonChromiumPlatform(std::shared_ptr<BrowserPlatformState> inner, ConsentGateProxy& proxy, std::uint16_t own_port)
      : inner_(std::move(inner)), proxy_(proxy), own_(":" + std::to_string(own_port) + "/"),
        gate_(":" + std::to_string(proxy.port()) + "/") {}

  void browser_input_notification(browser::BrowserInputNotice notice) override {
    inner_->browser_input_notification(std::move(notice));
  }
  std::expected<browser::BrowserProcessClass, BrowserRefusal> classify_browser_process(std::int64_t pid,
                                                                                       std::stop_token s) override {
    return inner_->classify_browser_process(pid, s);
  }
  std::expected<browser::NativeWindowProof, BrowserRefusal> inspect_native_window(std::int64_t pid,
                                                                                  std::uint64_t window,
                                                                                  std::stop_token s) override {
    return inner_->inspect_native_window(pid, window, s);
  }
  std::expected<browser::NativeWindowProof, BrowserRefusal> native_window_ownership_proof(std::uint64_t window,
                                                                                          std::stop_token s) override {
    return inner_->native_window_ownership_proof(window, s);
  }
  std::expected<std::vector<browser::NativeWindowProof>, BrowserRefusal> list_process_windows(
      std::int64_t pid, std::stop_token s) override {
    return inner_->list_process_windows(pid, s);
  }
  std::expected<bool, BrowserRefusal> check_browser_windows(std::int64_t pid, std::uint64_t window,
                                                            std::stop_token s) override {
    return inner_->check_browser_windows(pid, window, s);
  }
  std::expected<std::optional<browser::EndpointOwnershipProof>, BrowserRefusal> discover_approved_devtools_endpoint(
      std::int64_t pid, std::stop_token s) override {
    return gated(inner_->discover_approved_devtools_endpoint(pid, s));
  }
  std::expected<std::optional<browser::EndpointOwnershipProof>, BrowserRefusal> validate_loopback_devtools_endpoint(
      std::int64_t pid, std::string_view url, std::stop_token s) override {
    return gated(inner_->validate_loopback_devtools_endpoint(pid, swap(url, gate_, own_), s));
  }
  std::expected<void, BrowserRefusal> cleanup_existing_profile_setup(std::int64_t pid, std::uint64_t window,
                                                                     std::uint8_t product) override {
    return inner_->cleanup_existing_profile_setup(pid, window, product);
  }
  std::expected<std::optional<browser::ProcessIdentity>, BrowserRefusal> read_process_identity(
      std::int64_t pid, std::stop_token s) override {
    return inner_->read_process_identity(pid, s);
  }
  void end_process_tree(const browser::ProcessIdentity& identity) override { (void)identity; }
  std::expected<std::optional<browser::EndpointOwnershipProof>, BrowserRefusal> discover_exact_pid_endpoint(
      std::int64_t pid, std::stop_token s) override {
    return gated(inner_->discover_exact_pid_endpoint(pid, s));
  }
  std::expected<void, BrowserRefusal> prompt_existing_profile_reconnect(std::shared_ptr<std::atomic<bool>> shown,
                                                                       std::int64_t pid, std::uint64_t window,
                                                                       std::uint8_t attempt,
                                                                       std::stop_token s) override {
    // A Cancel pressed on an earlier prompt: the browser has dropped the
    // pending connection by the time the next prompt would show. Dropping it
    // only then keeps the order the attachment reports deterministic: the
    // person's answer is seen first and is carried as the drop's cause.
    if (declined_.exchange(false)) proxy_.cancel_waiting();
    auto answered = inner_->prompt_existing_profile_reconnect(std::move(shown), pid, window, attempt, s);
    if (answered) {
      proxy_.let_through();
    } else if (answered.error().kind == BrowserRefusalKind::consent_revoked) {
      declined_ = true;
    }
    return answered;
  }
  std::expected<void, BrowserRefusal> close_existing_profile_reconnect_prompt(std::int64_t pid,
                                                                             std::uint64_t window) override {
    return inner_->close_existing_profile_reconnect_prompt(pid, window);
  }
  std::expected<browser::BrowserProcessInfo, BrowserRefusal> identify_browser_process(std::int64_t pid,
                                                                                     std::stop_token s) override {
    return inner_->identify_browser_process(pid, s);
  }
  std::expected<browser::BrowserSetupFlags, BrowserRefusal> run_approved_browser_setup(
      const browser::BrowserSetupTarget& target, std::optional<browser::EndpointOwnershipProof>& endpoint,
      std::stop_token s) override {
    return inner_->run_approved_browser_setup(target, endpoint, s);
  }
  std::expected<bool, BrowserRefusal> commit_browser_setup_cleanup(const browser::BrowserSetupTarget& target) override {
    return inner_->commit_browser_setup_cleanup(target);
  }
  BrowserRefusal rollback_browser_setup(const browser::BrowserSetupTarget& target, BrowserRefusal refusal) override {
    return inner_->rollback_browser_setup(target, std::move(refusal));
  }
  std::expected<bool, BrowserRefusal> close_abandoned_consent_prompt(std::int64_t pid, std::uint64_t window) override {
    return inner_->close_abandoned_consent_prompt(pid, window);
  }

 private:
  static std::string swap(std::string_view url, const std::string& from, const std::string& to) {
    std::string text(url);
    if (const auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }
  std::expected<std::optional<browser::EndpointOwnershipProof>, BrowserRefusal> gated(
      std::expected<std::optional<browser::EndpointOwnershipProof>, BrowserRefusal> found) const {
    if (found && *found) {
      (*found)->websocket_url = swap((*found)->websocket_url, own_, gate_);
      (*found)->port = proxy_.port();
    }
    return found;
  }

  std::shared_ptr<BrowserPlatformState> inner_;
  ConsentGateProxy& proxy_;
  std::atomic<bool> declined_ = false;
  const std::string own_;
  const std::string gate_;
};

// One person's Chromium for the whole suite.
class AttachPersonChromium : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!infra::page::testing::Chromium::installed()) return;
    person_ = new std::optional<infra::page::testing::Chromium>(infra::page::testing::Chromium::start());
  }
  static void TearDownTestSuite() {
    delete person_;
    person_ = nullptr;
  }

  void SetUp() override {
    if (person_ == nullptr || !*person_) GTEST_SKIP() << "Debian's Chromium is not installed or did not start";
    const std::string& endpoint = (**person_).endpoint();
    const auto port_at = endpoint.find(':', 5) + 1;
    const auto path_at = endpoint.find('/', port_at);
    ASSERT_NE(path_at, std::string::npos);
    own_port_ = static_cast<std::uint16_t>(std::stoi(endpoint.substr(port_at, path_at - port_at)));
    proxy_.emplace(own_port_);
    ASSERT_NE(proxy_->port(), 0);
    gate_url_ = "ws://127.0.0.1:" + std::to_string(proxy_->port()) + endpoint.substr(path_at);
    pid_ = static_cast<std::int64_t>((**person_).pid());

    // The browser's window on the simulated desktop, where its page is.
    auto probe = browser::cdp_connect_websocket(browser::testing::test_loop(), endpoint, 10s);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    auto listed = browser::prove_native_window_target(**probe);
    ASSERT_TRUE(listed.has_value() && !listed->empty());
    const browser::PageTargetWindow page = listed->front();
    ASSERT_TRUE(page.window_id && page.bounds);
    clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
    desktop_.emplace(clock_);
    auto window = infra::page::testing::register_browser_window(
        *desktop_, static_cast<pid_t>(pid_),
        {static_cast<std::int32_t>(page.bounds->left), static_cast<std::int32_t>(page.bounds->top),
         static_cast<std::int32_t>(page.bounds->width), static_cast<std::int32_t>(page.bounds->height)});
    ASSERT_TRUE(window.has_value()) << window.error();
    window_ = window->value;

    windows_ = std::make_shared<BrowserPlatformState>(nullptr, &*desktop_);
    // The person's browser has remote debugging off.
    windows_->set_remote_debugging(pid_, window_, false);
    windows_->set_reconnect_prompt_answer(pid_, window_, BrowserPlatformState::ReconnectPromptAnswer::allow);
    platform_ = std::make_shared<PersonChromiumPlatform>(windows_, *proxy_, own_port_);
    state_ = browser::make_browser_tool_state(platform_, paced_);
    state_->profile_files = std::make_shared<platform::host::HostFiles>();
    engine_ = std::make_shared<browser::BrowserEngine>(state_,
                                                       browser::loop_connector(browser::testing::test_loop(), paced_));
  }

  // The attachment as browser_prepare runs it, with this context's authority.
  browser::AttachContext attach_context(core::authz::PermissionMode mode) {
    browser::AttachContext context;
    context.process_mode = mode;
    context.session_key = "s";
    context.consent = consent_.has_value() ? &*consent_ : nullptr;
    context.host = std::make_shared<TestHost>();
    context.claim = [engine = engine_](const std::string& url, std::uint64_t generation) {
      return browser::claim_approved_connection(*engine, url, generation);
    };
    context.consent_action = browser::platform_consent_action_starter(platform_);
    context.random = [](std::size_t) { return std::size_t{0}; };
    return context;
  }
  browser::PrepareRequest attach_request() const {
    browser::PrepareRequest request;
    request.pid = pid_;
    request.window_id = window_;
    request.session = "s";
    request.strategy = browser::StrategyRequest{browser::StrategyRequest::Kind::existing_profile};
    return request;
  }
  void with_provider(TestConfirmationProvider::Answer answer) {
    provider_ = std::make_shared<TestConfirmationProvider>(answer);
    consent_.emplace(clock_, sessions_, provider_, "7c9e6679-7425-40de-944b-e07fc1f90ae7");
  }
  std::optional<browser::ExistingProfileGrant> grant(std::string_view session = "s") const {
    return state_->grants.active_copy(browser::existing_profile_grant_key(session, std::nullopt, pid_));
  }

  browser::BrowserBodyOutcome bind(const core::tool::CallContext& call = {}) {
    return browser::run_get_browser_state(*engine_, call, Json{{"session", "s"}, {"pid", pid_}, {"window_id", window_}});
  }

  static std::optional<infra::page::testing::Chromium>* person_;
  std::uint16_t own_port_ = 0;
  std::optional<ConsentGateProxy> proxy_;
  std::string gate_url_;
  std::int64_t pid_ = 0;
  std::uint64_t window_ = 0;
  ManualClock clock_;
  PacedClock paced_{clock_};
  std::optional<platform::sim::SimDesktop> desktop_;
  std::shared_ptr<BrowserPlatformState> windows_;
  std::shared_ptr<PersonChromiumPlatform> platform_;
  std::shared_ptr<browser::BrowserToolState> state_;
  std::shared_ptr<browser::BrowserEngine> engine_;
  core::session::SessionRegistry sessions_{clock_};
  std::shared_ptr<TestConfirmationProvider> provider_;
  std::optional<consent::ConsentState> consent_;
};

std::optional<infra::page::testing::Chromium>* AttachPersonChromium::person_ = nullptr;

// The call's authority in `mode`, under a runtime namespace of its own.
core::tool::CallContext call_in(core::authz::PermissionMode mode) {
  auto authority = std::make_shared<core::authz::SessionAuthorizationContext>();
  authority->permission_mode = mode;
  core::tool::CallContext call;
  call.authority = authority;
  call.runtime_namespace = "0123456789abcdef0123456789abcdef";
  return call;
}

TEST_F(AttachPersonChromium, UnrestrictedBrowserPrepareAttachesTheBindUsesTheGrantAndOnlyTheReviewedCommandsPass) {
  const core::tool::CallContext call = call_in(core::authz::PermissionMode::unrestricted);
  const auto prepared = browser::run_browser_prepare(
      *engine_, call,
      Json{{"session", "s"}, {"pid", pid_}, {"window_id", window_}, {"strategy", {{"kind", "existing_profile"}}}});
  ASSERT_TRUE(prepared.structured_content.has_value()) << prepared.content.size();
  const Json& out = *prepared.structured_content;
  ASSERT_EQ(out["status"], "ok") << out.dump();
  EXPECT_EQ(out["action"], "attached_existing_profile");
  EXPECT_EQ(out["attachment"]["next_action"], "get_browser_state");
  // The setup turned remote debugging on and closed its page; the driver
  // pressed the browser's own Allow, no person was asked.
  EXPECT_EQ(out["side_effects"]["enabled_remote_debugging"], true) << out.dump();
  EXPECT_EQ(out["side_effects"]["changed_preferences"], true);
  EXPECT_EQ(out["side_effects"]["closed_setup_page"], true);
  EXPECT_EQ(out["side_effects"]["displayed_consent_prompt"], true);
  EXPECT_EQ(windows_->remote_debugging(pid_, window_), true);
  EXPECT_TRUE(windows_->setup_page_closed(pid_, window_));
  EXPECT_EQ(windows_->reconnect_prompts_shown(), 1u);
  EXPECT_EQ(proxy_->accepted(), 1);
  // One grant, under the call's session key, on the proxy's endpoint.
  const std::string key = browser::browser_session_key(call, "s");
  ASSERT_NE(key, "s");
  const auto granted = grant(key);
  ASSERT_TRUE(granted.has_value());
  EXPECT_FALSE(grant("s").has_value());
  EXPECT_EQ(granted->endpoint_url, gate_url_);
  EXPECT_EQ(granted->permission_mode, core::authz::PermissionMode::unrestricted);
  EXPECT_TRUE(granted->cleanup_owed);

  // The bind of the attached window rests on the grant.
  auto bound = bind(call);
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(bound))
      << std::get<BrowserRefusal>(bound).message;
  const Json& bind_out = *std::get<contract::ToolResult>(bound).structured_content;
  EXPECT_EQ(bind_out["endpoint_access_class"], "existing_profile_approved") << bind_out.dump();
  EXPECT_EQ(bind_out["binding_quality"], "exact");
  // No second connection: the bind shares the approved one.
  EXPECT_EQ(proxy_->accepted(), 1);
  auto record = browser::browser_store_target_lookup(*state_->store, key, bind_out["target_id"].get<std::string>());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->generation, granted->connection_generation);
  ASSERT_FALSE(record->tabs.empty());
  EXPECT_EQ(record->tabs.ordered().front().generation, granted->connection_generation);

  // The next read: a screenshot of the bound tab, through the grant's socket.
  const std::string tab_id = bind_out["tabs"][0]["tab_id"];
  auto shot = browser::run_get_browser_state(
      *engine_, call,
      Json{{"session", "s"}, {"target_id", bind_out["target_id"]}, {"tab_id", tab_id}, {"include_snapshot", false},
           {"include_screenshot", true}});
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(shot)) << std::get<BrowserRefusal>(shot).message;
  EXPECT_EQ(std::get<contract::ToolResult>(shot).structured_content->at("mode"), "screenshot");
  EXPECT_EQ(proxy_->accepted(), 1);

  // Only the reviewed personal-profile command set leaves the driver: a
  // method outside it never reaches the browser's side of the proxy.
  auto socket = browser::check_grant_socket(state_->endpoints, paced_, gate_url_, granted->connection_generation);
  ASSERT_TRUE(socket.has_value()) << socket.error();
  EXPECT_TRUE((*socket)->existing_profile.load());
  const std::size_t before = proxy_->forwarded_to_browser();
  auto cookies = browser::cdp_send_command(**socket, "Network.getAllCookies", Json::object(), std::nullopt, 20s);
  ASSERT_FALSE(cookies.has_value());
  EXPECT_EQ(cookies.error().text, "existing-profile CDP policy refused method Network.getAllCookies; the reviewed "
                                  "personal-profile command set cannot be bypassed");
  EXPECT_EQ(proxy_->forwarded_to_browser(), before);
  // The download tool's cancel is in the set: it reaches the browser, which
  // knows no such download.
  auto cancelled =
      browser::cdp_send_command(**socket, "Browser.cancelDownload", Json{{"guid", "x"}}, std::nullopt, 20s);
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_NE(cancelled.error().text.find("No download item found"), std::string::npos) << cancelled.error().text;
  EXPECT_GT(proxy_->forwarded_to_browser(), before);
  auto listed = browser::cdp_send_command(**socket, "Target.getTargets", Json::object(), std::nullopt, 20s);
  ASSERT_TRUE(listed.has_value()) << listed.error().text;
  EXPECT_GT(proxy_->forwarded_to_browser(), before);

  // Approved again for the same session: the endpoint is proven, so nothing
  // is set up; the live shared connection serves the new grant without a
  // prompt; the earlier grant's targets go with its generation.
  const std::size_t prompts = windows_->reconnect_prompts_shown();
  const auto again = browser::run_browser_prepare(
      *engine_, call,
      Json{{"session", "s"}, {"pid", pid_}, {"window_id", window_}, {"strategy", {{"kind", "existing_profile"}}}});
  ASSERT_TRUE(again.structured_content.has_value());
  ASSERT_EQ(again.structured_content->at("status"), "ok") << again.structured_content->dump();
  for (const auto& [name, value] : again.structured_content->at("side_effects").items()) {
    EXPECT_EQ(value, false) << name;
  }
  EXPECT_EQ(windows_->reconnect_prompts_shown(), prompts);
  EXPECT_EQ(proxy_->accepted(), 1);
  const auto regranted = grant(key);
  ASSERT_TRUE(regranted.has_value());
  EXPECT_GT(regranted->connection_generation, granted->connection_generation);
  // The flag the setup set is still owed to the new grant.
  EXPECT_TRUE(regranted->cleanup_owed);
  EXPECT_FALSE(
      browser::browser_store_target_lookup(*state_->store, key, bind_out["target_id"].get<std::string>()).has_value());
  auto rebound = bind(call);
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(rebound)) << std::get<BrowserRefusal>(rebound).message;
  EXPECT_EQ(proxy_->accepted(), 1);

  // Another window of the same browser was not approved: stale, and no
  // connection is opened for it.
  auto second = desktop_->create_window(Json{{"class", "Chrome_WidgetWin_1"},
                                             {"title", "Second - Chromium"},
                                             {"pid", pid_},
                                             {"visible", true},
                                             {"rect", Json::array({40, 40, 340, 240})}});
  ASSERT_TRUE(second.has_value()) << second.error();
  auto other = browser::run_get_browser_state(*engine_, call,
                                              Json{{"session", "s"}, {"pid", pid_}, {"window_id", second->value}});
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(other));
  EXPECT_EQ(std::get<BrowserRefusal>(other).kind, BrowserRefusalKind::binding_stale);
  EXPECT_EQ(std::get<BrowserRefusal>(other).message,
            "the approved browser process, endpoint, or native window changed; approve the existing profile again");
  EXPECT_EQ(proxy_->accepted(), 1);
}

// Each permission mode's authority, from the person's consent to none, and
// the effect each leaves: a grant that binds, or the browser as it was.
TEST_F(AttachPersonChromium, EachModesAuthorityThenTheBindOrTheBrowserAsItWas) {
  using Answer = TestConfirmationProvider::Answer;
  using Mode = core::authz::PermissionMode;
  struct Case {
    const char* name;
    Mode mode;
    std::optional<Answer> person;
    bool manifest;
    bool attaches;
    BrowserRefusalKind refusal;
    const char* message_start;
  };
  const Case cases[] = {
      {"standard, the person approves", Mode::standard, Answer::approve, false, true, {}, ""},
      {"standard, the person declines", Mode::standard, Answer::decline, false, false,
       BrowserRefusalKind::consent_required, "existing-profile authorization was not granted: "},
      {"standard, nobody answers", Mode::standard, Answer::never, false, false, BrowserRefusalKind::consent_required,
       "existing-profile authorization was not granted: "},
      {"bounded, the approved manifest names the window", Mode::bounded, std::nullopt, true, true, {}, ""},
      {"bounded, no manifest", Mode::bounded, std::nullopt, false, false, BrowserRefusalKind::consent_required,
       "bounded existing-profile attachment requires an approved capability manifest"},
      {"unrestricted", Mode::unrestricted, std::nullopt, false, true, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh start for each case: the setting off, no grant, no socket.
    browser::end_existing_profile_grant(*state_, browser::existing_profile_grant_key("s", std::nullopt, pid_));
    windows_->set_remote_debugging(pid_, window_, false);
    consent_.reset();
    if (c.person) with_provider(*c.person);
    const int accepted_before = proxy_->accepted();
    const std::size_t shown_before = windows_->reconnect_prompts_shown();

    browser::AttachContext context = attach_context(c.mode);
    if (c.mode == Mode::bounded) {
      auto authority = std::make_shared<core::authz::SessionAuthorizationContext>();
      authority->permission_mode = Mode::bounded;
      if (c.manifest) {
        auto manifest = std::make_shared<core::authz::CapabilityManifest>();
        manifest->existing_profile_windows = {{pid_, window_}};
        authority->manifest = manifest;
      }
      context.authorization = authority;
    }
    std::optional<browser::PrepareOutcome> outcome;
    {
      std::jthread calling([&] { outcome = browser::attach_existing_profile(*state_, attach_request(), context); });
      if (c.person == Answer::never) {
        // The request waits for the person until it expires.
        clock_.await_waiters(1);
        clock_.advance(121s);
      }
    }
    ASSERT_TRUE(outcome.has_value());
    if (c.person) {
      ASSERT_EQ(provider_->requests.size(), 1u);
      EXPECT_EQ(provider_->requests[0].operation, "browser_prepare.existing_profile");
    }
    if (!c.attaches) {
      ASSERT_FALSE(outcome->has_value());
      EXPECT_EQ(outcome->error().kind, c.refusal);
      EXPECT_EQ(outcome->error().message.rfind(c.message_start, 0), 0u) << outcome->error().message;
      if (c.person) {
        EXPECT_EQ(outcome->error().detail->at("approval_request_id"), provider_->requests[0].nonce);
      }
      // The browser as it was: the setting off again, nothing granted, no
      // connection let through, no prompt shown.
      EXPECT_EQ(windows_->remote_debugging(pid_, window_), false);
      EXPECT_FALSE(grant().has_value());
      EXPECT_EQ(proxy_->accepted(), accepted_before);
      EXPECT_EQ(windows_->reconnect_prompts_shown(), shown_before);
      continue;
    }
    ASSERT_TRUE(outcome->has_value()) << outcome->error().message;
    EXPECT_EQ((*outcome)->action, browser::PrepareAction::attached_existing_profile);
    // Without a person the driver answered the browser's prompt itself; the
    // person's approval counts the same.
    EXPECT_EQ(windows_->reconnect_prompts_shown(), shown_before + 1);
    EXPECT_EQ(proxy_->accepted(), accepted_before + 1);
    EXPECT_EQ(windows_->remote_debugging(pid_, window_), true);
    const auto granted = grant();
    ASSERT_TRUE(granted.has_value());
    EXPECT_EQ(granted->permission_mode, c.mode);

    // The bind needs the call under the same mode the grant was made in.
    const core::tool::CallContext call = [&] {
      core::tool::CallContext made;
      auto authority = std::make_shared<core::authz::SessionAuthorizationContext>();
      authority->permission_mode = c.mode;
      made.authority = authority;
      return made;
    }();
    auto bound = bind(call);
    ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(bound)) << std::get<BrowserRefusal>(bound).message;
    EXPECT_EQ(std::get<contract::ToolResult>(bound).structured_content->at("endpoint_access_class"),
              "existing_profile_approved");
    // Under another mode the grant has expired.
    const core::tool::CallContext other = call_in(c.mode == Mode::unrestricted ? Mode::standard : Mode::unrestricted);
    core::tool::CallContext plain_other = other;
    plain_other.runtime_namespace.reset();
    auto expired = bind(plain_other);
    ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(expired));
    EXPECT_EQ(std::get<BrowserRefusal>(expired).message,
              "the existing-profile grant expired; approve this attachment again");
    EXPECT_FALSE(grant().has_value());
    // The ended grant turned off the setting its setup had turned on.
    EXPECT_EQ(windows_->remote_debugging(pid_, window_), false);
  }
}

// The person presses Cancel on the browser's own prompt: the browser drops
// the pending connection, the attachment ends with the browser's setting as
// it was, and the bind still points at browser_prepare.
TEST_F(AttachPersonChromium, CancelOnTheBrowsersPromptLeavesTheSettingOff) {
  windows_->set_reconnect_prompt_answer(pid_, window_, BrowserPlatformState::ReconnectPromptAnswer::decline);
  browser::AttachContext context = attach_context(core::authz::PermissionMode::unrestricted);
  const auto outcome = browser::attach_existing_profile(*state_, attach_request(), context);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, BrowserRefusalKind::consent_revoked) << outcome.error().message;
  EXPECT_EQ(outcome.error().message,
            "the browser closed the pending DevTools connection without approving it, so the remote-debugging "
            "prompt was cancelled or dismissed");
  ASSERT_TRUE(outcome.error().detail.has_value());
  const Json& detail = *outcome.error().detail;
  EXPECT_EQ(detail.at("setup_side_effects").at("enabled_remote_debugging"), true) << detail.dump();
  const Json& cause = detail.at("cause");
  EXPECT_EQ(cause.at("reason"), "browser_consent_declined") << detail.dump();
  EXPECT_EQ(cause.at("driver_cause").at("message"), "the person declined the browser reconnect") << detail.dump();
  EXPECT_EQ(cause.at("abandoned_consent_prompt"), Json({{"closed", false}})) << detail.dump();
  EXPECT_EQ(windows_->remote_debugging(pid_, window_), false);
  EXPECT_FALSE(grant().has_value());
  EXPECT_GE(windows_->reconnect_prompts_shown(), 1u);

  // Nothing attached: the bind points at browser_prepare.
  auto bound = bind();
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(bound));
  EXPECT_EQ(std::get<BrowserRefusal>(bound).kind, BrowserRefusalKind::consent_required);
  EXPECT_TRUE(std::get<BrowserRefusal>(bound).detail->contains("next_call"));
}

// The approved window on another desktop Space: one attempt, and a prompt
// nobody answers in its 4 s ends the attachment as unanswered, the prompt
// closed and the setting off again.
TEST_F(AttachPersonChromium, OnAnotherSpaceAPromptNobodyAnswersEndsAfterOneAttempt) {
  windows_->set_reconnect_prompt_answer(pid_, window_, BrowserPlatformState::ReconnectPromptAnswer::pending);
  browser::AttachContext context = attach_context(core::authz::PermissionMode::unrestricted);
  context.other_space = true;
  const auto started = clock_.now();
  const auto outcome = browser::attach_existing_profile(*state_, attach_request(), context);
  proxy_->cancel_waiting();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, BrowserRefusalKind::consent_required) << outcome.error().message;
  EXPECT_EQ(outcome.error().message,
            "the browser's \"Allow remote debugging?\" prompt was not answered within 4 s; the driver closed its "
            "pending connection and the prompt, and changed nothing else");
  const Json& cause = outcome.error().detail->at("cause");
  EXPECT_EQ(cause.at("waited_for_person_ms"), 0) << cause.dump();
  EXPECT_EQ(cause.at("driver_cause"), nullptr);
  EXPECT_EQ(cause.at("abandoned_consent_prompt"), Json({{"closed", false}})) << cause.dump();
  // The quiet window and one attempt, on the manual clock.
  EXPECT_GE(clock_.now() - started, 4500ms);
  EXPECT_LT(clock_.now() - started, 6s);
  EXPECT_EQ(windows_->reconnect_prompts_shown(), 1u);
  EXPECT_EQ(windows_->remote_debugging(pid_, window_), false);
  EXPECT_FALSE(grant().has_value());
}

}  // namespace
}  // namespace zor::driver::platform_windows::state
