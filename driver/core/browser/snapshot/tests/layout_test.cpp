// The layout snapshot's reading of its two replies, and the capture against
// a scripted browser: both layout commands in flight at once, the first
// failure ending the wait, and one accessibility request per frame.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/core/browser/engine/tests/scripted_browser.h"
#include "driver/core/browser/snapshot/layout.h"

namespace zor::driver::core::browser::layout_tests {
namespace {

using namespace std::chrono_literals;
using testing::error_of;
using testing::result_of;
using testing::ScriptedBrowser;
using testing::Scripted;
using testing::silence;

constexpr const char* kSession = "S1";

// A snapshot reply of one document.
Json snapshot_reply(Json strings, Json backend_ids, Json layout) {
  return Json{{"strings", std::move(strings)},
              {"documents", Json::array({Json{{"nodes", Json{{"backendNodeId", std::move(backend_ids)}}},
                                              {"layout", std::move(layout)}}})}};
}

TEST(LayoutSnapshotReading, RowsStylesAndRects) {
  const Json reply = snapshot_reply(
      Json::array({"none", "block", "hidden", "flex", "auto"}), Json::array({10, 11, 12, 13.0, 14}),
      Json::parse(R"({
        "nodeIndex": [0, 1, 2, 3, 1.0, -1, 99, 4, 0],
        "styles": [[3, 1.5, -1, 9999], [0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 0], "x", [], [], [], [], [4], [1, "s", 2]],
        "bounds": [[1, 2, 3], [1, 2, 3, 4], [0, 0, 1, 1, 9], [], [], [], [], [5, 6, 7, "8"], [9, 9, 9, 9]],
        "paintOrders": [1, 2.5, 3, 4, 5, 6, 7, 8, 9],
        "clientRects": [[0, 0, 10, 10]],
        "scrollRects": []
      })"));
  const LayoutMap map = parse_layout_snapshot(reply);
  // Rows 3 (a float id), 4 (a float index), 5 (negative) and 6 (past the end) are left out.
  ASSERT_EQ(map.size(), 4u);
  // The first row of 10 is replaced by the last one.
  const LayoutSnapshotEntry& ten = map.at(10);
  EXPECT_EQ(ten.styles, (std::unordered_map<std::string, std::string>{{"display", "block"}, {"visibility", "hidden"}}));
  EXPECT_EQ(ten.bounds, (LayoutRect{9, 9, 9, 9}));
  EXPECT_EQ(ten.paint_order, 9);
  EXPECT_EQ(ten.client_rect, std::nullopt);

  // Nine names at most, in their order.
  const LayoutSnapshotEntry& eleven = map.at(11);
  EXPECT_EQ(eleven.styles, (std::unordered_map<std::string, std::string>{{"display", "none"},
                                                                         {"visibility", "block"},
                                                                         {"opacity", "hidden"},
                                                                         {"pointer-events", "flex"},
                                                                         {"cursor", "auto"},
                                                                         {"position", "none"},
                                                                         {"z-index", "block"},
                                                                         {"overflow-x", "hidden"},
                                                                         {"overflow-y", "flex"}}));
  EXPECT_EQ(eleven.bounds, (LayoutRect{1, 2, 3, 4}));
  EXPECT_EQ(eleven.paint_order, std::nullopt);  // 2.5
  EXPECT_EQ(eleven.client_rect, std::nullopt);  // past the end of clientRects

  const LayoutSnapshotEntry& twelve = map.at(12);
  EXPECT_TRUE(twelve.styles.empty());
  EXPECT_EQ(twelve.bounds, (LayoutRect{0, 0, 1, 1}));

  const LayoutSnapshotEntry& fourteen = map.at(14);
  EXPECT_EQ(fourteen.styles, (std::unordered_map<std::string, std::string>{{"display", "auto"}}));
  EXPECT_EQ(fourteen.bounds, std::nullopt);

  // The styles row [3, 1.5, -1, 9999] alone, with five strings.
  const LayoutMap one = parse_layout_snapshot(snapshot_reply(
      Json::array({"a", "b", "c", "d", "e"}), Json::array({5}), Json::parse(R"({"nodeIndex": [0], "styles": [[3, 1.5, -1, 9999]]})")));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one.at(5).styles, (std::unordered_map<std::string, std::string>{{"display", "d"}}));
  EXPECT_EQ(one.at(5).bounds, std::nullopt);
  EXPECT_EQ(one.at(5).paint_order, std::nullopt);
}

TEST(LayoutSnapshotReading, MalformedRepliesGiveEmptyMaps) {
  const Json layout = Json::parse(R"({"nodeIndex": [0], "bounds": [[0, 0, 1, 1]]})");
  EXPECT_TRUE(parse_layout_snapshot(Json{{"documents", Json::array({Json{{"nodes", Json{{"backendNodeId", Json::array({1})}}},
                                                                          {"layout", layout}}})}})
                  .empty());  // no "strings"
  EXPECT_TRUE(parse_layout_snapshot(Json{{"strings", Json::array()}, {"documents", Json::object()}}).empty());
  EXPECT_TRUE(parse_layout_snapshot(Json(nullptr)).empty());
  // A document without ids is skipped; the next one is read; a missing
  // "layout" counts as no rows.
  const Json two = Json::parse(R"({"strings": [], "documents": [
      {"nodes": {"backendNodeId": "x"}, "layout": {"nodeIndex": [0]}},
      {"nodes": {"backendNodeId": [3]}, "layout": {"nodeIndex": [0], "bounds": "x"}},
      {"nodes": {"backendNodeId": [4]}}]})");
  const LayoutMap map = parse_layout_snapshot(two);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(3).bounds, std::nullopt);
  // Ids past the signed 64-bit range are left out.
  EXPECT_TRUE(parse_layout_snapshot(snapshot_reply(Json::array(), Json::parse("[18446744073709551615]"),
                                                   Json::parse(R"({"nodeIndex": [0]})")))
                  .empty());
}

