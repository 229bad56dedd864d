// browser_dialog and browser_motion_policy through their whole call (gate,
// binding revalidation, tab step) on scripted browsers the driver does not
// own: an application's single page, which the binding proves without
// windows, and the person's own profile attached under a grant. The dialog
// tool works on them (its gate keeps racing callers from resolving a dialog
// they did not see); the motion tool refuses them before sending anything.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/grants/grants.h"
#include "driver/core/browser/grants/sockets.h"
#include "driver/core/browser/engine/tests/scripted_browser.h"
#include "driver/core/browser/tests/store_fixture.h"
#include "driver/core/browser/tools/dialog.h"
#include "driver/core/browser/tools/motion.h"

namespace zor::driver::core::browser {
namespace dialog_motion_call_test {

using testing::FakeBrowserPlatform;

constexpr std::uint64_t kNativeWindow = 0x5001;
constexpr std::int64_t kHost = 6100;

class EmbeddedPage : public ::testing::Test {
 protected:
  EmbeddedPage() {
    platform_->identities[kHost] = ProcessIdentity{kHost, 9, "/opt/app/app"};
    platform_->process_class = BrowserProcessClass{false, true};
    platform_->window = NativeWindowProof{kNativeWindow, "App", kHost, kHost, 0, 0, 640, 480, true};
    platform_->sole_window = true;
    platform_->discovered =
        EndpointOwnershipProof{EndpointOwnershipMethod::platform_attested, kHost, kHost, std::nullopt, kUrl, 9777};
    {
      auto held = state_->endpoints.lock(system_clock());
      SharedEndpointEntry entry;
      entry.connection = browser_.handle();
      held->entries()[kUrl] = entry;
    }
    browser_.on("Target.getTargets",
                testing::result_of(Json{{"targetInfos", Json::array({Json{{"targetId", "P1"}, {"type", "page"},
                                                                          {"url", "app://x/"}}})}}));
    browser_.on("Browser.getWindowForTarget",
                testing::error_of(-32601, "'Browser.getWindowForTarget' wasn't found"));
    browser_.on("Target.attachToTarget", testing::result_of(Json{{"sessionId", "S1"}}));

    BrowserTargetRecord record = testing::target_record(kHost, 0, {});
    record.process = consent::ProcessIdentity{9, "/opt/app/app", kHost};
    record.endpoint_url = kUrl;
    record.window_id = kNativeWindow;
    record.endpoint_transport = EndpointTransport::embedded_descendant;
    record.endpoint_access_class = EndpointAccessClass::embedded_application;
    record.tabs.insert(testing::tab_record("tab-a", "P1"));
    target_id_ = browser_store_insert_target(*state_->store, "s", std::move(record));
  }

  Json on_tab(Json arguments) {
    arguments["session"] = "s";
    arguments["target_id"] = target_id_;
    arguments["tab_id"] = "tab-a";
    return arguments;
  }
  std::vector<std::string> methods_after_binding() {
    std::vector<std::string> out;
    for (const std::string& method : browser_.methods()) {
      if (method != "Target.getTargets" && method != "Browser.getWindowForTarget" &&
          method != "Target.attachToTarget") {
        out.push_back(method);
      }
    }
    return out;
  }

  static constexpr const char* kUrl = "ws://127.0.0.1:9777/devtools/browser/embedded";
  testing::ScriptedBrowser browser_;
  std::shared_ptr<FakeBrowserPlatform> platform_ = std::make_shared<FakeBrowserPlatform>();
  std::shared_ptr<BrowserToolState> state_ = make_browser_tool_state(platform_, system_clock());
  BrowserEngine engine_{state_, [](std::string_view, std::chrono::nanoseconds, std::stop_token)
                                    -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
                          return std::unexpected("no second socket");
                        }};
  std::string target_id_;
};

TEST_F(EmbeddedPage, ADialogIsInspectedAndAcceptedThroughTheWholeCall) {
  // The binding's own attach maps the page session and enables the page
  // domain; the browser announces an alert before it answers.
  browser_.on("Page.enable", [](const Json&) {
    testing::Scripted answer;
    answer.events_before.push_back(testing::cdp_event(
        "Page.javascriptDialogOpening", Json{{"type", "alert"}, {"message", "hi"}, {"url", "app://x/"}}, "S1"));
    answer.result = Json::object();
    return answer;
  });
  auto inspected = run_browser_dialog(engine_, tool::CallContext{}, on_tab(Json{{"action", "inspect"}}));
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(inspected));
  const Json& open = *std::get<contract::ToolResult>(inspected).structured_content;
  EXPECT_EQ(open.dump(), Json({{"status", "ok"}, {"target_id", target_id_}, {"tab_id", "tab-a"}, {"present", true},
                               {"dialog_id", "dialog-1"}, {"kind", "alert"}, {"resolvable", true}})
                             .dump());
  auto accepted = run_browser_dialog(engine_, tool::CallContext{},
                                     on_tab(Json{{"action", "accept"}, {"dialog_id", "dialog-1"}}));
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(accepted));
  EXPECT_EQ(std::get<contract::TextContent>(std::get<contract::ToolResult>(accepted).content[0]).text,
            "accepted alert dialog in tab-a");
  EXPECT_EQ(methods_after_binding(), (std::vector<std::string>{"Page.enable", "Page.handleJavaScriptDialog"}));
}

