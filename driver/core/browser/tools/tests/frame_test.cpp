// The browser tool frame: the session rule, the argument readers, the
// origins of the tab resource (expected values from Node's `new URL(u).origin`
// and `sha256sum`), and the resource of a tab bound to Debian's headless
// Chromium behind a fake platform that tells the truth about it: described,
// re-proven unchanged, refused as changed once the page navigated, and the
// consent waiver of a browser launched for the session.

#include "driver/core/browser/tools/frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/revalidate.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/tests/store_fixture.h"
#include "driver/core/browser/tools/browser_tool.h"
#include "driver/core/browser/tools/definitions.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using infra::page::testing::Chromium;
using infra::page::testing::kPagesResolverRules;
using infra::page::testing::PageServer;
using testing::FakeBrowserPlatform;

TEST(BrowserFrame, ExplicitSessionRule) {
  struct Case {
    const char* what;
    Json arguments;
    std::optional<std::string> session;  // none: refused
  };
  const Case cases[] = {
      {"named", Json{{"session", "s1"}}, "s1"},
      {"default", Json{{"session", "default"}}, std::nullopt},
      {"Default is another name", Json{{"session", "Default"}}, "Default"},
      {"missing", Json::object(), std::nullopt},
      {"empty", Json{{"session", ""}}, std::nullopt},
      {"internal id alone", Json{{"_session_id", "s2"}}, "s2"},
      {"a string session wins, even empty", Json{{"session", ""}, {"_session_id", "s2"}}, std::nullopt},
      {"a session of another type does not block the internal id", Json{{"session", 7}, {"_session_id", "s2"}},
       "s2"},
      {"not an object", Json::array({"s1"}), std::nullopt},
      {"null", Json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = require_explicit_browser_session(c.arguments);
    if (c.session) {
      ASSERT_TRUE(got.has_value()) << c.what;
      EXPECT_EQ(*got, *c.session) << c.what;
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.what;
    const tool::ToolResult& result = got.error();
    EXPECT_EQ(result.is_error, true) << c.what;
    EXPECT_FALSE(result.structured_content.has_value()) << c.what;
    ASSERT_EQ(result.content.size(), 1u) << c.what;
    EXPECT_EQ(std::get<contract::TextContent>(result.content[0]).text,
              "Browser targets and page refs are session-scoped capabilities - declare an explicit session "
              "(start_session) and pass its id on this call.")
        << c.what;
  }
}

TEST(BrowserFrame, ArgumentReaders) {
  const Json arguments{{"s", ""}, {"n", 3}, {"f", 2.5}, {"u", 18446744073709551615ull}, {"t", "1"}, {"b", true}};
  EXPECT_EQ(json_arg_string(arguments, "s"), "");
  EXPECT_EQ(json_arg_string(arguments, "t"), "1");
  EXPECT_EQ(json_arg_string(arguments, "n"), std::nullopt);
  EXPECT_EQ(json_arg_string(arguments, "absent"), std::nullopt);
  EXPECT_EQ(json_arg_string(Json::array({"s"}), "s"), std::nullopt);
  EXPECT_EQ(json_arg_f64(arguments, "n"), 3.0);
  EXPECT_EQ(json_arg_f64(arguments, "f"), 2.5);
  EXPECT_EQ(json_arg_f64(arguments, "u"), 18446744073709551615.0);
  EXPECT_EQ(json_arg_f64(arguments, "t"), std::nullopt);
  EXPECT_EQ(json_arg_f64(arguments, "b"), std::nullopt);
  EXPECT_EQ(json_arg_f64(Json(5), "n"), std::nullopt);

  struct Case {
    Json arguments;
    RefOrPoint expected;
  };
  const Case cases[] = {
      {Json{{"y", 1}, {"ref", "p1:1"}}, std::string("pass both x and y, or neither")},
      {Json{{"x", 1}, {"y", 2}, {"ref", ""}}, std::string("pass either ref or x/y, not both")},
      {Json{{"x", "1"}}, RefOrPointNothing{}},
      {Json{{"x", 1.5}, {"y", 2}}, PointerTarget{ViewportPoint{1.5, 2}}},
      {Json{{"ref", ""}}, PointerTarget{PageRefTarget{""}}},
      {Json{{"ref", 5}}, RefOrPointNothing{}},
      {Json::array(), RefOrPointNothing{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_pointer_target(c.arguments, "ref", "x", "y"), c.expected) << c.arguments.dump();
  }
  EXPECT_EQ(parse_pointer_target(Json{{"to_x", 1}}, "destination_ref", "to_x", "to_y"),
            RefOrPoint(std::string("pass both to_x and to_y, or neither")));
}

TEST(BrowserFrame, LiveAndRequestedOrigins) {
  const std::string bad_live = "the live top-level browser URL is invalid";
  struct Live {
    std::string url;
    std::string origin;  // empty: refused
  };
  const Live live[] = {
      {" about:blank ", "about:blank"},
      {"\u3000about:blank\n", "about:blank"},
      // Not the exact text: parsed, opaque, hashed (sha256sum of the text).
      {"ABOUT:BLANK", "about:sha256:ac625275df62b19e7799d693ff77e44be858e9853ba68fad20938dd1fa323dfc"},
      {"data:text/html,x", "data:sha256:80ed41ec8ef45d88baa49114fd45cdac1a0236926815b8d1b6b32b6514664267"},
      {"https://Pages.zor.test:443/a", "https://pages.zor.test"},
      {"not a url", ""},
      {"", ""},
      {"http://x.test/" + std::string(64 * 1024 - 14, 'a'), "http://x.test"},  // 64 KiB exactly
      {"http://x.test/" + std::string(64 * 1024 - 13, 'a'), ""},               // one more byte
      {"http://x.test/\xff\xfe", ""},
  };
  for (const auto& c : live) {
    const auto got = browser_live_origin(c.url);
    if (c.origin.empty()) {
      ASSERT_FALSE(got.has_value()) << c.url.substr(0, 40);
      EXPECT_EQ(got.error().message, bad_live);
      EXPECT_EQ(got.error().code, "browser_wrong_target_refused");
    } else {
      ASSERT_TRUE(got.has_value()) << c.url.substr(0, 40) << ": " << got.error().message;
      EXPECT_EQ(*got, c.origin) << c.url.substr(0, 40);
    }
  }

  struct Requested {
    std::string url;
    std::string origin;  // empty: refused
  };
  const Requested requested[] = {
      {"About:Foo", "about:"}, {"about:", "about:"}, {"HTTP://EXAMPLE.test:80/x", "http://example.test"},
      {"", ""},                {"about", ""},         {"javascript:alert(1)", "null"},
  };
  for (const auto& c : requested) {
    const auto got = browser_requested_origin(c.url);
    if (c.origin.empty()) {
      ASSERT_FALSE(got.has_value()) << c.url;
      EXPECT_EQ(got.error().message, "the destination URL is invalid");
      EXPECT_EQ(got.error().code, std::nullopt);
    } else {
      ASSERT_TRUE(got.has_value()) << c.url;
      EXPECT_EQ(*got, c.origin) << c.url;
    }
  }

  // Node's `new URL(u).origin` for each.
  const std::pair<const char*, const char*> node[] = {
      {"HTTP://EXAMPLE.test:80/x", "http://example.test"},
      {"https://a.test:8443/", "https://a.test:8443"},
      {"ws://h.test:80/", "ws://h.test"},
      {"wss://h.test:443/x", "wss://h.test"},
      {"ftp://f.test:21/", "ftp://f.test"},
      {"file:///tmp/x", "null"},
      {"blob:https://a.test/uuid", "https://a.test"},
      {"blob:ftp://a.test/x", "null"},
      {"javascript:alert(1)", "null"},
      {"data:text/html,x", "null"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://127.1/", "http://127.0.0.1"},
      {"mailto:a@b.test", "null"},
      {"http://b\u00fccher.de/", "http://xn--bcher-kva.de"},
  };
  for (const auto& [url, origin] : node) EXPECT_EQ(url_origin_serialization(url), origin) << url;

  EXPECT_EQ(browser_action_class("browser_dialog"), "page_dialog_resolution");
  EXPECT_EQ(browser_action_class("browser_navigate"), "navigation");
  EXPECT_EQ(browser_action_class("get_browser_state"), "page_observation");
  EXPECT_EQ(browser_action_class("browser_pointer"), "page_input");
}

TEST(BrowserFrame, DescriptionChecksArgumentsBeforeAnyBrowserWork) {
  ManualClock clock;
  auto platform = std::make_shared<FakeBrowserPlatform>();
  auto engine = std::make_shared<BrowserEngine>(make_browser_tool_state(platform, clock),
                                                [](std::string_view, std::chrono::nanoseconds, std::stop_token)
                                                    -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
                                                  ADD_FAILURE() << "no connection may be opened";
                                                  return std::unexpected(std::string("no"));
                                                });
  const tool::CallContext call;
  struct Case {
    Json arguments;
    std::string message;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {Json::array(), "the browser operation requires an explicit session", std::nullopt},
      {Json{{"_session_id", "s"}, {"target_id", "bt-1"}, {"tab_id", "t"}},
       "the browser operation requires an explicit session", std::nullopt},
      {Json{{"session", "s"}, {"target_id", ""}, {"tab_id", "t"}}, "the browser operation requires an exact target_id",
       std::nullopt},
      {Json{{"session", "s"}, {"target_id", "bt-1"}, {"tab_id", 1}}, "the browser operation requires an exact tab_id",
       std::nullopt},
      // Past the checks: the store holds no such target; the revalidation's
      // refusal keeps its code.
      {Json{{"session", "default"}, {"target_id", "bt-1"}, {"tab_id", "t"}}, "", "browser_binding_stale"},
  };
  for (const auto& c : cases) {
    const auto got = describe_browser_protected_resource(*engine, call, c.arguments, "browser_click");
    ASSERT_FALSE(got.has_value()) << c.arguments.dump();
    if (!c.message.empty()) EXPECT_EQ(got.error().message, c.message) << c.arguments.dump();
    EXPECT_EQ(got.error().code, c.code) << c.arguments.dump() << " " << got.error().message;
  }
}

// One tab of a headless Chromium, bound under session "s" as a driver
// launch of that session would bind it.
class BoundChromiumTab : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Chromium::installed() || !PageServer::installed()) {
      GTEST_SKIP() << "Debian's Chromium or Python is not installed";
    }
    auto pages = PageServer::start();
    ASSERT_TRUE(pages.has_value());
    pages_.emplace(std::move(*pages));
    auto browser = Chromium::start(kPagesResolverRules);
    ASSERT_TRUE(browser.has_value());
    browser_.emplace(std::move(*browser));
    auto probe = cdp_connect_websocket(testing::test_loop(), browser_->endpoint(), 10s);
    ASSERT_TRUE(probe.has_value()) << probe.error();
    probe_ = *probe;
    auto created =
        cdp_send_command(*probe_, "Target.createTarget", Json{{"url", pages_->address("/frame.html")}}, {}, 20s);
    ASSERT_TRUE(created.has_value()) << created.error().text;
    page_target_ = (*created)["targetId"].get<std::string>();
    // Listed with its title once loaded (one round trip a round, for at most
    // 20 s).
    std::optional<PageTargetWindow> loaded;
    for (const auto until = std::chrono::steady_clock::now() + 20s;
         (!loaded || loaded->title != "Inner frame") && std::chrono::steady_clock::now() < until;) {
      auto listed = prove_native_window_target(*probe_);
      ASSERT_TRUE(listed.has_value()) << listed.error().message;
      const PageTargetWindow* found = find_page_target_window(*listed, page_target_);
      ASSERT_TRUE(found != nullptr && found->window_id && found->bounds);
      loaded = *found;
    }
    const PageTargetWindow* page = &*loaded;

    pid_ = static_cast<std::int64_t>(browser_->pid());
    platform_ = std::make_shared<FakeBrowserPlatform>();
    platform_->identities[pid_] = ProcessIdentity{pid_, 4242, "/usr/lib/chromium/chromium"};
    platform_->window = NativeWindowProof{0x5001, "Inner frame", pid_, pid_, page->bounds->left, page->bounds->top,
                                          page->bounds->width, page->bounds->height, true};
    platform_->discovered = EndpointOwnershipProof{EndpointOwnershipMethod::spawned_by_driver, pid_, pid_,
                                                   std::nullopt, browser_->endpoint(), 0};
    state_ = make_browser_tool_state(platform_, system_clock());
    engine_ = std::make_shared<BrowserEngine>(state_, loop_connector(testing::test_loop(), system_clock()));
    OwnedBrowserLaunch launch;
    launch.identity = platform_->identities[pid_];
    launch.owners = {"s"};
    launch.browser_pid = pid_;
    state_->launches.add(std::move(launch));

    BrowserTargetRecord record = testing::target_record(static_cast<std::uint64_t>(pid_), 0, {});
    record.process = consent::ProcessIdentity{4242, "/usr/lib/chromium/chromium", static_cast<std::uint64_t>(pid_)};
    record.cdp_window_id = static_cast<std::uint64_t>(*page->window_id);
    record.endpoint_url = browser_->endpoint();
    record.window_id = 0x5001;
    record.native_title = "Inner frame";
    record.tabs.insert(testing::tab_record("tab-a", page_target_));
    target_id_ = browser_store_insert_target(*state_->store, "s", std::move(record));
  }

  Json arguments(const char* session = "s") const {
    return Json{{"session", session}, {"target_id", target_id_}, {"tab_id", "tab-a"}, {"ref", "p1:1"}};
  }

  std::optional<PageServer> pages_;
  std::optional<Chromium> browser_;
  std::shared_ptr<CdpConnection> probe_;
  std::string page_target_;
  std::int64_t pid_ = 0;
  std::shared_ptr<FakeBrowserPlatform> platform_;
  std::shared_ptr<BrowserToolState> state_;
  std::shared_ptr<BrowserEngine> engine_;
  std::string target_id_;
};

