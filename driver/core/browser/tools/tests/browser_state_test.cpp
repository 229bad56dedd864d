// get_browser_state: the argument checks in order (no browser), and bind
// mode against Debian's headless Chromium behind a fake platform that tells
// the truth about it, then the re-proof of a snapshot call's resource.

#include "driver/core/browser/tools/browser_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <map>
#include <string>

#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/tools/browser_tool.h"
#include "driver/core/browser/tools/definitions.h"
#include "driver/core/browser/tools/navigate.h"
#include "driver/core/browser/tests/store_fixture.h"
#include "tests/support/chromium.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/engine/targets.h"
#include "tests/support/page_server.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using infra::page::testing::Chromium;
using infra::page::testing::kPagesResolverRules;
using infra::page::testing::PageServer;
using testing::FakeBrowserPlatform;

std::string state_text_of(const contract::ToolResult& result) {
  return result.content.empty() ? "" : std::get<contract::TextContent>(result.content[0]).text;
}

// The outcome as one line: "error: <text>", "invalid: <detail>",
// "refused <code>: <message>" or "ok <mode>".
std::string line_of(const BrowserBodyOutcome& outcome) {
  if (const auto* refusal = std::get_if<BrowserRefusal>(&outcome)) {
    return "refused " + std::string(browser_refusal_code(refusal->kind)) + ": " + refusal->message;
  }
  const auto& result = std::get<contract::ToolResult>(outcome);
  if (result.structured_content && result.structured_content->contains("code")) {
    return "invalid: " + result.structured_content->at("detail").get<std::string>();
  }
  if (result.is_error == true) return "error: " + state_text_of(result);
  return "ok " + result.structured_content->at("mode").get<std::string>();
}