TEST_F(EmbeddedPage, CallersRacingOnALoopingPageNeverResolveADialogTheyDidNotSee) {
  // Each resolution closes the dialog and the page opens the next one.
  browser_.on("Page.enable", [](const Json&) {
    testing::Scripted answer;
    answer.events_before.push_back(
        testing::cdp_event("Page.javascriptDialogOpening", Json{{"type", "alert"}, {"message", "0"}}, "S1"));
    answer.result = Json::object();
    return answer;
  });
  browser_.on("Page.handleJavaScriptDialog", [](const Json&) {
    testing::Scripted answer;
    answer.events_before = {testing::cdp_event("Page.javascriptDialogClosed", Json{{"result", true}}, "S1"),
                            testing::cdp_event("Page.javascriptDialogOpening", Json{{"type", "alert"}}, "S1")};
    answer.result = Json::object();
    return answer;
  });
  std::mutex mutex;
  std::vector<std::string> resolved;  // in the order the gate let them through
  int stale = 0;
  {
    std::vector<std::jthread> callers;
    for (int caller = 0; caller < 4; ++caller) {
      callers.emplace_back([&] {
        for (int round = 0; round < 6; ++round) {
          auto inspected = run_browser_dialog(engine_, tool::CallContext{}, on_tab(Json{{"action", "inspect"}}));
          const auto* seen = std::get_if<contract::ToolResult>(&inspected);
          if (seen == nullptr || !seen->structured_content->contains("dialog_id")) continue;
          const std::string id = seen->structured_content->at("dialog_id");
          auto accepted = run_browser_dialog(engine_, tool::CallContext{},
                                             on_tab(Json{{"action", "accept"}, {"dialog_id", id}}));
          std::lock_guard lock(mutex);
          if (std::holds_alternative<contract::ToolResult>(accepted)) {
            resolved.push_back(id);
          } else {
            EXPECT_EQ(std::get<BrowserRefusal>(accepted).message,
                      "the dialog capability is stale or belongs to another dialog");
            ++stale;
          }
        }
      });
    }
  }
  // One resolution per dialog, each under its own id, in the page's order.
  std::size_t sent = 0;
  for (const std::string& method : browser_.methods()) sent += method == "Page.handleJavaScriptDialog" ? 1 : 0;
  EXPECT_EQ(sent, resolved.size());
  ASSERT_FALSE(resolved.empty());
  for (std::size_t i = 0; i < resolved.size(); ++i) EXPECT_EQ(resolved[i], "dialog-" + std::to_string(i + 1));
  EXPECT_EQ(resolved.size() + static_cast<std::size_t>(stale), 24u);
}

TEST_F(EmbeddedPage, MotionIsRefusedForAnApplicationsPageAndNothingIsSent) {
  for (const std::string mode : {"reduce", "default"}) {
    auto outcome = run_browser_motion_policy(engine_, tool::CallContext{}, on_tab(Json{{"mode", mode}}));
    ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(outcome));
    const auto& refusal = std::get<BrowserRefusal>(outcome);
    EXPECT_EQ(refusal.kind, BrowserRefusalKind::wrong_target_refused);
    EXPECT_EQ(refusal.detail->dump(), R"({"reason":"motion_policy_driver_owned_only",)"
                                      R"("endpoint_access_class":"embedded_application","requested_mode":")" +
                                          mode + R"("})");
  }
  // Only the binding's proofs went out (its attach enabled the page domain).
  EXPECT_EQ(methods_after_binding(), (std::vector<std::string>{"Page.enable"}));
}

