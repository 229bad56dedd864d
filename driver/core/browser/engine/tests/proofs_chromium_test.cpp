// The proofs against Debian's headless Chromium and the test pages: one
// browser for this program, every row in turn in one test.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/tests/store_fixture.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
using infra::page::testing::Chromium;
using infra::page::testing::kPagesResolverRules;
using infra::page::testing::PageServer;

Json evaluate_params(const std::string& expression, bool await_promise = false) {
  Json params = Json::object();
  params["expression"] = expression;
  params["returnByValue"] = true;
  params["awaitPromise"] = await_promise;
  return params;
}

// The value of an expression on a session, or null.
Json evaluate(CdpConnection& connection, const std::string& session, const std::string& expression,
              bool await_promise = false) {
  auto reply =
      cdp_send_command(connection, "Runtime.evaluate", evaluate_params(expression, await_promise), session, 20s);
  if (!reply) {
    ADD_FAILURE() << reply.error().text;
    return nullptr;
  }
  const Json* value = find_member(find_member(*reply, "result"), "value");
  return value != nullptr ? *value : Json(nullptr);
}

// Returns once the session's document is `url` and has loaded with all its
// frames (a new target and a navigation begin on the old document); 10 s at
// most.
void await_loaded(CdpConnection& connection, const std::string& session, const std::string& url) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  std::string seen;
  while (seen != url + " complete" && std::chrono::steady_clock::now() < give_up) {
    auto read = cdp_send_command(connection, "Runtime.evaluate",
                                 evaluate_params("location.href + ' ' + document.readyState"), session, 20s);
    const Json* value = read ? find_member(find_member(*read, "result"), "value") : nullptr;
    seen = value != nullptr && value->is_string() ? value->get<std::string>() : "";
  }
  ASSERT_EQ(seen, url + " complete");
}

// Points the iframe `id` at `src` and resolves once it has loaded.
std::string navigate_frame(const std::string& id, const std::string& src) {
  return "new Promise(r => { const f = document.getElementById('" + id +
         "'); f.addEventListener('load', () => r(true), {once: true}); f.src = '" + src + "'; })";
}

std::string create_target(CdpConnection& connection, const std::string& url, bool background, bool new_window) {
  Json params = Json::object();
  params["url"] = url;
  if (background) params["background"] = true;
  if (new_window) params["newWindow"] = true;
  auto created = cdp_send_command(connection, "Target.createTarget", params, std::nullopt, 20s);
  if (!created) {
    ADD_FAILURE() << created.error().text;
    return {};
  }
  return (*created)["targetId"].get<std::string>();
}