TEST(VisualViewport, MembersAndFallbacks) {
  struct Case {
    const char* name;
    const char* metrics;
    bool known;
    double x, y, width, height;
  };
  const Case cases[] = {
      {"css viewport", R"({"cssVisualViewport": {"pageX": 1, "pageY": 2.5, "clientWidth": 800, "clientHeight": 600},
          "visualViewport": {"pageX": 9}})", true, 1, 2.5, 800, 600},
      {"offsetX without pageX, no clientHeight",
       R"({"cssVisualViewport": {"offsetX": 12, "offsetY": 3, "clientWidth": 800}})", false, 12, 3, 800, 0},
      {"the older member", R"({"visualViewport": {"pageX": 4, "pageY": 5, "clientWidth": 6, "clientHeight": 7}})",
       true, 4, 5, 6, 7},
      {"a member that is no number counts as 0",
       R"({"cssVisualViewport": {"pageX": "9", "pageY": null, "clientWidth": 10, "clientHeight": 20}})", true, 0, 0,
       10, 20},
      {"a width that is no number", R"({"cssVisualViewport": {"clientWidth": "10", "clientHeight": 20}})", false, 0,
       0, 0, 20},
      {"neither member", R"({"layoutViewport": {}})", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const ViewportRect viewport = parse_visual_viewport(Json::parse(c.metrics));
    EXPECT_EQ(viewport.known, c.known) << c.name;
    EXPECT_EQ(viewport.x, c.x) << c.name;
    EXPECT_EQ(viewport.y, c.y) << c.name;
    EXPECT_EQ(viewport.width, c.width) << c.name;
    EXPECT_EQ(viewport.height, c.height) << c.name;
  }
}