// The person's own browser, attached under a grant: the binding rests on
// the grant's connection generation and its grant-owned socket.
class PersonsProfile : public ::testing::Test {
 protected:
  PersonsProfile() {
    const ProcessIdentity identity{kPerson, 321, "/usr/lib/chromium/chromium"};
    platform_->identities[kPerson] = identity;
    platform_->window = NativeWindowProof{kNativeWindow, "Mail", kPerson, kPerson, 0, 0, 640, 480, true};
    platform_->sole_window = true;
    platform_->validated = EndpointOwnershipProof{EndpointOwnershipMethod::devtools_active_ports_file, kPerson,
                                                  kPerson, std::nullopt, kUrl, 9611};
    NewExistingProfileGrant in;
    in.session = "s";
    in.approved_pid = kPerson;
    in.approved_window_id = kNativeWindow;
    in.identity = identity;
    in.endpoint_url = kUrl;
    in.browser_kind = 3;
    in.attachment = GrantAttachment{};
    const ExistingProfileGrant grant = create_existing_profile_grant(state_->grants, system_clock(), std::move(in));
    browser_.connection().existing_profile = true;
    {
      auto held = state_->endpoints.lock(system_clock());
      SharedEndpointEntry entry;
      entry.connection = browser_.handle();
      entry.attachment = SharedEndpointEntry::Attachment{{grant.connection_generation}, system_clock().now()};
      register_shared_browser_endpoint(state_->grants.claims, *held, kUrl, std::move(entry));
    }
    browser_.on("Target.getTargets",
                testing::result_of(Json{{"targetInfos", Json::array({Json{{"targetId", "P1"}, {"type", "page"},
                                                                          {"url", "https://mail.test/"}}})}}));
    browser_.on("Browser.getWindowForTarget",
                testing::error_of(-32601, "'Browser.getWindowForTarget' wasn't found"));
    browser_.on("Target.attachToTarget", testing::result_of(Json{{"sessionId", "S1"}}));

    BrowserTargetRecord record = testing::target_record(kPerson, grant.connection_generation, {});
    record.process = consent::ProcessIdentity{321, "/usr/lib/chromium/chromium", kPerson};
    record.endpoint_url = kUrl;
    record.window_id = kNativeWindow;
    record.endpoint_transport = EndpointTransport::dev_tools_active_port;
    record.endpoint_access_class = EndpointAccessClass::existing_profile_approved;
    BrowserTabRecord tab = testing::tab_record("tab-a", "P1");
    tab.generation = grant.connection_generation;
    record.tabs.insert(std::move(tab));
    target_id_ = browser_store_insert_target(*state_->store, "s", std::move(record));
  }

  Json on_tab(Json arguments) {
    arguments["session"] = "s";
    arguments["target_id"] = target_id_;
    arguments["tab_id"] = "tab-a";
    return arguments;
  }

  static constexpr std::int64_t kPerson = 5100;
  static constexpr const char* kUrl = "ws://127.0.0.1:9611/devtools/browser/person";
  testing::ScriptedBrowser browser_;
  std::shared_ptr<FakeBrowserPlatform> platform_ = std::make_shared<FakeBrowserPlatform>();
  std::shared_ptr<BrowserToolState> state_ = make_browser_tool_state(platform_, system_clock());
  BrowserEngine engine_{state_, [](std::string_view, std::chrono::nanoseconds, std::stop_token)
                                    -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
                          return std::unexpected("no second socket");
                        }};
  std::string target_id_;
};

TEST_F(PersonsProfile, MotionIsRefusedWithTheAccessClassAndTheModeAsPassed) {
  // The binding itself is proven: the dialog tool answers on it.
  auto inspected = run_browser_dialog(engine_, tool::CallContext{}, on_tab(Json{{"action", "inspect"}}));
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(inspected))
      << std::get<BrowserRefusal>(inspected).message;
  EXPECT_EQ(std::get<contract::ToolResult>(inspected).structured_content->at("present"), false);
  for (const std::string mode : {"reduce", "default"}) {
    auto outcome = run_browser_motion_policy(engine_, tool::CallContext{}, on_tab(Json{{"mode", mode}}));
    ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(outcome));
    const auto& refusal = std::get<BrowserRefusal>(outcome);
    EXPECT_EQ(refusal.kind, BrowserRefusalKind::wrong_target_refused);
    EXPECT_EQ(refusal.message,
              "browser_motion_policy v0 is limited to driver-owned isolated browser tabs; existing user profiles and "
              "embedded applications are unchanged");
    EXPECT_EQ(refusal.detail->dump(), R"({"reason":"motion_policy_driver_owned_only",)"
                                      R"("endpoint_access_class":"existing_profile_approved","requested_mode":")" +
                                          mode + R"("})");
  }
  for (const std::string& method : browser_.methods()) EXPECT_NE(method, "Emulation.setEmulatedMedia");
}

}  // namespace dialog_motion_call_test
}  // namespace zor::driver::core::browser