TEST(GetBrowserStateArguments, ChecksInOrder) {
  ManualClock clock;
  auto platform = std::make_shared<FakeBrowserPlatform>();
  platform->process_class = BrowserProcessClass{false, false};
  BrowserEngine engine(make_browser_tool_state(platform, clock),
                       [](std::string_view, std::chrono::nanoseconds, std::stop_token)
                           -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
                         return std::unexpected(std::string("no connection in this test"));
                       });
  const std::string session_text =
      "error: Browser targets and page refs are session-scoped capabilities - declare an explicit session "
      "(start_session) and pass its id on this call.";
  const std::string combined =
      "refused browser_ref_stale: continuation cannot be combined with a new scope_ref or query";
  const std::string unbound =
      "refused browser_binding_stale: target bt-1 is not a live binding in this session \u2014 re-run "
      "get_browser_state with pid + window_id";
  const Json bind{{"session", "s"}, {"pid", 7}, {"window_id", 9}};
  auto with = [](Json base, const Json& extra) {
    for (const auto& [key, value] : extra.items()) base[key] = value;
    return base;
  };
  const Json snap{{"session", "s"}, {"target_id", "bt-1"}, {"tab_id", "tab-1"}};
  struct Case {
    const char* what;
    Json arguments;
    std::string expected;
  };
  const Case cases[] = {
      {"not an object", Json::array(), "error: Missing required integer field: pid"},
      {"a numeric target_id is a bind", with(bind, {{"target_id", 5}}),
       "refused browser_route_unavailable: pid 7 is not a recognized browser process"},
      {"include_snapshot null in bind mode", with(bind, {{"include_snapshot", nullptr}}),
       "refused browser_route_unavailable: pid 7 is not a recognized browser process"},
      {"include_snapshot false in bind mode", with(bind, {{"include_snapshot", false}}),
       "invalid: include_snapshot applies only in snapshot mode (target_id + tab_id)"},
      {"include_screenshot null, bind", with(bind, {{"include_screenshot", nullptr}}),
       "error: Field include_screenshot has wrong type: expected boolean"},
      {"include_screenshot null, snapshot", with(snap, {{"include_screenshot", nullptr}}),
       "error: Field include_screenshot has wrong type: expected boolean"},
      {"include_snapshot a string", with(snap, {{"include_snapshot", "yes"}}),
       "error: Field include_snapshot has wrong type: expected boolean"},
      {"bind with include_screenshot", with(bind, {{"include_screenshot", true}}),
       "invalid: include_screenshot requires snapshot mode: call get_browser_state again with the returned "
       "target_id and tab_id"},
      {"bind with a screenshot option", with(bind, {{"screenshot_format", "png"}}),
       "invalid: screenshot_format, screenshot_quality, max_image_dimension, and screenshot_clip require snapshot "
       "mode with include_screenshot: true"},
      {"bind with a null screenshot option", with(bind, {{"screenshot_format", nullptr}}),
       "refused browser_route_unavailable: pid 7 is not a recognized browser process"},
      {"snapshot without session", Json{{"target_id", "bt-1"}, {"tab_id", "tab-1"}}, session_text},
      {"snapshot without tab_id", Json{{"session", "s"}, {"target_id", "bt-1"}},
       "refused browser_tab_required: snapshot mode requires a tab_id from a prior bind"},
      {"screenshot option without include_screenshot", with(snap, {{"max_image_dimension", 5}}),
       "invalid: screenshot_format, screenshot_quality, max_image_dimension, and screenshot_clip apply only with "
       "include_screenshot: true"},
      {"format in another case", with(snap, {{"snapshot_format", "DOM_REFS_V1"}}),
       "error: snapshot_format must be \"dom_refs_v1\" or \"semantic_v2\", got \"DOM_REFS_V1\""},
      {"format quoted with escapes", with(snap, {{"snapshot_format", "a\"b"}}),
       "error: snapshot_format must be \"dom_refs_v1\" or \"semantic_v2\", got \"a\\\"b\""},
      {"semantic options with dom refs", with(snap, {{"query", "x"}}),
       "error: scope_ref, query, and continuation require snapshot_format=\"semantic_v2\""},
      {"a numeric format runs dom refs", with(snap, {{"snapshot_format", 3}}), unbound},
      {"semantic: a numeric scope_ref is no scope", with(snap, {{"snapshot_format", "semantic_v2"}, {"scope_ref", 4}}),
       unbound},
      {"semantic continuation with a query, before any lookup",
       with(snap, {{"snapshot_format", "semantic_v2"}, {"continuation", "bc-x"}, {"query", "q"}}), combined},
      {"semantic continuation with a scope_ref",
       with(snap, {{"snapshot_format", "semantic_v2"}, {"continuation", "bc-x"}, {"scope_ref", "p1:0"}}), combined},
      {"semantic continuation alone: the token is looked up",
       with(snap, {{"snapshot_format", "semantic_v2"}, {"continuation", "bc-x"}}), unbound},
      {"a snapshot with a screenshot: the target is looked up first", with(snap, {{"include_screenshot", true}}),
       unbound},
      {"screenshot alone with a format", with(snap, {{"include_snapshot", false}, {"include_screenshot", true},
                                                     {"snapshot_format", "dom_refs_v1"}}),
       "invalid: snapshot_format, scope_ref, query, and continuation cannot be combined with include_snapshot: false"},
      {"screenshot alone: the target is looked up first",
       with(snap, {{"include_snapshot", false}, {"include_screenshot", true}}),
       "refused browser_binding_stale: target bt-1 is not a live binding in this session \u2014 re-run "
       "get_browser_state with pid + window_id"},
      {"a bad screenshot option", with(snap, {{"include_screenshot", true}, {"screenshot_format", "PNG"}}),
       "invalid: screenshot_format must be \"png\" or \"jpeg\", got \"PNG\""},
      {"neither", with(snap, {{"include_snapshot", false}, {"include_screenshot", false}}),
       "invalid: include_snapshot: false requires include_screenshot: true"},
      {"window_id missing", Json{{"session", "s"}, {"pid", 7}}, "error: Missing required integer field: window_id"},
      {"window_id negative", with(bind, {{"window_id", -1}}), "error: Missing required integer field: window_id"},
      {"pid before window_id", Json{{"session", "s"}, {"pid", 1.0}}, "error: Missing required integer field: pid"},
      {"bind without session", Json{{"pid", 7}, {"window_id", 9}}, session_text},
      {"bind with session default", with(bind, {{"session", "default"}}), session_text},
      {"pid -5", with(bind, {{"pid", -5}}),
       "refused browser_route_unavailable: pid -5 is not a recognized browser process"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(line_of(run_get_browser_state(engine, tool::CallContext{}, c.arguments)), c.expected) << c.what;
  }
}

class BindChromium : public ::testing::Test {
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
    // The page's title is listed once it has loaded: asked again until then,
    // one DevTools round trip a round, for at most 20 s (a count of rounds
    // ran out on loaded cores before the page had loaded).
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (title_ != "Inner frame" && std::chrono::steady_clock::now() < deadline) {
      auto listed = prove_native_window_target(*probe_);
      ASSERT_TRUE(listed.has_value()) << listed.error().message;
      const PageTargetWindow* page = find_page_target_window(*listed, page_target_);
      ASSERT_TRUE(page != nullptr && page->window_id && page->bounds);
      bounds_ = *page->bounds;
      title_ = page->title;
    }