TEST(ProofsChromium, FramesTargetsWindowsAndTheLiveDocument) {
  if (!Chromium::installed() || !PageServer::installed()) {
    GTEST_SKIP() << "Debian's Chromium or Python is not installed";
  }
  auto pages = PageServer::start();
  ASSERT_TRUE(pages.has_value());
  auto browser = Chromium::start(kPagesResolverRules);
  ASSERT_TRUE(browser.has_value());
  auto connected = cdp_connect_websocket(testing::test_loop(), browser->endpoint(), 10s);
  ASSERT_TRUE(connected.has_value()) << connected.error();
  CdpConnection& connection = **connected;
  const std::string port = std::to_string(pages->port());

  // The page with a same-site frame and a cross-site one, attached.
  const std::string page_url = pages->address("/cross_frames.html?port=" + port);
  const std::string page_target = create_target(connection, page_url, false, false);
  auto attached = cdp_attach_to_target(connection, page_target);
  ASSERT_TRUE(attached.has_value()) << attached.error().message;
  const std::string session = *attached;
  EXPECT_TRUE(cdp_sessions_contains(connection, page_target));
  await_loaded(connection, session, page_url);

  // Page targets only, each with its window.
  auto listed = prove_native_window_target(connection);
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  auto raw = cdp_send_command(connection, "Target.getTargets", Json::object(), std::nullopt, 20s);
  ASSERT_TRUE(raw.has_value());
  std::size_t raw_pages = 0;
  for (const Json& info : (*raw)["targetInfos"]) {
    if (info["type"] == "page" && !info.value("url", "").starts_with("devtools://")) ++raw_pages;
  }
  EXPECT_EQ(listed->size(), raw_pages);
  const PageTargetWindow* ours = find_page_target_window(*listed, page_target);
  ASSERT_NE(ours, nullptr);
  EXPECT_EQ(ours->url, page_url);
  ASSERT_TRUE(ours->window_id.has_value());
  ASSERT_TRUE(ours->bounds.has_value());
  EXPECT_TRUE(window_bounds_match(*ours, *ours->bounds));
  for (const PageTargetWindow& entry : *listed) {
    EXPECT_FALSE(entry.url.starts_with("devtools://")) << entry.url;
  }

  // A second window: a new window id, the same size, two entries.
  const std::string windowed = create_target(connection, pages->address("/frame.html"), false, true);
  auto two_windows = prove_native_window_target(connection);
  ASSERT_TRUE(two_windows.has_value()) << two_windows.error().message;
  const PageTargetWindow* second = find_page_target_window(*two_windows, windowed);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->window_id.has_value());
  EXPECT_NE(*second->window_id, *ours->window_id);
  // Headless Chromium cascades a new window's position (by 10 px here)
  // and keeps its size.
  ASSERT_TRUE(second->bounds.has_value());
  EXPECT_EQ(second->bounds->width, ours->bounds->width);
  EXPECT_EQ(second->bounds->height, ours->bounds->height);
  std::size_t windows_of_both = 0;
  for (const auto& grouped : group_page_windows_by_window("Cross frames", *two_windows)) {
    if (grouped.window_id == ours->window_id || grouped.window_id == second->window_id) ++windows_of_both;
  }
  EXPECT_EQ(windows_of_both, 2u);

  // Visibility: the foreground page, and a tab opened behind it.
  EXPECT_TRUE(check_page_visible(connection, session));
  const std::string behind = create_target(connection, pages->address("/frame.html"), true, false);
  auto behind_session = cdp_attach_to_target(connection, behind);
  ASSERT_TRUE(behind_session.has_value());
  EXPECT_FALSE(check_page_visible(connection, *behind_session));

  // The live top-level document.
  EXPECT_EQ(prove_top_level_document(connection, session, page_target), page_url);

  // The frames: main, the same-site one in the page's own tree.
  auto tree = cdp_get_frame_tree(connection, session);
  ASSERT_TRUE(tree.has_value()) << tree.error().text;
  const std::string main_frame = tree->main_frame_id;
  EXPECT_EQ(main_frame, page_target);
  const std::string same_frame =
      evaluate(connection, session, "document.getElementById('same').contentWindow.location.href").get<std::string>();
  EXPECT_EQ(same_frame, pages->address("/frame.html"));
  std::optional<FrameIdentity> same_identity;
  for (const auto& [id, loader] : tree->loader_ids) {
    if (id != main_frame) {
      ASSERT_FALSE(same_identity.has_value()) << "the cross-site frame was kept in the page's process";
      same_identity = FrameIdentity{id, loader};
    }
  }
  ASSERT_TRUE(same_identity.has_value());
  const FrameIdentity main_identity{main_frame, tree->loader_ids.at(main_frame)};

  // The cross-site frame: its attach is queued before the auto-attach reply.
  auto frames = cdp_enable_auto_attach(connection, session);
  ASSERT_TRUE(frames.has_value()) << frames.error().text;
  ASSERT_EQ(frames->size(), 1u)
      << "the out-of-process frame's Target.attachedToTarget no longer arrives before the Target.setAutoAttach reply";
  const AttachedFrameTarget oopif = frames->front();
  auto child_tree = cdp_get_frame_tree(connection, oopif.session_id);
  ASSERT_TRUE(child_tree.has_value()) << child_tree.error().text;
  const FrameIdentity oopif_identity{child_tree->main_frame_id, child_tree->loader_ids.at(child_tree->main_frame_id)};

  BrowserStore store;
  const std::string target_id = browser_store_insert_target(store, "s", testing::target_record(40, 0, {"tab-a"}));
  std::uint64_t snapshot_number = 0;
  auto snapshot = [&] {
    snapshot_number = next_browser_snapshot_number();
    browser_store_record_snapshot(store, "s", target_id, "tab-a", testing::snapshot_record(snapshot_number, {1}));
  };
  snapshot();
  BoundTab tab;
  tab.connection = *connected;
  tab.page_session_id = session;
  tab.page_target_id = page_target;
  // Each revalidation on a page session of its own, as the binding's
  // revalidation attaches one for each call: the browser reports a page's
  // out-of-process frames to a session once, when it turns auto-attach on.
  auto revalidate = [&](const RefFrameLocator& locator) {
    auto fresh = cdp_attach_to_target(connection, page_target);
    EXPECT_TRUE(fresh.has_value());
    tab.page_session_id = fresh.value_or(session);
    return revalidate_ref_frame(store, "s", target_id, "tab-a", tab, locator);
  };
  const RefFrameLocator main_ref{std::nullopt, main_identity};
  const RefFrameLocator same_ref{std::nullopt, same_identity};
  const RefFrameLocator oopif_ref{oopif.target_id, oopif_identity};

  EXPECT_EQ(revalidate({}), tab.page_session_id);
  EXPECT_EQ(revalidate(main_ref), tab.page_session_id);
  EXPECT_EQ(revalidate(same_ref), tab.page_session_id);
  auto through_child = revalidate(oopif_ref);
  ASSERT_TRUE(through_child.has_value()) << through_child.error().message;
  EXPECT_NE(*through_child, tab.page_session_id);
  EXPECT_EQ(evaluate(connection, *through_child, "document.querySelector('[data-id=inner]').textContent"), "Inside");
  // Proven again on the same connection.
  auto again = revalidate(oopif_ref);
  ASSERT_TRUE(again.has_value()) << again.error().message;

  // The cross-site frame navigates within its site.
  ASSERT_EQ(evaluate(connection, session, navigate_frame("cross", "http://elsewhere.test:" + port + "/frame.html?next"),
                     true),
            true);
  auto navigated = revalidate(oopif_ref);
  ASSERT_FALSE(navigated.has_value());
  EXPECT_EQ(navigated.error().message,
            "the ref's cross-process frame navigated since the snapshot \u2014 re-run get_browser_state to "
            "re-snapshot");
  EXPECT_FALSE(resolve_page_ref(store, "s", target_id, "tab-a", page_ref_text(snapshot_number, 1)).has_value());

  // The same-site frame navigates: its ref is stale, the main frame's not.
  ASSERT_EQ(evaluate(connection, session, navigate_frame("same", "frame.html?next"), true), true);
  auto same_stale = revalidate(same_ref);
  ASSERT_FALSE(same_stale.has_value());
  EXPECT_EQ(same_stale.error().kind, BrowserRefusalKind::ref_stale);
  EXPECT_EQ(revalidate(main_ref), tab.page_session_id);

  // The page navigates: the main frame's ref is stale and the tab's refs go.
  snapshot();
  Json navigate = Json::object();
  navigate["url"] = pages->address("/frame.html");
  ASSERT_TRUE(cdp_send_command(connection, "Page.navigate", navigate, session, 20s).has_value());
  await_loaded(connection, session, pages->address("/frame.html"));
  auto main_stale = revalidate(main_ref);
  ASSERT_FALSE(main_stale.has_value());
  EXPECT_EQ(main_stale.error().message,
            "the ref's frame navigated or was removed since the snapshot \u2014 re-run get_browser_state to "
            "re-snapshot");
  EXPECT_EQ(resolve_page_ref(store, "s", target_id, "tab-a", page_ref_text(snapshot_number, 1)).error().kind,
            BrowserRefusalKind::ref_stale);
}

}  // namespace
}  // namespace zor::driver::core::browser
