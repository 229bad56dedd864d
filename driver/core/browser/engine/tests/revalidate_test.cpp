// The binding revalidation against Debian's headless Chromium behind a fake
// platform that tells the truth about it (its pid, identity, window and
// endpoint), and against a scripted browser for the embedded single page.
// Every refusal row is a changed copy of one good binding; the store is
// compared before and after each.

#include "driver/core/browser/engine/revalidate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "driver/core/authz/session_authorization.h"
#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/engine/tests/scripted_browser.h"
#include "driver/core/browser/tests/store_fixture.h"
#include "driver/core/manifest/capability_manifest.h"
#include "driver/core/tool/tool.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using infra::page::testing::Chromium;
using infra::page::testing::kPagesResolverRules;
using infra::page::testing::PageServer;
using testing::FakeBrowserPlatform;

constexpr std::uint64_t kNativeWindow = 0x5001;

// What a failed revalidation must leave as it was.
std::string store_state(const BrowserStore& store, const std::string& session, const std::string& target_id,
                        std::uint64_t snapshot) {
  const auto target = browser_store_target_lookup(store, session, target_id);
  if (!target) return "no target";
  std::string out =
      target->endpoint_url + " " + std::to_string(target->generation) + " " + std::to_string(target->tabs.size());
  for (const auto& tab : target->tabs.ordered()) {
    out += " " + tab.tab_id + ":" + tab.page_target_id + ":" + std::to_string(tab.generation);
    out += resolve_page_ref(store, session, target_id, tab.tab_id, page_ref_text(snapshot, 1)) ? ":ref" : ":noref";
  }
  return out;
}

class Revalidation {
 public:
  Revalidation(std::shared_ptr<FakeBrowserPlatform> platform, CdpConnector connect)
      : platform(std::move(platform)),
        state(make_browser_tool_state(this->platform, system_clock())),
        engine(state, std::move(connect)) {}

  // Inserts `record` under `session` with a snapshot of one ref on each tab;
  // returns its target id.
  std::string bind(const std::string& session, BrowserTargetRecord record) {
    const std::string id = browser_store_insert_target(*state->store, session, std::move(record));
    const BrowserTargetRecord stored = *browser_store_target_lookup(*state->store, session, id);
    for (const auto& tab : stored.tabs.ordered()) {
      auto snapshot = testing::snapshot_record(snapshot_number, {1});
      snapshot.generation = tab.generation;
      browser_store_record_snapshot(*state->store, session, id, tab.tab_id, snapshot);
    }
    return id;
  }
  // Revalidates, checking the store did not change on a failure.
  std::expected<RevalidatedBinding, BrowserRefusal> run(const std::string& session, const std::string& target_id,
                                                        std::optional<std::string> tab_id = "tab-a",
                                                        const tool::CallContext& call = {}) {
    const std::string before = store_state(*state->store, session, target_id, snapshot_number);
    auto result = revalidate_browser_binding(engine, session, target_id, tab_id, call);
    if (!result) {
      EXPECT_EQ(store_state(*state->store, session, target_id, snapshot_number), before) << result.error().message;
    }
    return result;
  }

  std::shared_ptr<FakeBrowserPlatform> platform;
  std::shared_ptr<BrowserToolState> state;
  BrowserEngine engine;
  std::uint64_t snapshot_number = next_browser_snapshot_number();
};