    pid_ = static_cast<std::int64_t>(browser_->pid());
    platform_ = std::make_shared<FakeBrowserPlatform>();
    platform_->identities[pid_] = ProcessIdentity{pid_, 4242, "/usr/lib/chromium/chromium"};
    platform_->window = NativeWindowProof{kWindow, title_ + " - Chromium", pid_, pid_, bounds_.left, bounds_.top,
                                          bounds_.width, bounds_.height, true};
    platform_->discovered = EndpointOwnershipProof{EndpointOwnershipMethod::spawned_by_driver, pid_, pid_,
                                                   std::nullopt, browser_->endpoint(), 0};
    state_ = make_browser_tool_state(platform_, system_clock());
    engine_ = std::make_shared<BrowserEngine>(state_, loop_connector(testing::test_loop(), system_clock()));
    OwnedBrowserLaunch launch;
    launch.identity = platform_->identities[pid_];
    launch.owners = {"s"};
    launch.browser_pid = pid_;
    state_->launches.add(std::move(launch));
  }

  BrowserBodyOutcome bind(const char* session = "s") {
    return run_get_browser_state(*engine_, tool::CallContext{},
                                 Json{{"session", session}, {"pid", pid_}, {"window_id", kWindow}});
  }

  static constexpr std::uint64_t kWindow = 0x5001;
  std::optional<PageServer> pages_;
  std::optional<Chromium> browser_;
  std::shared_ptr<CdpConnection> probe_;
  std::string page_target_;
  std::string title_;
  WindowBounds bounds_;
  std::int64_t pid_ = 0;
  std::shared_ptr<FakeBrowserPlatform> platform_;
  std::shared_ptr<BrowserToolState> state_;
  std::shared_ptr<BrowserEngine> engine_;
};