// A document of a button in frame F-main and one in frame F-child.
Json two_frame_document() {
  return Json::parse(R"({"root": {"nodeType": 9, "nodeName": "#document", "backendNodeId": 1, "frameId": "F-main",
      "children": [{"nodeType": 1, "nodeName": "BUTTON", "backendNodeId": 2, "attributes": ["hidden", ""]},
        {"nodeType": 1, "nodeName": "IFRAME", "backendNodeId": 3, "frameId": "F-child",
         "contentDocument": {"nodeType": 9, "nodeName": "#document", "backendNodeId": 4,
           "children": [{"nodeType": 1, "nodeName": "BUTTON", "backendNodeId": 5}]}}]}})");
}

const Json kMetrics = Json::parse(R"({"cssVisualViewport": {"pageX": 0, "pageY": 0, "clientWidth": 800, "clientHeight": 600}})");
const Json kSnapshot = snapshot_reply(Json::array({"block"}), Json::array({1, 2, 3, 4, 5}),
                                      Json::parse(R"({"nodeIndex": [1, 4], "styles": [[0], [0]],
                                          "bounds": [[10, 10, 50, 20], [10, 100, 50, 20]], "paintOrders": [1, 2]})"));

// Answers each of the two layout commands only once the other has arrived:
// an implementation that waits for one before sending the other hangs.
void answer_together(ScriptedBrowser& browser, Scripted snapshot, Scripted metrics) {
  struct Shared {
    std::mutex mutex;
    std::optional<Json> waiting_id;
  };
  auto shared = std::make_shared<Shared>();
  auto script = [shared](Scripted own, Scripted other) {
    return [shared, own, other](const Json& request) {
      std::lock_guard lock(shared->mutex);
      if (!shared->waiting_id) {
        shared->waiting_id = request["id"];
        return silence();
      }
      Scripted both = own;
      Json earlier = Json::object();
      earlier["id"] = *shared->waiting_id;
      if (other.error) {
        earlier["error"] = Json{{"code", other.error->first}, {"message", other.error->second}};
      } else if (!other.silent) {
        earlier["result"] = other.result.value_or(Json::object());
      }
      if (!other.silent) both.events_before.push_back(earlier);
      return both;
    };
  };
  // Whichever arrives second answers for both.
  browser.on("DOMSnapshot.captureSnapshot", script(snapshot, metrics));
  browser.on("Page.getLayoutMetrics", script(metrics, snapshot));
}

std::vector<Json> requests_of(const ScriptedBrowser& browser, const std::string& method) {
  std::vector<Json> out;
  for (const Json& request : browser.received()) {
    if (request.value("method", "") == method) out.push_back(request);
  }
  return out;
}