TEST(RevalidateChromium, EachCheckRefusesInOrderAndTheGoodBindingAttaches) {
  if (!Chromium::installed() || !PageServer::installed()) {
    GTEST_SKIP() << "Debian's Chromium or Python is not installed";
  }
  auto pages = PageServer::start();
  ASSERT_TRUE(pages.has_value());
  auto browser = Chromium::start(kPagesResolverRules);
  ASSERT_TRUE(browser.has_value());
  auto probe_connected = cdp_connect_websocket(testing::test_loop(), browser->endpoint(), 10s);
  ASSERT_TRUE(probe_connected.has_value()) << probe_connected.error();
  CdpConnection& probe = **probe_connected;
  const std::string page_url = pages->address("/frame.html");
  Json create = Json{{"url", page_url}};
  auto created = cdp_send_command(probe, "Target.createTarget", create, std::nullopt, 20s);
  ASSERT_TRUE(created.has_value()) << created.error().text;
  const std::string page_target = (*created)["targetId"].get<std::string>();
  {
    // Until the page has committed and loaded (the new target begins on
    // about:blank).
    Json attach = Json{{"targetId", page_target}, {"flatten", true}};
    auto probe_session = cdp_send_command(probe, "Target.attachToTarget", attach, std::nullopt, 20s);
    ASSERT_TRUE(probe_session.has_value()) << probe_session.error().text;
    Json state = Json{{"expression", "location.href + ' ' + document.readyState"}, {"returnByValue", true}};
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    std::string seen;
    while (seen != page_url + " complete" && std::chrono::steady_clock::now() < give_up) {
      auto read = cdp_send_command(probe, "Runtime.evaluate", state,
                                   (*probe_session)["sessionId"].get<std::string>(), 20s);
      seen = read && (*read)["result"]["value"].is_string() ? (*read)["result"]["value"].get<std::string>() : "";
    }
    ASSERT_EQ(seen, page_url + " complete");
  }
  auto listed = prove_native_window_target(probe);
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  const PageTargetWindow* page = find_page_target_window(*listed, page_target);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->window_id.has_value() && page->bounds.has_value());

  // The platform's truth about this browser.
  const auto pid = static_cast<std::int64_t>(browser->pid());
  auto platform = std::make_shared<FakeBrowserPlatform>();
  const ProcessIdentity identity{pid, 4242, "/usr/lib/chromium/chromium"};
  platform->identities[pid] = identity;
  platform->window =
      NativeWindowProof{kNativeWindow,       "Inner frame",        pid, pid, page->bounds->left, page->bounds->top,
                        page->bounds->width, page->bounds->height, true};
  platform->discovered = EndpointOwnershipProof{
      EndpointOwnershipMethod::spawned_by_driver, pid, pid, std::nullopt, browser->endpoint(), 0};
  Revalidation fixture(platform, loop_connector(testing::test_loop(), system_clock()));
  OwnedBrowserLaunch launch;
  launch.identity = identity;
  launch.owners = {"s"};
  launch.browser_pid = pid;
  fixture.state->launches.add(std::move(launch));

  BrowserTargetRecord good = testing::target_record(static_cast<std::uint64_t>(pid), 0, {"tab-a"});
  good.process = consent::ProcessIdentity{4242, "/usr/lib/chromium/chromium", static_cast<std::uint64_t>(pid)};
  good.cdp_window_id = static_cast<std::uint64_t>(*page->window_id);
  good.endpoint_url = browser->endpoint();
  good.window_id = kNativeWindow;
  good.native_title = "Inner frame";
  {
    BrowserTabs tabs;
    BrowserTabRecord tab = testing::tab_record("tab-a", page_target);
    tabs.insert(tab);
    good.tabs = tabs;
  }

  // The good binding: an attached page session that evaluates, and a
  // second revalidation on the same connection.
  const std::string good_id = fixture.bind("s", good);
  auto first = fixture.run("s", good_id);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  Json evaluate =
      Json{{"expression", "document.querySelector('[data-id=inner]').textContent"}, {"returnByValue", true}};
  auto text = cdp_send_command(*first->connection, "Runtime.evaluate", evaluate, first->page_session_id, 20s);
  ASSERT_TRUE(text.has_value()) << text.error().text;
  EXPECT_EQ((*text)["result"]["value"], "Inside");
  EXPECT_EQ(first->window.window_id, kNativeWindow);
  auto second = fixture.run("s", good_id);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->connection, first->connection);
  EXPECT_EQ(second->bound_tab().page_session_id, second->page_session_id);

  struct Row {
    const char* name;
    std::function<void(BrowserTargetRecord&)> change;
    std::string session = "s";
    std::optional<std::string> tab = "tab-a";
    BrowserRefusalKind kind;
    std::string message;
  };
  const std::string pid_text = std::to_string(pid);
  std::vector<Row> rows = {
      {"heuristic, before the tab", [](auto& t) { t.binding_quality = BindingQuality::heuristic; }, "s", std::nullopt,
       BrowserRefusalKind::wrong_target_refused,
       "this binding is heuristic (title-only) \u2014 mutations require an exact bounds- or cardinality-correlated "
       "binding"},
      {"no tab id", [](auto&) {}, "s", std::nullopt, BrowserRefusalKind::tab_required,
       "this operation requires an explicit tab_id from get_browser_state"},
      {"older tab generation",
       [](auto& t) {
         t.generation = 2;
         BrowserTabs tabs;
         for (auto tab : t.tabs.ordered()) {
           tab.generation = 1;
           tabs.insert(tab);
         }
         t.tabs = tabs;
       },
       "s", "tab-a", BrowserRefusalKind::binding_stale,
       "the tab capability belongs to an older browser connection generation"},
      {"existing profile at generation 0",
       [](auto& t) { t.endpoint_access_class = EndpointAccessClass::existing_profile_approved; }, "s", "tab-a",
       BrowserRefusalKind::binding_stale, "the approved existing-profile binding has no live connection generation"},
      {"external consumer browser",
       [](auto& t) { t.endpoint_access_class = EndpointAccessClass::external_consumer_browser; }, "s", "tab-a",
       BrowserRefusalKind::consent_required,
       "a standalone consumer browser cannot use the generation-zero endpoint route"},
      {"embedded host no longer classified",
       [](auto& t) { t.endpoint_access_class = EndpointAccessClass::embedded_application; }, "s", "tab-a",
       BrowserRefusalKind::binding_stale, "the process is no longer proven to be the approved embedded browser host"},
      {"driver-owned browser not launched for this session", [](auto&) {}, "orphan", "tab-a",
       BrowserRefusalKind::consent_required, "the driver-owned browser lifecycle ended; prepare and bind it again"},
      {"identity changed since binding", [](auto& t) { t.process.start_time = 4243; }, "s", "tab-a",
       BrowserRefusalKind::binding_stale,
       "process fingerprint for pid " + pid_text +
           " changed since binding \u2014 the browser restarted or the pid was reused"},
      {"endpoint URL changed", [](auto& t) { t.endpoint_url += "x"; }, "s", "tab-a", BrowserRefusalKind::binding_stale,
       "the owned DevTools endpoint changed since binding \u2014 re-run get_browser_state"},
      {"endpoint transport changed", [](auto& t) { t.endpoint_transport = EndpointTransport::dev_tools_active_port; },
       "s", "tab-a", BrowserRefusalKind::binding_stale,
       "the DevTools endpoint transport changed since binding; prepare and bind again"},
      {"moved to another CDP window", [](auto& t) { *t.cdp_window_id += 1000; }, "s", "tab-a",
       BrowserRefusalKind::wrong_target_refused, "the tab moved to a different browser window since binding"},
  };
  for (const Row& row : rows) {
    BrowserTargetRecord changed = good;
    row.change(changed);
    const std::string id = fixture.bind(row.session, changed);
    auto refused = fixture.run(row.session, id, row.tab);
    ASSERT_FALSE(refused.has_value()) << row.name;
    EXPECT_EQ(refused.error(), new_browser_error(row.kind, row.message)) << row.name;
  }
  // A tab id of another target.
  auto foreign = fixture.run("s", good_id, std::string("tab-zzz"));
  ASSERT_FALSE(foreign.has_value());
  EXPECT_EQ(foreign.error(),
            new_browser_error(BrowserRefusalKind::tab_not_found, "tab tab-zzz is not known for target " + good_id));
  // The driver-owned route also answers for the session's alias.
  BrowserTargetRecord aliased = good;
  aliased.session_alias = "s";
  EXPECT_TRUE(fixture.run("other", fixture.bind("other", aliased)).has_value());

  // Native bounds 8 px off everywhere pass the fast check; 9 px off in one
  // ask the platform's window check and correlate.
  const int checks_before = platform->window_checks;
  platform->window->left += 8;
  platform->window->top -= 8;
  platform->window->width += 8;
  platform->window->height -= 8;
  EXPECT_TRUE(fixture.run("s", good_id).has_value());
  EXPECT_EQ(platform->window_checks, checks_before);
  platform->window->height -= 1;
  auto uncorrelated = fixture.run("s", good_id);
  ASSERT_FALSE(uncorrelated.has_value());
  EXPECT_EQ(uncorrelated.error(),
            new_browser_error(BrowserRefusalKind::wrong_target_refused,
                              "CDP window no longer has an exact geometry or singleton-cardinality correlation with "
                              "the native window \u2014 refusing to mutate it"));
  EXPECT_EQ(platform->window_checks, checks_before + 1);
  platform->sole_window = true;  // one window: the singleton correlation holds
  EXPECT_TRUE(fixture.run("s", good_id).has_value());
  platform->window =
      NativeWindowProof{kNativeWindow,       "Inner frame",        pid, pid, page->bounds->left, page->bounds->top,
                        page->bounds->width, page->bounds->height, true};

  // The live origin against the call's manifest.
  tool::CallContext call;
  auto authority = std::make_shared<authz::SessionAuthorizationContext>();
  auto manifest = std::make_shared<authz::CapabilityManifest>();
  manifest->browser_origins = {"http://elsewhere.test"};
  authority->manifest = manifest;
  call.authority = authority;
  auto outside = fixture.run("s", good_id, "tab-a", call);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error(), new_browser_error(BrowserRefusalKind::origin_outside_scope,
                                               "the live browser origin is outside the capability manifest"));
  manifest->browser_origins = {"http://pages.zor.test:" + std::to_string(pages->port())};
  EXPECT_TRUE(fixture.run("s", good_id, "tab-a", call).has_value());

  // A closed page target.
  Json close = Json{{"targetId", page_target}};
  ASSERT_TRUE(cdp_send_command(probe, "Target.closeTarget", close, std::nullopt, 20s).has_value());
  // Closing ends the target a little later: until it is no longer listed.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  for (bool listed_still = true; listed_still && std::chrono::steady_clock::now() < give_up;) {
    auto now_listed = cdp_send_command(probe, "Target.getTargets", Json::object(), std::nullopt, 20s);
    ASSERT_TRUE(now_listed.has_value());
    listed_still = false;
    for (const Json& info : (*now_listed)["targetInfos"]) listed_still |= info.value("targetId", "") == page_target;
  }
  auto closed = fixture.run("s", good_id);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(),
            new_browser_error(BrowserRefusalKind::tab_not_found, "tab tab-a no longer has a live CDP page target"));

  // The browser is killed: its launch is no longer alive.
  platform->identities.erase(pid);
  browser->kill_now();
  auto ended = fixture.run("s", good_id);
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), new_browser_error(BrowserRefusalKind::consent_required,
                                             "the driver-owned browser lifecycle ended; prepare and bind it again"));
}