TEST_F(BindChromium, BindsTheLaunchedWindowAndRefusesWhatItCannotProve) {
  ASSERT_FALSE(title_.empty());
  auto first = bind();
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(first)) << line_of(first);
  const auto& result = std::get<contract::ToolResult>(first);
  const Json& s = *result.structured_content;
  std::vector<std::string> keys;
  for (const auto& [key, value] : s.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "mode", "target_id", "binding_quality", "binding_route",
                                            "endpoint_transport", "endpoint_access_class", "mutation_allowed",
                                            "native_title", "tabs"}));
  EXPECT_EQ(s["binding_quality"], "exact");
  EXPECT_EQ(s["binding_route"], "native_cdp_window");
  EXPECT_EQ(s["endpoint_transport"], "spawned_exact");
  EXPECT_EQ(s["endpoint_access_class"], "driver_owned");
  EXPECT_EQ(s["mutation_allowed"], true);
  EXPECT_EQ(s["native_title"], title_ + " - Chromium");
  // The browser's first blank tab shares the window.
  std::string tab_id;
  for (const auto& tab : s["tabs"]) {
    EXPECT_EQ(tab["active"], tab["title"] == title_) << tab.dump();
    if (tab["title"] == title_) tab_id = tab["tab_id"];
  }
  ASSERT_FALSE(tab_id.empty()) << s.dump();
  const std::string target_id = s["target_id"];
  EXPECT_EQ(state_text_of(result),
            "bound target " + target_id + " (exact) with " + std::to_string(s["tabs"].size()) + " tab(s)");
  EXPECT_EQ(target_id.rfind("bt-", 0), 0u);
  EXPECT_EQ(tab_id.rfind("tab-", 0), 0u);
  // No DevTools id leaves the tool.
  EXPECT_EQ(s.dump().find(page_target_), std::string::npos);

  // Bound again: new ids, the first still resolves.
  auto second = bind();
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(second)) << line_of(second);
  const Json& again = *std::get<contract::ToolResult>(second).structured_content;
  EXPECT_NE(again["target_id"], target_id);
  for (const auto& tab : again["tabs"]) EXPECT_NE(tab["tab_id"], tab_id);
  EXPECT_TRUE(browser_store_target_lookup(*state_->store, "s", target_id).has_value());

  // The resource of a snapshot call on that tab, re-proven.
  BrowserTool tool(get_browser_state_definition(), engine_, BrowserConsentHooks::private_observation, {});
  const Json snapshot{{"session", "s"}, {"target_id", target_id}, {"tab_id", tab_id}};
  const tool::CallContext call;
  auto described = tool.protected_resource_identity(call, "private_observation", snapshot);
  ASSERT_TRUE(described.has_value()) << described.error().message;
  ASSERT_TRUE(described->has_value());
  EXPECT_EQ((**described)["action_class"], "page_observation");
  EXPECT_FALSE(tool.holds_standing_grant(call, "browser_bound_input", snapshot));
  EXPECT_TRUE(tool.holds_standing_grant(call, "private_observation", snapshot));
  EXPECT_TRUE(tool.reprove_protected_resource(call, "private_observation", snapshot, **described).has_value());

  // Another session has no launch of this browser: sent to browser_prepare.
  auto other = bind("s2");
  ASSERT_TRUE(std::holds_alternative<BrowserRefusal>(other));
  const BrowserRefusal& refusal = std::get<BrowserRefusal>(other);
  EXPECT_EQ(refusal.kind, BrowserRefusalKind::consent_required);
  EXPECT_EQ(refusal.detail->at("next_call").dump(),
            R"({"tool":"browser_prepare","arguments":{"pid":)" + std::to_string(pid_) +
                R"(,"window_id":20481,"session":"s2","strategy":{"kind":"existing_profile"}}})");

  // Moved 9 px, the title still matching: heuristic, no mutation.
  platform_->window->left = bounds_.left + 9;
  auto moved = bind();
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(moved)) << line_of(moved);
  EXPECT_EQ(std::get<contract::ToolResult>(moved).structured_content->at("binding_quality"), "heuristic");
  EXPECT_EQ(std::get<contract::ToolResult>(moved).structured_content->at("mutation_allowed"), false);
  // Moved and retitled: nothing correlates.
  platform_->window->title = "Something else";
  EXPECT_EQ(line_of(bind()).rfind("refused browser_wrong_target_refused: no CDP target correlates with native "
                                  "window 20481 of pid ",
                                  0),
            0u);
  platform_->window->left = bounds_.left;
  platform_->window->title = title_ + " - Chromium";

  // The window belongs to another process.
  platform_->window->owner_pid = pid_ + 1;
  EXPECT_EQ(line_of(bind()).rfind("refused browser_wrong_target_refused: native ownership proof attributes", 0), 0u);
  platform_->window->owner_pid = pid_;

  // The endpoint's listener is another process's: no connection made to it.
  platform_->discovered->owner_pid = pid_ + 1;
  EXPECT_EQ(line_of(bind()).rfind("refused browser_endpoint_owner_mismatch", 0), 0u);
  platform_->discovered->owner_pid = pid_;

  // A helper process of the browser, not attached: refused; attached (the
  // launch is the session's): the role does not matter.
  platform_->process_class.role = BrowserProcessRole::helper_process;
  EXPECT_EQ(line_of(bind("s2")), "refused browser_wrong_target_refused: the requested pid is a browser renderer, "
                                 "GPU, or utility helper; select the exact top-level browser process instead");
  EXPECT_TRUE(std::holds_alternative<contract::ToolResult>(bind()));
  platform_->process_class.role = BrowserProcessRole::top_level_browser;

  // The process exits (here: is gone) during the bind: no longer the
  // launched one, so not attached.
  platform_->identities.erase(pid_);
  EXPECT_EQ(line_of(bind()).rfind("refused browser_consent_required", 0), 0u);
}