TEST(LayoutCapture, BothLayoutCommandsTogetherThenOneTreePerFrame) {
  ScriptedBrowser browser;
  answer_together(browser, result_of(kSnapshot), result_of(kMetrics));
  browser.on("Accessibility.getFullAXTree", [](const Json& request) {
    const std::string frame = request["params"].value("frameId", "none");
    Json nodes = Json::array();
    const std::int64_t backend = frame == "F-child" ? 5 : 2;
    nodes.push_back(Json{{"nodeId", "ax-" + frame}, {"backendDOMNodeId", backend},
                         {"role", Json{{"value", "button"}}}, {"name", Json{{"value", frame}}}});
    return result_of(Json{{"nodes", nodes}});
  });
  LiveFrameTree tree;
  tree.main_frame_id = "F-main";
  tree.loader_ids = {{"F-child", "L-child"}, {"F-other", "L-other"}, {"F-main", "L-main"}};
  auto capture = capture_dom_layout_snapshot(browser.connection(), kSession, two_frame_document(), tree, std::nullopt);
  ASSERT_TRUE(capture.has_value()) << capture.error();

  const auto snapshots = requests_of(browser, "DOMSnapshot.captureSnapshot");
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(compact(snapshots[0]["params"]),
            R"({"computedStyles":["display","visibility","opacity","pointer-events","cursor","position","z-index","overflow-x","overflow-y"],"includePaintOrder":true,"includeDOMRects":true})");
  EXPECT_EQ(snapshots[0]["sessionId"], kSession);
  const auto metrics = requests_of(browser, "Page.getLayoutMetrics");
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(compact(metrics[0]["params"]), "{}");

  // Three trees, the main frame's first, each for its frame.
  const auto trees = requests_of(browser, "Accessibility.getFullAXTree");
  ASSERT_EQ(trees.size(), 3u);
  EXPECT_EQ(compact(trees[0]["params"]), R"({"frameId":"F-main"})");
  std::vector<std::string> later{trees[1]["params"]["frameId"].get<std::string>(),
                                 trees[2]["params"]["frameId"].get<std::string>()};
  std::sort(later.begin(), later.end());
  EXPECT_EQ(later, (std::vector<std::string>{"F-child", "F-other"}));
  for (const Json& request : trees) EXPECT_EQ(request["sessionId"], kSession);

  // Only the first tree keeps the hidden roots (the hidden button).
  EXPECT_EQ(capture->hidden_roots, 1u);
  EXPECT_TRUE(capture->complete);
  ASSERT_EQ(capture->nodes.size(), 3u);
  const PageNode& main = capture->nodes[0];
  EXPECT_EQ(main.node_id, "ax-F-main");
  EXPECT_EQ(main.origin_kind, NodeOriginKind::main_frame);
  EXPECT_EQ(main.frame, std::make_pair(std::string("F-main"), std::string("L-main")));
  EXPECT_EQ(main.target_id, std::nullopt);
  EXPECT_EQ(main.visibility, NodeVisibility::in_viewport);
  EXPECT_EQ(main.order_key, 1);  // the button's place in the walk
  for (std::size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(capture->nodes[k].origin_kind, NodeOriginKind::child_frame);
    // Each frame's keys follow the nodes merged before it.
    const std::int64_t walked = capture->nodes[k].node_id == "ax-F-child" ? 4 : 1;
    EXPECT_EQ(capture->nodes[k].order_key, walked + static_cast<std::int64_t>(k));
  }
  const PageNode& child = capture->nodes[1].node_id == "ax-F-child" ? capture->nodes[1] : capture->nodes[2];
  EXPECT_EQ(child.visibility, NodeVisibility::in_viewport);
  EXPECT_EQ(child.frame, std::make_pair(std::string("F-child"), std::string("L-child")));
}

TEST(LayoutCapture, WithoutFramesOneTreeWithoutParameters) {
  for (const bool empty_tree : {false, true}) {
    ScriptedBrowser browser;
    answer_together(browser, result_of(kSnapshot), result_of(kMetrics));
    browser.on("Accessibility.getFullAXTree",
               result_of(Json::parse(R"({"nodes": [{"nodeId": "a", "backendDOMNodeId": 5, "role": {"value": "button"}}]})")));
    std::optional<LiveFrameTree> tree;
    if (empty_tree) tree = LiveFrameTree{"F-main", {}};
    auto capture = capture_dom_layout_snapshot(browser.connection(), kSession, two_frame_document(), tree,
                                               std::string("T-oopif"));
    ASSERT_TRUE(capture.has_value()) << capture.error();
    const auto trees = requests_of(browser, "Accessibility.getFullAXTree");
    ASSERT_EQ(trees.size(), 1u);
    EXPECT_EQ(compact(trees[0]["params"]), "{}");
    // The tree's button, then button 2, which the tree left out.
    ASSERT_EQ(capture->nodes.size(), 2u);
    EXPECT_EQ(capture->nodes[1].node_id, "dom-2");
    for (const PageNode& node : capture->nodes) {
      EXPECT_EQ(node.origin_kind, NodeOriginKind::main_frame);
      EXPECT_EQ(node.target_id, std::nullopt);
      EXPECT_EQ(node.frame, std::nullopt);
    }
  }
}