TEST_F(BoundChromiumTab, DescribedReprovenAndStaleOnceNavigated) {
  const tool::CallContext call;
  BrowserTool click(browser_click_definition(), engine_, BrowserConsentHooks::bound_input, {});
  auto described = click.protected_resource_identity(call, kBrowserBoundInput, arguments());
  ASSERT_TRUE(described.has_value()) << described.error().message;
  ASSERT_TRUE(described->has_value());
  const Json expected = Json::parse(R"({"kind":"authenticated_browser_tab","target_id":")" + target_id_ +
                                    R"(","tab_id":"tab-a","pid":)" + std::to_string(pid_) +
                                    R"(,"process_fingerprint":{"pid":)" + std::to_string(pid_) +
                                    R"(,"start_time":4242,"executable":"/usr/lib/chromium/chromium"},)"
                                    R"("binding_generation":0,"cdp_target_id":")" +
                                    page_target_ + R"(","tab_generation":0,"live_origin":")" +
                                    pages_->address("") +
                                    R"(","requested_origin":null,"action_class":"page_input"})");
  EXPECT_EQ(described->value().dump(), expected.dump());
  // A class the tool does not answer for: no resource, no browser work.
  auto other = click.protected_resource_identity(call, kPrivateObservation, arguments());
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());

  // The consent waiver: launched for "s", and still that process.
  EXPECT_TRUE(click.holds_standing_grant(call, kBrowserBoundInput, arguments()));
  EXPECT_FALSE(click.holds_standing_grant(call, kBrowserBoundInput, arguments("s2")));
  EXPECT_FALSE(click.holds_standing_grant(call, kBrowserBoundInput, Json{{"session", "s2"}, {"pid", pid_}}));

  // The dialog's members; the prompt text never copied.
  BrowserTool dialog(browser_dialog_definition(), engine_, BrowserConsentHooks::dialog, {});
  Json dialog_arguments = arguments();
  dialog_arguments["dialog_id"] = 7;
  dialog_arguments["delivery_mode"] = "";
  dialog_arguments["prompt_text"] = "hunter2-secret";
  auto dialog_resource = dialog.protected_resource_identity(call, kBrowserConsequentialAction, dialog_arguments);
  ASSERT_TRUE(dialog_resource.has_value() && dialog_resource->has_value());
  const Json& d = **dialog_resource;
  EXPECT_EQ(d["action_class"], "page_dialog_resolution");
  EXPECT_EQ(d["dialog_id"].dump(), "7");
  EXPECT_EQ(d["dialog_action"], nullptr);
  EXPECT_EQ(d["delivery_mode"], "");
  EXPECT_EQ(d["prompt_text_present"], true);
  EXPECT_EQ(d.dump().find("hunter2"), std::string::npos);
  dialog_arguments["delivery_mode"] = 5;
  dialog_arguments.erase("prompt_text");
  auto numbered = dialog.protected_resource_identity(call, kPrivateObservation, dialog_arguments);
  ASSERT_TRUE(numbered.has_value() && numbered->has_value());
  EXPECT_EQ((**numbered)["delivery_mode"], "background");
  EXPECT_EQ((**numbered)["prompt_text_present"], false);
  dialog_arguments.erase("delivery_mode");
  auto absent = dialog.protected_resource_identity(call, kPrivateObservation, dialog_arguments);
  ASSERT_TRUE(absent.has_value() && absent->has_value());
  EXPECT_EQ((**absent)["delivery_mode"], "background");

  // Navigate: the requested origin after the live one.
  BrowserTool navigate(browser_navigate_definition(), engine_, BrowserConsentHooks::bound_input, {});
  Json to = arguments();
  to["url"] = "HTTP://EXAMPLE.test:80/x";
  auto navigation = navigate.protected_resource_identity(call, kBrowserBoundInput, to);
  ASSERT_TRUE(navigation.has_value() && navigation->has_value());
  EXPECT_EQ((**navigation)["requested_origin"], "http://example.test");
  EXPECT_EQ((**navigation)["action_class"], "navigation");
  to.erase("url");
  auto no_url = navigate.protected_resource_identity(call, kBrowserBoundInput, to);
  ASSERT_FALSE(no_url.has_value());
  EXPECT_EQ(no_url.error().message, "browser_navigate requires a destination URL");

  // Re-proof: unchanged passes; a number of another form is another value.
  EXPECT_TRUE(click.reprove_protected_resource(call, kBrowserBoundInput, arguments(), **described).has_value());
  Json as_float = **described;
  as_float["binding_generation"] = 0.0;
  auto floated = click.reprove_protected_resource(call, kBrowserBoundInput, arguments(), as_float);
  ASSERT_FALSE(floated.has_value());
  EXPECT_EQ(floated.error().message, "the protected resource identity changed before dispatch");

  // The page moves to another origin between the description and dispatch.
  auto attached = cdp_send_command(*probe_, "Target.attachToTarget",
                                   Json{{"targetId", page_target_}, {"flatten", true}}, {}, 20s);
  ASSERT_TRUE(attached.has_value()) << attached.error().text;
  const std::string session = (*attached)["sessionId"].get<std::string>();
  auto navigated = cdp_send_command(*probe_, "Page.navigate", Json{{"url", "data:text/html,x"}}, session, 20s);
  ASSERT_TRUE(navigated.has_value()) << navigated.error().text;
  // The commit follows the command's answer: read until the live document
  // is the new one (each round is one DevTools round trip; at most 20 s).
  std::string live_origin;
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       live_origin.rfind("data:", 0) != 0 && std::chrono::steady_clock::now() < until;) {
    auto again = click.protected_resource_identity(call, kBrowserBoundInput, arguments());
    ASSERT_TRUE(again.has_value() && again->has_value());
    live_origin = (**again)["live_origin"].get<std::string>();
  }
  EXPECT_EQ(live_origin, "data:sha256:80ed41ec8ef45d88baa49114fd45cdac1a0236926815b8d1b6b32b6514664267");
  auto stale = click.reprove_protected_resource(call, kBrowserBoundInput, arguments(), **described);
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().message, "the protected resource identity changed before dispatch");
  EXPECT_EQ(stale.error().code, std::nullopt);

  // A browser restarted under the same pid is no longer the one launched.
  platform_->identities[pid_] = ProcessIdentity{pid_, 4243, "/usr/lib/chromium/chromium"};
  EXPECT_FALSE(click.holds_standing_grant(call, kBrowserBoundInput, arguments()));
}

}  // namespace
}  // namespace zor::driver::core::browser