TEST_F(BindChromium, NavigateMovesTheTabAndDropsOnlyItsRefs) {
  auto bound = bind();
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(bound)) << line_of(bound);
  const Json s = *std::get<contract::ToolResult>(bound).structured_content;
  const std::string target_id = s["target_id"];
  std::string tab_id;
  std::string other_tab;
  for (const auto& tab : s["tabs"]) (tab["title"] == title_ ? tab_id : other_tab) = tab["tab_id"];
  ASSERT_FALSE(tab_id.empty());
  ASSERT_FALSE(other_tab.empty());
  const auto record_refs = [&] {
    const auto target = browser_store_target_lookup(*state_->store, "s", target_id);
    ASSERT_TRUE(target.has_value());
    for (const std::string& tab : {tab_id, other_tab}) {
      auto snapshot = testing::snapshot_record(next_browser_snapshot_number(), {1});
      snapshot.generation = target->tabs.find(tab)->generation;
      browser_store_record_snapshot(*state_->store, "s", target_id, tab, snapshot);
    }
  };
  const auto refs_of = [&](const std::string& tab) {
    const auto target = browser_store_target_lookup(*state_->store, "s", target_id);
    return target ? target->tabs.find(tab)->snapshots.size() : 0u;
  };
  record_refs();
  ASSERT_EQ(refs_of(tab_id), 1u);
  auto navigate = [&](std::string url) {
    return run_browser_navigate(*engine_, tool::CallContext{},
                                Json{{"session", "s"}, {"target_id", target_id}, {"tab_id", tab_id}, {"url", url}});
  };

  // An unreachable host: the browser's error text; the refs stay.
  auto failed = navigate("http://unreachable.invalid/");
  EXPECT_EQ(line_of(failed).rfind("error: navigation failed: net::ERR_", 0), 0u) << line_of(failed);
  EXPECT_EQ(refs_of(tab_id), 1u);

  // The scheme and host in capitals: the browser is sent the parsed URL.
  const std::string page = pages_->address("/frame.html?moved");
  std::string shouted = page;
  shouted.replace(0, 4, "HTTP");
  const std::string host = "pages.zor.test";
  shouted.replace(shouted.find(host), host.size(), "PAGES.ZOR.TEST");
  auto moved = navigate(shouted);
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(moved)) << line_of(moved);
  const auto& result = std::get<contract::ToolResult>(moved);
  EXPECT_EQ(result.structured_content->dump(),
            Json({{"status", "ok"}, {"target_id", target_id}, {"tab_id", tab_id}, {"url", shouted},
                  {"refs_invalidated", true}})
                .dump());
  EXPECT_EQ(state_text_of(result), "navigated " + tab_id + " to " + shouted);
  EXPECT_EQ(refs_of(tab_id), 0u);
  EXPECT_EQ(refs_of(other_tab), 1u);
  // The page the tab shows now, loaded far enough to carry its title again
  // (the window title the heuristic bind below matches; one round trip a
  // round, for at most 20 s).
  std::string live;
  std::string live_title;
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       (live != page || live_title != title_) && std::chrono::steady_clock::now() < until;) {
    auto listed = prove_native_window_target(*probe_);
    ASSERT_TRUE(listed.has_value());
    const PageTargetWindow* shown = find_page_target_window(*listed, page_target_);
    live = shown->url;
    live_title = shown->title;
  }
  EXPECT_EQ(live, page);
  EXPECT_EQ(live_title, title_);

  // A heuristic binding is refused and the page is not navigated.
  platform_->window->left = bounds_.left + 9;
  auto heuristic = bind();
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(heuristic)) << line_of(heuristic);
  const Json h = *std::get<contract::ToolResult>(heuristic).structured_content;
  ASSERT_EQ(h["binding_quality"], "heuristic");
  std::string heuristic_tab;
  for (const auto& tab : h["tabs"]) {
    if (tab["active"] == true) heuristic_tab = tab["tab_id"];
  }
  ASSERT_FALSE(heuristic_tab.empty()) << h.dump();
  auto refused = run_browser_navigate(
      *engine_, tool::CallContext{},
      Json{{"session", "s"}, {"target_id", h["target_id"]}, {"tab_id", heuristic_tab}, {"url", "about:blank"}});
  EXPECT_EQ(line_of(refused).rfind("refused browser_wrong_target_refused: this binding is heuristic", 0), 0u)
      << line_of(refused);
  auto listed = prove_native_window_target(*probe_);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(find_page_target_window(*listed, page_target_)->url, page);
}