TEST(LayoutCapture, ADocumentWithoutAFrameIdIsTheMainFrames) {
  ScriptedBrowser browser;
  answer_together(browser, result_of(kSnapshot), result_of(kMetrics));
  browser.on("Accessibility.getFullAXTree", result_of(Json::parse(R"({"nodes": []})")));
  Json document = two_frame_document();
  document["root"].erase("frameId");  // as Chromium sends it
  LiveFrameTree tree{"F-main", {{"F-main", "L-main"}}};
  auto capture = capture_dom_layout_snapshot(browser.connection(), kSession, document, tree, std::nullopt);
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_EQ(capture->nodes.size(), 1u);
  EXPECT_EQ(capture->nodes[0].node_id, "dom-2");
  EXPECT_EQ(capture->nodes[0].frame, std::make_pair(std::string("F-main"), std::string("L-main")));
}

TEST(LayoutCapture, AnOutOfProcessFrameTarget) {
  ScriptedBrowser browser;
  answer_together(browser, result_of(kSnapshot), result_of(kMetrics));
  browser.on("Accessibility.getFullAXTree",
             result_of(Json::parse(R"({"nodes": [{"nodeId": "a", "backendDOMNodeId": 5, "role": {"value": "button"}}]})")));
  LiveFrameTree tree{"F-child", {{"F-child", "L-child"}}};
  auto capture = capture_dom_layout_snapshot(browser.connection(), kSession, two_frame_document(), tree,
                                             std::string("T-oopif"));
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_EQ(capture->nodes.size(), 1u);  // the other frame's button is not this frame's
  EXPECT_EQ(capture->nodes[0].origin_kind, NodeOriginKind::out_of_process_frame);
  EXPECT_EQ(capture->nodes[0].target_id, "T-oopif");
}

TEST(LayoutCapture, TheFirstFailureEndsTheWait) {
  struct Case {
    const char* name;
    Scripted snapshot;
    Scripted metrics;
    std::string message;
  };
  const Case cases[] = {
      {"the metrics fail, the snapshot never answers", silence(), error_of(-32000, "no metrics"),
       "semantic layout collection failed: CDP Page.getLayoutMetrics failed (-32000): no metrics"},
      {"the snapshot fails, the metrics never answer", error_of(-32000, "no snapshot"), silence(),
       "semantic layout collection failed: CDP DOMSnapshot.captureSnapshot failed (-32000): no snapshot"},
      {"the metrics fail, the snapshot succeeds", result_of(kSnapshot), error_of(-32603, "closed"),
       "semantic layout collection failed: CDP Page.getLayoutMetrics failed (-32603): closed"},
  };
  for (const Case& c : cases) {
    ScriptedBrowser browser;
    // Both answered as they come, so the failure comes while the other waits.
    browser.on("DOMSnapshot.captureSnapshot", c.snapshot);
    browser.on("Page.getLayoutMetrics", c.metrics);
    const auto started = std::chrono::steady_clock::now();
    auto capture = capture_dom_layout_snapshot(browser.connection(), kSession, two_frame_document(), std::nullopt,
                                               std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.name << ": the other command was waited for";
    ASSERT_FALSE(capture.has_value()) << c.name;
    EXPECT_EQ(capture.error(), c.message) << c.name;
    EXPECT_TRUE(requests_of(browser, "Accessibility.getFullAXTree").empty()) << c.name;
  }
  ScriptedBrowser browser;
  answer_together(browser, result_of(kSnapshot), result_of(kMetrics));
  browser.on("Accessibility.getFullAXTree", error_of(-32000, "frame gone"));
  LiveFrameTree tree{"F-main", {{"F-main", "L"}, {"F-child", "L2"}}};
  auto capture = capture_dom_layout_snapshot(browser.connection(), kSession, two_frame_document(), tree, std::nullopt);
  ASSERT_FALSE(capture.has_value());
  EXPECT_EQ(capture.error(), "Accessibility.getFullAXTree failed: CDP Accessibility.getFullAXTree failed (-32000): frame gone");
  EXPECT_EQ(requests_of(browser, "Accessibility.getFullAXTree").size(), 1u);
}

}  // namespace
}  // namespace zor::driver::core::browser::layout_tests
