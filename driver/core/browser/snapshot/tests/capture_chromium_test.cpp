// The page capture against Debian's headless Chromium and the test pages:
// a document too deep for one message, and a fixed header over a link.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/browser/cdp/reader.h"
#include "driver/core/browser/cdp/tests/fixture.h"
#include "driver/core/browser/engine/frames.h"
#include "driver/core/browser/engine/targets.h"
#include "driver/core/browser/snapshot/document_fetch.h"
#include "driver/core/browser/snapshot/layout.h"
#include "tests/support/chromium.h"
#include "tests/support/page_server.h"

namespace zor::driver::core::browser::capture_chromium_tests {
namespace {

using namespace std::chrono_literals;
using infra::page::testing::Chromium;
using infra::page::testing::kPagesResolverRules;
using infra::page::testing::PageServer;

Json evaluate(CdpConnection& connection, const std::string& session, const std::string& expression) {
  Json params = Json::object();
  params["expression"] = expression;
  params["returnByValue"] = true;
  auto reply = cdp_send_command(connection, "Runtime.evaluate", params, session, 20s);
  if (!reply) {
    ADD_FAILURE() << reply.error().text;
    return nullptr;
  }
  const Json* value = find_member(find_member(*reply, "result"), "value");
  return value != nullptr ? *value : Json(nullptr);
}

// A new tab at `url`, attached, once it has loaded (10 s at most).
std::string open_page(CdpConnection& connection, const std::string& url) {
  auto created = cdp_send_command(connection, "Target.createTarget", Json{{"url", url}}, std::nullopt, 20s);
  if (!created) {
    ADD_FAILURE() << created.error().text;
    return {};
  }
  auto session = cdp_attach_to_target(connection, (*created)["targetId"].get<std::string>());
  if (!session) {
    ADD_FAILURE() << session.error().message;
    return {};
  }
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (evaluate(connection, *session, "location.href + ' ' + document.readyState") != url + " complete" &&
         std::chrono::steady_clock::now() < give_up) {
  }
  EXPECT_EQ(evaluate(connection, *session, "location.href + ' ' + document.readyState"), url + " complete");
  return *session;
}

// The deepest chain of "children" below `node`, walked without recursion.
std::size_t dom_depth(const Json& node) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> stack{{&node, 1}};
  while (!stack.empty()) {
    auto [at, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (const Json* children = find_member(*at, "children"); children != nullptr && children->is_array()) {
      for (const Json& child : *children) stack.emplace_back(&child, depth + 1);
    }
  }
  return deepest;
}

const PageNode* node_named(const PageCapture& capture, const std::string& role, const std::string& name) {
  for (const PageNode& node : capture.nodes) {
    if (node.role == role && node.name == name) return &node;
  }
  return nullptr;
}

TEST(CaptureChromium, ADeepDocumentAndAFixedHeader) {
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

  // 300 levels nest deeper than one message may (Chromium refuses to
  // serialise them, or the reader refuses to take them): bounded depths
  // until one fits, then hydration down to the bottom.
  const std::string deep = open_page(connection, pages->address("/deep.html"));
  ASSERT_FALSE(deep.empty());
  auto whole = cdp_send_command(connection, "DOM.getDocument", Json{{"depth", -1}, {"pierce", true}}, deep, 20s);
  ASSERT_FALSE(whole.has_value()) << "the whole document fit in one message";
  EXPECT_TRUE(is_cdp_reply_limit_error(whole.error().text)) << whole.error().text;
  auto fetched = fetch_dom_document_bounded(connection, deep);
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_FALSE(fetched->complete);
  // document, html, body, 300 divs, the button and its text.
  EXPECT_GT(dom_depth(fetched->reply["root"]), 256u);
  EXPECT_GT(json_depth(fetched->reply), kMaxCdpNesting);
  EXPECT_NE(compact(fetched->reply).find(R"("nodeValue":"Bottom")"), std::string::npos)
      << "hydration did not reach the bottom";

  // The fixed header: the link under it is occluded, the one beside it
  // and the one inside it are not.
  const std::string page = open_page(connection, pages->address("/fixed_header.html"));
  ASSERT_FALSE(page.empty());
  auto document = fetch_dom_document_bounded(connection, page);
  ASSERT_TRUE(document.has_value()) << document.error().message;
  EXPECT_TRUE(document->complete);
  auto tree = cdp_get_frame_tree(connection, page);
  ASSERT_TRUE(tree.has_value()) << tree.error().text;
  auto capture_links = [&] {
    auto capture = capture_dom_layout_snapshot(connection, page, document->reply, *tree, std::nullopt);
    EXPECT_TRUE(capture.has_value()) << capture.error();
    return capture.value_or(PageCapture{});
  };
  struct Links {
    NodeVisibility under, free, home;
  };
  auto links = [&](const PageCapture& capture) {
    Links out{NodeVisibility::unknown, NodeVisibility::unknown, NodeVisibility::unknown};
    if (const PageNode* node = node_named(capture, "link", "Under the header")) out.under = node->visibility;
    if (const PageNode* node = node_named(capture, "link", "Free link")) out.free = node->visibility;
    if (const PageNode* node = node_named(capture, "link", "Home")) out.home = node->visibility;
    return out;
  };
  const PageCapture covered = capture_links();
  EXPECT_TRUE(covered.complete);
  const Links first = links(covered);
  EXPECT_EQ(first.under, NodeVisibility::page_occluded);
  EXPECT_EQ(first.free, NodeVisibility::in_viewport);
  EXPECT_EQ(first.home, NodeVisibility::in_viewport);
  const PageNode* web_area = node_named(covered, "rootwebarea", "Fixed header");
  ASSERT_NE(web_area, nullptr);
  EXPECT_EQ(web_area->frame->first, tree->main_frame_id);
  // The clickable element the tree leaves out (aria-hidden) is a node of
  // the main frame, although the document names no frame.
  EXPECT_FALSE(document->reply["root"].contains("frameId"));
  const PageNode* clicker = node_named(covered, "generic", "Clicker");
  ASSERT_NE(clicker, nullptr);
  EXPECT_EQ(clicker->node_id, "dom-" + std::to_string(clicker->backend_node_id.value_or(0)));
  EXPECT_EQ(clicker->interactivity, std::vector<InteractivityReason>{InteractivityReason::onclick});
  EXPECT_EQ(clicker->visibility, NodeVisibility::in_viewport);
  EXPECT_EQ(clicker->origin_kind, NodeOriginKind::main_frame);

  // The grid and the exhaustive pass agree on every element of the page.
  {
    auto snapshot = cdp_send_command(connection, "DOMSnapshot.captureSnapshot", layout_snapshot_params(), page, 20s);
    ASSERT_TRUE(snapshot.has_value()) << snapshot.error().text;
    const LayoutMap layout = parse_layout_snapshot(*snapshot);
    DomRecords records;
    std::int64_t order = 0;
    walk_dom_nodes(document->reply["root"], DomWalkStart{}, order, records);
    std::vector<PageNode> nodes;
    for (const auto& [id, entry] : layout) {
      PageNode node;
      node.node_id = std::to_string(id);
      node.backend_node_id = id;
      node.visibility = NodeVisibility::in_viewport;
      nodes.push_back(node);
    }
    std::vector<PageNode> exhaustive = nodes;
    mark_occluded_nodes_exhaustive(exhaustive, records, layout);
    mark_occluded_nodes(nodes, records, layout);
    EXPECT_EQ(nodes, exhaustive);
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(),
                            [](const PageNode& node) { return node.visibility == NodeVisibility::page_occluded; }));
  }

  struct Change {
    const char* name;
    const char* script;
  };
  const Change changes[] = {
      {"pointer-events none", "bar.style.pointerEvents = 'none'"},
      {"opacity 0", "bar.style.pointerEvents = ''; bar.style.opacity = '0'"},
      {"shifted by one pixel", "bar.style.opacity = ''; bar.style.left = '201px'"},
  };
  for (const Change& change : changes) {
    evaluate(connection, page, std::string("{ const bar = document.getElementById('bar'); ") + change.script + "; }");
    EXPECT_EQ(links(capture_links()).under, NodeVisibility::in_viewport) << change.name;
  }
}

}  // namespace
}  // namespace zor::driver::core::browser::capture_chromium_tests