TEST_F(BindChromium, AScreenshotAloneOfTheBoundTab) {
  auto bound = bind();
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(bound)) << line_of(bound);
  const Json s = *std::get<contract::ToolResult>(bound).structured_content;
  std::string tab_id;
  for (const auto& tab : s["tabs"]) {
    if (tab["title"] == title_) tab_id = tab["tab_id"];
  }
  ASSERT_FALSE(tab_id.empty());
  auto shoot = [&](Json extra) {
    Json arguments{{"session", "s"}, {"target_id", s["target_id"]}, {"tab_id", tab_id}, {"include_snapshot", false},
                   {"include_screenshot", true}};
    for (const auto& [key, value] : extra.items()) arguments[key] = value;
    return run_get_browser_state(*engine_, tool::CallContext{}, arguments);
  };
  auto whole = shoot(Json::object());
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(whole)) << line_of(whole);
  const auto& result = std::get<contract::ToolResult>(whole);
  ASSERT_EQ(result.content.size(), 2u);
  const auto& image = std::get<contract::ImageContent>(result.content[0]);
  EXPECT_EQ(image.mime_type, "image/png");
  EXPECT_EQ(std::get<contract::TextContent>(result.content[1]).text,
            "screenshot of " + tab_id + " (no snapshot taken; existing refs unchanged)");
  const Json& structured = *result.structured_content;
  EXPECT_EQ(structured["mode"], "screenshot");
  const Json& shot = structured["screenshot"];
  EXPECT_EQ(shot["source"], "cdp_tab");
  EXPECT_EQ(shot["scope"], "viewport");
  EXPECT_EQ(shot["pixel_to_css_scale_x"], 1.0);
  const double vw = shot["viewport_css_width"].get<double>();
  const double vh = shot["viewport_css_height"].get<double>();
  EXPECT_EQ(structured["screenshot_width"], static_cast<std::uint32_t>(vw));

  // A clip past the right edge is cut; one beyond it is outside.
  auto clipped = shoot(Json{{"screenshot_clip", {{"x", vw - 80}, {"y", 0}, {"width", 200}, {"height", 100}}},
                            {"screenshot_format", "jpeg"}, {"screenshot_quality", 50}});
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(clipped)) << line_of(clipped);
  const Json& c = *std::get<contract::ToolResult>(clipped).structured_content;
  EXPECT_EQ(c["screenshot"]["clip"]["width"], 80.0);
  EXPECT_EQ(c["screenshot"]["clip_clamped"], true);
  EXPECT_EQ(c["screenshot_mime_type"], "image/jpeg");
  EXPECT_EQ(c["screenshot_width"], 80u);
  EXPECT_EQ(c["screenshot_height"], 100u);
  auto outside = shoot(Json{{"screenshot_clip", {{"x", vw}, {"y", 0}, {"width", 10}, {"height", 10}}}});
  const std::string expected_outside = "screenshot_clip lies outside the " + std::to_string(static_cast<int>(vw)) +
                                       "x" + std::to_string(static_cast<int>(vh)) + " viewport";
  EXPECT_EQ(line_of(outside), "invalid: " + expected_outside);
  // Downscaled to half the long side: two CSS pixels a pixel.
  const auto half = static_cast<std::uint32_t>(std::max(vw, vh) / 2);
  auto small = shoot(Json{{"max_image_dimension", half}});
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(small)) << line_of(small);
  const Json& h = *std::get<contract::ToolResult>(small).structured_content;
  EXPECT_NEAR(h["screenshot"]["pixel_to_css_scale_x"].get<double>(), 2.0, 0.01);
}