// An embedded single page: DevTools without windows, one page, the
// platform's sole window; a second page makes it unprovable.
TEST(RevalidateScripted, AnEmbeddedSinglePageRefusesOnceASecondPageOpens) {
  auto platform = std::make_shared<FakeBrowserPlatform>();
  constexpr std::int64_t kHost = 6100;
  const ProcessIdentity identity{kHost, 9, "/opt/app/app"};
  platform->identities[kHost] = identity;
  platform->process_class = BrowserProcessClass{false, true};
  platform->window = NativeWindowProof{kNativeWindow, "App", kHost, kHost, 0, 0, 640, 480, true};
  platform->sole_window = true;
  testing::ScriptedBrowser scripted;
  const std::string url = "ws://127.0.0.1:9777/devtools/browser/embedded";
  platform->discovered =
      EndpointOwnershipProof{EndpointOwnershipMethod::platform_attested, kHost, kHost, std::nullopt, url, 9777};
  Revalidation fixture(platform,
                       [](std::string_view, std::chrono::nanoseconds,
                          std::stop_token) -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
                         return std::unexpected("no second socket");
                       });
  {
    auto held = fixture.state->endpoints.lock(system_clock());
    SharedEndpointEntry entry;
    entry.connection = scripted.handle();
    held->entries()[url] = entry;
  }
  Json one_page = Json{{"targetInfos", Json::array({Json{{"targetId", "P1"}, {"type", "page"}, {"url", "app://x/"}}})}};
  scripted.on("Target.getTargets", testing::result_of(one_page));
  scripted.on("Browser.getWindowForTarget", testing::error_of(-32601, "'Browser.getWindowForTarget' wasn't found"));
  scripted.on("Target.attachToTarget", testing::result_of(Json{{"sessionId", "S1"}}));

  BrowserTargetRecord record = testing::target_record(kHost, 0, {});
  record.process = consent::ProcessIdentity{9, "/opt/app/app", kHost};
  record.endpoint_url = url;
  record.window_id = kNativeWindow;
  record.endpoint_transport = EndpointTransport::embedded_descendant;
  record.endpoint_access_class = EndpointAccessClass::embedded_application;
  record.tabs.insert(testing::tab_record("tab-a", "P1"));
  const std::string id = fixture.bind("s", record);
  auto single = fixture.run("s", id);
  ASSERT_TRUE(single.has_value()) << single.error().message;
  EXPECT_EQ(single->page_session_id, "S1");

  Json two_pages = one_page;
  two_pages["targetInfos"].push_back(Json{{"targetId", "P2"}, {"type", "page"}, {"url", "app://y/"}});
  scripted.on("Target.getTargets", testing::result_of(two_pages));
  auto refused = fixture.run("s", id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), new_browser_error(BrowserRefusalKind::wrong_target_refused,
                                               "the embedded browser is no longer provably single-page and "
                                               "single-window"));
  // The platform's window check answers no: refused as well.
  scripted.on("Target.getTargets", testing::result_of(one_page));
  platform->sole_window = false;
  EXPECT_FALSE(fixture.run("s", id).has_value());
}

}  // namespace
}  // namespace zor::driver::core::browser