TEST_F(BindChromium, DomRefsSnapshotsOfTheBoundTab) {
  auto bound = bind();
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(bound)) << line_of(bound);
  const Json s = *std::get<contract::ToolResult>(bound).structured_content;
  const std::string target_id = s["target_id"];
  std::string tab_id;
  std::string other_tab;
  for (const auto& tab : s["tabs"]) (tab["title"] == title_ ? tab_id : other_tab) = tab["tab_id"];
  ASSERT_FALSE(tab_id.empty());
  ASSERT_FALSE(other_tab.empty());
  auto snapshot = [&](const std::string& tab, Json extra = Json::object()) {
    Json arguments{{"session", "s"}, {"target_id", target_id}, {"tab_id", tab}};
    for (const auto& [key, value] : extra.items()) arguments[key] = value;
    return run_get_browser_state(*engine_, tool::CallContext{}, arguments);
  };
  auto structured = [&](const BrowserBodyOutcome& outcome) -> Json {
    if (!std::holds_alternative<contract::ToolResult>(outcome)) return Json{{"failed", line_of(outcome)}};
    return *std::get<contract::ToolResult>(outcome).structured_content;
  };
  // The tab shows `path` and its snapshot has `count` refs (the frames load
  // after the page; bounded: one snapshot a round).
  auto settled = [&](const std::string& path, std::size_t count, bool refused = false) {
    const std::string url = pages_->address(path);
    auto moved = run_browser_navigate(*engine_, tool::CallContext{},
                                      Json{{"session", "s"}, {"target_id", target_id}, {"tab_id", tab_id}, {"url", url}});
    EXPECT_TRUE(std::holds_alternative<contract::ToolResult>(moved)) << line_of(moved);
    Json last;
    for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
      last = structured(snapshot(tab_id));
      if (refused ? last.contains("failed") : last.value("url", "") == url && last["refs"].size() == count) break;
    }
    return last;
  };
  auto ref_lines = [](const Json& result) {
    std::vector<std::string> out;
    for (const auto& ref : result["refs"]) {
      out.push_back(ref["node"].get<std::string>() + " [" + (ref["label"].is_null() ? "-" : ref["label"].get<std::string>()) +
                    "] " + ref["frame"].get<std::string>());
    }
    return out;
  };

  const std::string port = std::to_string(pages_->port());
  const Json page = settled("/refs.html?port=" + port, 10);
  std::vector<std::string> keys;
  for (const auto& [key, value] : page.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "mode", "target_id", "tab_id", "snapshot_id", "url", "refs",
                                            "truncated", "oopif"}));
  EXPECT_EQ(ref_lines(page), (std::vector<std::string>{
                                 "input [placeholder=Search name=q type=text] main", "input [id=r type=range] main",
                                 "select [id=one] main", "select [id=list] main", "option [-] main", "option [-] main",
                                 "button [id=in-open] main", "button [id=in-closed] main", "button [-] iframe",
                                 "button [-] oopif"}))
      << page.dump();
  EXPECT_EQ(page["oopif"].dump(), R"({"status":"attached","frames":1})");
  EXPECT_EQ(page["truncated"], false);
  const std::string first_ref = page["refs"][0]["ref"];
  EXPECT_EQ(first_ref, page["snapshot_id"].get<std::string>() + ":0");
  const auto resolved = resolve_page_ref(*state_->store, "s", target_id, tab_id, first_ref);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(resolved->frame_kind, FrameKind::main);
  EXPECT_TRUE(resolved->frame_identity.has_value());

  // Two tabs, one after the other: consecutive numbers; the other tab's
  // blank page has no refs. The tab's earlier refs are stale once it is
  // snapshotted again.
  const Json blank = structured(snapshot(other_tab));
  const Json again = structured(snapshot(tab_id));
  const auto number = [](const Json& result) { return std::stoull(result["snapshot_id"].get<std::string>().substr(1)); };
  EXPECT_EQ(number(blank), number(page) + 1) << blank.dump();
  EXPECT_EQ(number(again), number(page) + 2);
  EXPECT_TRUE(blank["refs"].empty());
  EXPECT_EQ(resolve_page_ref(*state_->store, "s", target_id, tab_id, first_ref).error().kind,
            BrowserRefusalKind::ref_stale);

  // With a screenshot: the snapshot's result with the picture added.
  auto shot = snapshot(tab_id, Json{{"include_screenshot", true}, {"screenshot_format", "jpeg"}});
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(shot)) << line_of(shot);
  const auto& shown = std::get<contract::ToolResult>(shot);
  ASSERT_EQ(shown.content.size(), 2u);
  EXPECT_EQ(std::get<contract::ImageContent>(shown.content[0]).mime_type, "image/jpeg");
  EXPECT_EQ(state_text_of(contract::ToolResult{{shown.content[1]}}).rfind("snapshot p", 0), 0u);
  EXPECT_EQ(shown.structured_content->at("mode"), "snapshot");
  EXPECT_EQ(shown.structured_content->at("refs").size(), 10u);
  EXPECT_EQ(shown.structured_content->at("screenshot_mime_type"), "image/jpeg");
  // A clip outside the viewport: only the invalid-arguments result, though
  // the snapshot was recorded.
  auto outside = snapshot(tab_id, Json{{"include_screenshot", true},
                                       {"screenshot_clip", {{"x", 100000}, {"y", 0}, {"width", 10}, {"height", 10}}}});
  EXPECT_EQ(line_of(outside).rfind("invalid: screenshot_clip lies outside the ", 0), 0u) << line_of(outside);
  const std::uint64_t shown_number = number(*shown.structured_content);
  EXPECT_EQ(resolve_page_ref(*state_->store, "s", target_id, tab_id, page_ref_text(shown_number, 0)).error().kind,
            BrowserRefusalKind::ref_stale);
  EXPECT_TRUE(resolve_page_ref(*state_->store, "s", target_id, tab_id, page_ref_text(shown_number + 1, 0)));

  // The cap: 301 buttons give 300 refs and truncated; 300 do not.
  const Json over = settled("/refs_many.html?n=301", 300);
  EXPECT_EQ(over["truncated"], true) << over.dump().substr(0, 200);
  EXPECT_EQ(over["refs"][299]["ref"], over["snapshot_id"].get<std::string>() + ":299");
  EXPECT_EQ(settled("/refs_many.html?n=300", 300)["truncated"], false);
  // A page nested 300 deep is read whole.
  // A page nested 140 deep is read whole. At 300 levels Chromium itself
  // refuses the reply (its own nesting bound): the snapshot fails closed.
  const Json deep = settled("/refs_many.html?depth=140", 1);
  EXPECT_EQ(ref_lines(deep), (std::vector<std::string>{"button [id=deep] main"})) << deep.dump().substr(0, 300);
  const Json deeper = settled("/refs_many.html?depth=300", 0, true);
  EXPECT_EQ(deeper.value("failed", "").rfind("refused browser_route_unavailable: DOM.getDocument failed: ", 0), 0u)
      << deeper.dump();
}

// A semantic_v2 page of the same page: the out-of-process frame captured
// and merged, each frame's refs keyed by its own document, a scope inside
// the in-process frame selecting its subtree, and the continuation of a
// page that has none refused as stale.
TEST_F(BindChromium, SemanticSnapshotsAcrossFrames) {
  auto bound = bind();
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(bound)) << line_of(bound);
  const Json s = *std::get<contract::ToolResult>(bound).structured_content;
  const std::string target_id = s["target_id"];
  std::string tab_id;
  for (const auto& tab : s["tabs"]) {
    if (tab["title"] == title_) tab_id = tab["tab_id"];
  }
  ASSERT_FALSE(tab_id.empty());
  auto semantic = [&](Json extra = Json::object()) -> Json {
    Json arguments{{"session", "s"}, {"target_id", target_id}, {"tab_id", tab_id}, {"snapshot_format", "semantic_v2"}};
    for (const auto& [key, value] : extra.items()) arguments[key] = value;
    auto outcome = run_get_browser_state(*engine_, tool::CallContext{}, arguments);
    if (!std::holds_alternative<contract::ToolResult>(outcome)) return Json{{"failed", line_of(outcome)}};
    return *std::get<contract::ToolResult>(outcome).structured_content;
  };
  const std::string url = pages_->address("/refs.html?port=" + std::to_string(pages_->port()));
  auto moved = run_browser_navigate(*engine_, tool::CallContext{},
                                    Json{{"session", "s"}, {"target_id", target_id}, {"tab_id", tab_id}, {"url", url}});
  ASSERT_TRUE(std::holds_alternative<contract::ToolResult>(moved)) << line_of(moved);
  // Both frames' buttons named "Inside" (the frames load after the page;
  // bounded: one snapshot a round).
  auto insides = [](const Json& page) {
    std::vector<Json> out;
    for (const auto& ref : page.value("refs", Json::array())) {
      if (ref["name"] == "Inside") out.push_back(ref);
    }
    return out;
  };
  Json page;
  for (const auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    page = semantic();
    if (page.contains("page") && page["page"]["url"] == url && insides(page).size() == 2) break;
  }
  ASSERT_EQ(insides(page).size(), 2u) << page.dump();
  EXPECT_EQ(page["oopif"].dump(), R"({"status":"attached","frames":1})");
  EXPECT_EQ(page["snapshot"]["omitted"]["unprovable_frame"], 0);
  EXPECT_EQ(page["page"]["title"], "Refs");
  EXPECT_TRUE(page["snapshot"]["continuation"].is_null());
  std::map<std::string, std::string> frames;
  for (const Json& ref : insides(page)) frames[ref["frame"].get<std::string>()] = ref["ref"].get<std::string>();
  ASSERT_TRUE(frames.contains("iframe") && frames.contains("oopif")) << page.dump();
  const auto in_process = resolve_page_ref(*state_->store, "s", target_id, tab_id, frames["iframe"]);
  const auto out_of_process = resolve_page_ref(*state_->store, "s", target_id, tab_id, frames["oopif"]);
  ASSERT_TRUE(in_process && out_of_process);
  ASSERT_TRUE(in_process->frame_identity && in_process->frame_key);
  EXPECT_EQ(*in_process->frame_key, in_process->frame_identity->first);
  // The out-of-process frame's key is its target id, which the acting
  // tools attach to.
  EXPECT_EQ(out_of_process->frame_kind, FrameKind::oopif);
  EXPECT_EQ(ref_frame_locator(*out_of_process).oopif_target_id, out_of_process->frame_key);
  EXPECT_TRUE(out_of_process->frame_key.has_value());
  EXPECT_EQ(in_process->actions, (std::vector<NodeActionKind>{NodeActionKind::click, NodeActionKind::pointer}));

  // A scope inside the in-process frame: only that frame's nodes.
  const Json scoped = semantic(Json{{"scope_ref", frames["iframe"]}, {"query", "inside"}});
  ASSERT_FALSE(scoped.contains("failed")) << scoped.dump();
  EXPECT_EQ(scoped["snapshot"]["scope"], "subtree");
  ASSERT_EQ(scoped["refs"].size(), 1u) << scoped.dump();
  EXPECT_EQ(scoped["refs"][0]["frame"], "iframe");
  EXPECT_EQ(scoped["refs"][0]["name"], "Inside");
  // The earlier page's refs went with the new snapshot.
  EXPECT_EQ(resolve_page_ref(*state_->store, "s", target_id, tab_id, frames["oopif"]).error().kind,
            BrowserRefusalKind::ref_stale);
}

}  // namespace
}  // namespace zor::driver::core::browser
