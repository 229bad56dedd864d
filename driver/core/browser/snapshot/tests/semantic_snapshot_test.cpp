// The semantic_v2 snapshot: the actions nodes declare, the capture's nodes
// as the model reads them, and the whole snapshot against a scripted
// browser on a manual clock for what a real one will not do on demand
// (a frame tree that is not offered, a frame that cannot be captured, a
// page that never answers its visibility, a target that goes away).

#include "driver/core/browser/snapshot/semantic.h"
#include "driver/core/browser/snapshot/dom_refs.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "driver/core/browser/engine/tests/fake_platform.h"
#include "driver/core/browser/engine/tests/scripted_browser.h"
#include "driver/core/browser/tests/store_fixture.h"
#include "driver/core/browser/tools/browser_state_results.h"

namespace zor::driver::core::browser {
namespace semantic_snapshot_test {

using namespace std::chrono_literals;
using testing::cdp_event;
using testing::error_of;
using testing::result_of;
using testing::Scripted;
using testing::silence;
using Lines = std::vector<std::string>;
using IR = InteractivityReason;

std::string action_names(const std::vector<NodeActionKind>& actions) {
  std::string out;
  for (const auto action : actions) {
    if (!out.empty()) out += ',';
    out += node_action_name(action);
  }
  return out;
}

TEST(DeclaredActions, EachRowOfTheRule) {
  struct Case {
    const char* what;
    std::string role;
    std::vector<IR> reasons;
    std::map<std::string, Json> properties;
    bool file_input;
    const char* expected;
    bool read_only = false;
  };
  const Json editable = "plaintext";
  const Case cases[] = {
      {"a button", "button", {IR::role}, {}, false, "click,pointer"},
      {"a link", "link", {IR::role}, {}, false, "click,pointer"},
      {"an editable textbox", "textbox", {IR::role}, {{"editable", editable}}, false, "click,type,pointer"},
      {"an editable searchbox", "searchbox", {IR::role}, {{"editable", editable}}, false, "click,type,pointer"},
      {"an editable combobox", "combobox", {IR::role}, {{"editable", editable}}, false, "click,type,pointer"},
      {"a read-only textbox", "textbox", {IR::role}, {{"editable", editable}, {"readonly", true}}, false,
       "click,pointer"},
      {"a textbox with a readonly attribute", "textbox", {IR::role}, {{"editable", editable}}, false,
       "click,pointer", true},
      {"a select's combobox edits nothing", "combobox", {IR::role}, {}, false, "click,pointer"},
      {"a contenteditable element", "generic", {IR::contenteditable}, {}, false, "click,type,pointer"},
      {"a file input", "button", {IR::role}, {}, true, "click,upload,pointer"},
      {"a scroll container", "generic", {IR::scrollable}, {}, false, "click,pointer,scroll"},
      {"a clickable div", "generic", {IR::cursor, IR::onclick}, {}, false, "click,pointer"},
      {"a heading is content", "heading", {}, {}, false, ""},
      {"a file input the capture found not interactive", "button", {}, {}, true, ""},
  };
  for (const Case& c : cases) {
    PageNode node;
    node.role = c.role;
    node.interactivity = c.reasons;
    node.properties = c.properties;
    EXPECT_EQ(action_names(declared_node_actions(node, c.file_input, c.read_only)), c.expected) << c.what;
  }
}

TEST(SemanticModelFromCapture, FrameKeysFileInputsAndCounts) {
  PageCapture capture;
  auto node = [](std::string id, std::int64_t backend, NodeOriginKind kind) {
    PageNode out;
    out.node_id = std::move(id);
    out.backend_node_id = backend;
    out.role = "button";
    out.interactivity = {IR::role};
    out.origin_kind = kind;
    out.order_key = backend;
    out.visibility = NodeVisibility::in_viewport;
    return out;
  };
  capture.nodes.push_back(node("1", 5, NodeOriginKind::main_frame));
  capture.nodes.back().frame = std::make_pair("M", "LM");
  capture.nodes.push_back(node("2", 5, NodeOriginKind::child_frame));
  capture.nodes.back().frame = std::make_pair("C1", "L1");
  capture.nodes.push_back(node("3", 5, NodeOriginKind::out_of_process_frame));
  capture.nodes.back().target_id = "T9";
  capture.nodes.back().frame = std::make_pair("O9", "LO9");
  capture.nodes.push_back(node("4", -3, NodeOriginKind::main_frame));
  capture.hidden_roots = 2;
  capture.failed_frames = 1;
  capture.unrendered = 1;
  capture.complete = true;
  // Backend id 5 is a file input in the tab's own target only.
  DomActionFacts facts;
  facts.file_inputs = {{std::nullopt, 5}};
  const SemanticPageModel model = semantic_model_from_capture(std::move(capture), facts);
  ASSERT_EQ(model.nodes.size(), 4u);
  EXPECT_EQ(model.nodes[0].frame_key, std::nullopt);
  EXPECT_EQ(model.nodes[0].frame_kind, FrameKind::main);
  EXPECT_EQ(model.nodes[1].frame_key, "C1");
  EXPECT_EQ(model.nodes[1].frame_kind, FrameKind::iframe);
  EXPECT_EQ(model.nodes[2].frame_key, "T9");
  EXPECT_EQ(model.nodes[2].frame_kind, FrameKind::oopif);
  EXPECT_EQ(model.nodes[2].frame_identity, std::make_pair(std::string("O9"), std::string("LO9")));
  EXPECT_EQ(action_names(model.nodes[0].actions), "click,upload,pointer");
  EXPECT_EQ(action_names(model.nodes[1].actions), "click,upload,pointer");  // same target, same id space
  EXPECT_EQ(action_names(model.nodes[2].actions), "click,pointer");
  EXPECT_EQ(model.nodes[3].document_order, 0u);
  EXPECT_EQ(model.css_hidden, 2u);
  EXPECT_EQ(model.unprovable_frame, 1u);
  EXPECT_EQ(model.not_rendered, 1u);
  EXPECT_TRUE(model.complete);
}

TEST(DomActionFacts, FoundInEveryDocumentOfTheReplyWhateverTheCase) {
  const Json reply = Json::parse(R"({"root": {"nodeType": 9, "nodeName": "#document", "backendNodeId": 1,
    "children": [
      {"nodeType": 1, "nodeName": "INPUT", "backendNodeId": 2, "attributes": ["type", " FILE "]},
      {"nodeType": 1, "nodeName": "INPUT", "backendNodeId": 3, "attributes": ["type", "text"]},
      {"nodeType": 1, "nodeName": "INPUT", "backendNodeId": 4},
      {"nodeType": 1, "nodeName": "BUTTON", "backendNodeId": 5, "attributes": ["type", "file", "readonly", ""]},
      {"nodeType": 1, "nodeName": "TEXTAREA", "backendNodeId": 9, "attributes": ["ReadOnly", ""]},
      {"nodeType": 1, "nodeName": "DIV", "backendNodeId": 10, "attributes": ["aria-readonly", "TRUE"]},
      {"nodeType": 1, "nodeName": "DIV", "backendNodeId": 11, "attributes": ["aria-readonly", "false"]},
      {"nodeType": 1, "nodeName": "IFRAME", "backendNodeId": 6, "contentDocument":
        {"nodeType": 9, "nodeName": "#document", "backendNodeId": 7, "children": [
          {"nodeType": 1, "nodeName": "input", "backendNodeId": 8, "attributes": ["TYPE", "file"]}]}}]}})");
  DomActionFacts facts;
  collect_dom_action_facts(reply, std::string("T1"), facts);
  EXPECT_EQ(facts.file_inputs, (DomElementKeys{{std::string("T1"), 2}, {std::string("T1"), 8}}));
  EXPECT_EQ(facts.read_only, (DomElementKeys{{std::string("T1"), 9}, {std::string("T1"), 10}}));
  collect_dom_action_facts(Json::parse(R"({"root": 5})"), std::nullopt, facts);
  collect_dom_action_facts(Json::array(), std::nullopt, facts);
  EXPECT_EQ(facts.file_inputs.size(), 2u);
}

TEST(DocumentIdentity, ByFrameIdAndLoaderIdOnly) {
  LiveFrameTree tree;
  tree.main_frame_id = "M";
  tree.loader_ids = {{"M", "L1"}, {"C", "L2"}};
  const auto identity = document_identity_from_frame_tree(tree);
  ASSERT_TRUE(identity);
  EXPECT_EQ(*identity, DocumentIdentity("M", "L1"));
  EXPECT_TRUE(document_identity_matches(*identity, tree));
  LiveFrameTree navigated = tree;
  navigated.loader_ids["M"] = "L3";
  EXPECT_FALSE(document_identity_matches(*identity, navigated));
  EXPECT_FALSE(document_identity_matches(*identity, LiveFrameTree{}));
  LiveFrameTree other_main;
  other_main.main_frame_id = "X";
  other_main.loader_ids = {{"X", "L1"}};
  EXPECT_FALSE(document_identity_matches(*identity, other_main));
  EXPECT_FALSE(document_identity_from_frame_tree(LiveFrameTree{}));
}

// One bound target with tabs "tab-a" and "tab-b" under session "s", its
// shared connection a scripted browser on a manual clock; each tab's page
// session is "S".
class SemanticScripted : public ::testing::Test {
 protected:
  SemanticScripted()
      : browser_(clock_),
        platform_(std::make_shared<testing::FakeBrowserPlatform>()),
        state_(make_browser_tool_state(platform_, clock_)),
        engine_(std::make_shared<BrowserEngine>(
            state_, [](std::string_view, std::chrono::nanoseconds,
                       std::stop_token) -> std::expected<std::shared_ptr<CdpConnection>, std::string> {
              return std::unexpected("no second socket");
            })) {
    BrowserTargetRecord record = testing::target_record(4100, 0, {"tab-a", "tab-b"});
    {
      auto held = state_->endpoints.lock(clock_);
      SharedEndpointEntry entry;
      entry.connection = browser_.handle();
      held->entries()[record.endpoint_url] = entry;
    }
    target_id_ = browser_store_insert_target(*state_->store, "s", std::move(record));
    browser_.on("Target.attachToTarget", result_of(Json{{"sessionId", "S"}}));
    page(3);
    frame_tree("LM");
    browser_.on("Runtime.evaluate", result_of(Json{{"result", {{"type", "boolean"}, {"value", true}}}}));
  }

  // A page of `buttons` buttons "b1"… in the viewport under a root web area
  // named `title`, for session `session`.
  static Json document_reply(int buttons) {
    Json children = Json::array();
    for (int i = 1; i <= buttons; ++i) {
      children.push_back(Json{{"nodeType", 1}, {"nodeName", "BUTTON"}, {"backendNodeId", 100 + i},
                              {"attributes", Json::array()}});
    }
    return Json{{"root",
                 {{"nodeType", 9}, {"nodeName", "#document"}, {"backendNodeId", 1},
                  {"documentURL", "https://pages.test/a"}, {"children", children}}}};
  }
  static Json layout_reply(int buttons, bool laid_out) {
    Json ids = Json::array();
    Json index = Json::array();
    Json styles = Json::array();
    Json bounds = Json::array();
    Json paint = Json::array();
    for (int i = 1; laid_out && i <= buttons; ++i) {
      ids.push_back(100 + i);
      index.push_back(i - 1);
      styles.push_back(Json::array({0}));
      bounds.push_back(Json::array({10, 20 * i, 50, 10}));
      paint.push_back(i);
    }
    return Json{{"strings", Json::array({"block"})},
                {"documents", Json::array({Json{{"nodes", {{"backendNodeId", ids}}},
                                                {"layout", {{"nodeIndex", index}, {"styles", styles},
                                                            {"bounds", bounds}, {"paintOrders", paint}}}}})}};
  }
  static Json ax_reply(int buttons, const std::optional<std::string>& title) {
    Json nodes = Json::array();
    Json root{{"nodeId", "ax1"}, {"role", {{"type", "role"}, {"value", "RootWebArea"}}}, {"backendDOMNodeId", 1}};
    if (title) root["name"] = Json{{"type", "computedString"}, {"value", *title}};
    Json child_ids = Json::array();
    for (int i = 1; i <= buttons; ++i) child_ids.push_back("ax" + std::to_string(100 + i));
    root["childIds"] = child_ids;
    nodes.push_back(root);
    for (int i = 1; i <= buttons; ++i) {
      nodes.push_back(Json{{"nodeId", "ax" + std::to_string(100 + i)},
                           {"parentId", "ax1"},
                           {"role", {{"type", "role"}, {"value", "button"}}},
                           {"name", {{"type", "computedString"}, {"value", "b" + std::to_string(i)}}},
                           {"backendDOMNodeId", 100 + i}});
    }
    return Json{{"nodes", nodes}};
  }
  void page(int buttons, bool laid_out = true, std::optional<std::string> title = "Page A") {
    browser_.on("DOM.getDocument", result_of(document_reply(buttons)));
    browser_.on("DOMSnapshot.captureSnapshot", result_of(layout_reply(buttons, laid_out)));
    browser_.on("Page.getLayoutMetrics",
                result_of(Json{{"cssVisualViewport",
                                {{"pageX", 0}, {"pageY", 0}, {"clientWidth", 800}, {"clientHeight", 100000}}}}));
    browser_.on("Accessibility.getFullAXTree", result_of(ax_reply(buttons, title)));
  }
  void frame_tree(const std::string& loader) {
    browser_.on("Page.getFrameTree",
                result_of(Json{{"frameTree", {{"frame", {{"id", "M"}, {"loaderId", loader}}}}}}));
  }

  std::expected<SemanticSnapshot, BrowserRefusal> take(SemanticSnapshotRequest request = {},
                                                       const char* tab = "tab-a") {
    return collect_semantic_page_snapshot(*engine_, tool::CallContext{}, "s", target_id_, tab, request);
  }
  std::expected<SemanticSnapshot, BrowserRefusal> next(const std::string& token) {
    SemanticSnapshotRequest request;
    request.continuation = token;
    return take(request);
  }
  bool resolves(const std::string& ref, const char* tab = "tab-a") {
    return resolve_page_ref(*state_->store, "s", target_id_, tab, ref).has_value();
  }
  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    for (const auto& m : browser_.methods()) n += m == method ? 1 : 0;
    return n;
  }

  ManualClock clock_;
  testing::ScriptedBrowser browser_;
  std::shared_ptr<testing::FakeBrowserPlatform> platform_;
  std::shared_ptr<BrowserToolState> state_;
  std::shared_ptr<BrowserEngine> engine_;
  std::string target_id_;
};

TEST_F(SemanticScripted, PagesOfASevenHundredNodeSnapshot) {
  page(700);
  auto first = take();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  const SemanticRefPage& one = first->page;
  EXPECT_EQ(one.scope, "viewport");
  EXPECT_EQ(one.title, "Page A");
  EXPECT_EQ(one.url, "https://pages.test/a");
  ASSERT_TRUE(one.continuation);
  EXPECT_FALSE(one.complete);
  EXPECT_EQ(first->frames_merged, 0u);
  ASSERT_FALSE(one.refs.empty());
  const std::string page_one_ref = one.refs.front().ref;
  std::uint32_t highest = 0;
  for (const auto& [index, ref] : one.ref_map) highest = std::max(highest, index);

  // The tab's recorded title and URL are the page's now.
  auto target = browser_store_target_lookup(*state_->store, "s", target_id_);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->tabs.find("tab-a")->listed_title, "Page A");
  EXPECT_EQ(target->tabs.find("tab-a")->listed_url, "https://pages.test/a");

  // Page two: numbered above page one, the same snapshot, re-proven by one
  // frame tree and nothing captured again.
  const std::size_t captures = count("DOM.getDocument");
  auto second = next(*one.continuation);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->page.scope, "continuation");
  EXPECT_EQ(second->page.snapshot_number, one.snapshot_number);
  EXPECT_EQ(second->page.title, "Page A");
  ASSERT_FALSE(second->page.refs.empty());
  std::uint32_t lowest = std::numeric_limits<std::uint32_t>::max();
  for (const auto& [index, ref] : second->page.ref_map) lowest = std::min(lowest, index);
  EXPECT_EQ(lowest, highest + 1);
  EXPECT_EQ(count("DOM.getDocument"), captures);
  EXPECT_TRUE(resolves(page_one_ref));
  EXPECT_TRUE(resolves(second->page.refs.front().ref));
  ASSERT_TRUE(second->page.continuation);

  // The used token is spent.
  auto again = next(*one.continuation);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, BrowserRefusalKind::ref_stale);
  EXPECT_EQ(again.error().message, "the semantic continuation is stale or does not belong to this session and tab");

  // Page three is the last.
  auto third = next(*second->page.continuation);
  ASSERT_TRUE(third.has_value()) << third.error().message;
  EXPECT_FALSE(third->page.continuation);
  EXPECT_EQ(one.refs.size() + second->page.refs.size() + third->page.refs.size(), 700u);
  EXPECT_TRUE(resolves(page_one_ref));
  EXPECT_FALSE(next(*second->page.continuation).has_value());

  // The structured result of page three carries a null continuation.
  const auto result = semantic_snapshot_result(target_id_, "tab-a", third->page, false, 0);
  EXPECT_TRUE(result.structured_content->at("snapshot").at("continuation").is_null());
  EXPECT_EQ(result.structured_content->at("snapshot").at("scope"), "continuation");
}

TEST_F(SemanticScripted, ContinuationReProofByDocumentIdentity) {
  page(400);
  // A new loader: the page navigated. Every ref of the tab goes first.
  auto first = take();
  ASSERT_TRUE(first.has_value());
  frame_tree("LM2");
  auto navigated = next(*first->page.continuation);
  ASSERT_FALSE(navigated.has_value());
  EXPECT_EQ(navigated.error().kind, BrowserRefusalKind::ref_stale);
  EXPECT_EQ(navigated.error().message,
            "the page navigated since this semantic continuation was minted; re-run get_browser_state to start a "
            "fresh snapshot");
  EXPECT_FALSE(resolves(first->page.refs.front().ref));

  // The frame tree no longer offered: the one-line text, refs kept.
  frame_tree("LM");
  auto again = take();
  ASSERT_TRUE(again.has_value());
  browser_.on("Page.getFrameTree", error_of(-32601, "'Page.getFrameTree' wasn't found"));
  auto unoffered = next(*again->page.continuation);
  ASSERT_FALSE(unoffered.has_value());
  EXPECT_EQ(unoffered.error().kind, BrowserRefusalKind::route_unavailable);
  EXPECT_EQ(unoffered.error().message,
            "the browser no longer reports its frame tree, so the semantic continuation's document identity cannot "
            "be re-proven");
  EXPECT_EQ(unoffered.error().message.find('\n'), std::string::npos);
  EXPECT_TRUE(resolves(again->page.refs.front().ref));

  // Another frame tree failure.
  browser_.on("Page.getFrameTree", error_of(-32000, "boom"));
  auto failed = next(*again->page.continuation);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message,
            "Page.getFrameTree failed during semantic continuation revalidation: CDP Page.getFrameTree failed "
            "(-32000): boom");
  // The token was not used up by the refusals.
  frame_tree("LM");
  EXPECT_TRUE(next(*again->page.continuation).has_value());

  // A continuation with a query or scope_ref, even with a valid token.
  auto third = take();
  ASSERT_TRUE(third.has_value());
  SemanticSnapshotRequest combined;
  combined.continuation = *third->page.continuation;
  combined.query = "b1";
  const std::size_t sent = browser_.methods().size();
  auto refused = take(combined);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "continuation cannot be combined with a new scope_ref or query");
  combined.query.reset();
  combined.scope_ref = third->page.refs.front().ref;
  EXPECT_EQ(take(combined).error().kind, BrowserRefusalKind::ref_stale);
  EXPECT_EQ(browser_.methods().size(), sent);
  EXPECT_TRUE(next(*third->page.continuation).has_value());
}

TEST_F(SemanticScripted, WithoutAFrameTreeTheContinuationSendsNothing) {
  page(400);
  browser_.on("Page.getFrameTree", error_of(-32601, "'Page.getFrameTree' wasn't found"));
  auto first = take();
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->frames_merged, std::nullopt);
  EXPECT_EQ(count("Target.setAutoAttach"), 0u);
  const std::size_t sent = browser_.methods().size();
  auto second = next(*first->page.continuation);
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(browser_.methods().size(), sent);
  const auto result = semantic_snapshot_result(target_id_, "tab-a", second->page,
                                               !second->frames_merged.has_value(), 0);
  EXPECT_EQ(result.structured_content->at("oopif"), Json::parse(R"({"status":"unsupported","frames":0})"));

  // Any other frame tree failure ends a fresh snapshot.
  browser_.on("Page.getFrameTree", error_of(-32000, "boom"));
  auto failed = take();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Page.getFrameTree failed: CDP Page.getFrameTree failed (-32000): boom");
}

TEST_F(SemanticScripted, OutOfProcessFramesMergedOrCountedAsFailed) {
  auto attached = [](const char* session, const char* target) {
    return cdp_event("Target.attachedToTarget",
                     Json{{"sessionId", session},
                          {"targetInfo", {{"targetId", target}, {"type", "iframe"}}},
                          {"waitingForDebugger", false}},
                     "S");
  };
  // No frames: auto-attach is still switched off again; merged 0.
  auto none = take();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->frames_merged, 0u);
  Lines switches;
  for (const Json& request : browser_.received()) {
    if (request.value("method", "") == "Target.setAutoAttach") {
      switches.push_back(request["params"]["autoAttach"].dump());
    }
  }
  EXPECT_EQ(switches, (Lines{"true", "false"}));

  // Two frames: F1's document fails, F2 is merged.
  browser_.on("Target.setAutoAttach", [&](const Json& request) {
    Scripted out = result_of(Json::object());
    if (request["params"]["autoAttach"] == true) out.events_before = {attached("F1", "T1"), attached("F2", "T2")};
    return out;
  });
  browser_.on("DOM.getDocument", [](const Json& request) {
    if (request.value("sessionId", "") == "F1") return error_of(-32000, "frame gone");
    return result_of(document_reply(3));
  });
  auto taken = take();
  ASSERT_TRUE(taken.has_value()) << taken.error().message;
  EXPECT_EQ(taken->frames_merged, 1u);
  EXPECT_EQ(taken->page.unprovable_frame, 1u);
  EXPECT_FALSE(taken->page.complete);
  std::size_t oopif_refs = 0;
  for (const auto& ref : taken->page.refs) {
    if (ref.node.frame_kind == FrameKind::oopif) {
      ++oopif_refs;
      EXPECT_EQ(ref.node.frame_key, "T2");
    }
  }
  EXPECT_EQ(oopif_refs, 3u);
  Lines detached;
  for (const Json& request : browser_.received()) {
    if (request.value("method", "") == "Target.detachFromTarget") {
      detached.push_back(request["params"]["sessionId"].get<std::string>());
    }
  }
  EXPECT_EQ(detached, (Lines{"F1", "F2"}));

  // Auto-attach refused outright ends the snapshot.
  browser_.on("Target.setAutoAttach", error_of(-32000, "denied"));
  auto denied = take();
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().message, "Target.setAutoAttach failed: CDP Target.setAutoAttach failed (-32000): denied");
}

TEST_F(SemanticScripted, AnUnrenderedTabGivesAPartialSnapshot) {
  // Nothing laid out and the page hidden.
  page(3, false);
  browser_.on("Runtime.evaluate", result_of(Json{{"result", {{"type", "boolean"}, {"value", false}}}}));
  auto hidden = take();
  ASSERT_TRUE(hidden.has_value()) << hidden.error().message;
  EXPECT_EQ(hidden->page.not_rendered, 1u);
  EXPECT_FALSE(hidden->page.complete);
  const auto result = semantic_snapshot_result(target_id_, "tab-a", hidden->page, false, 0);
  EXPECT_EQ(result.structured_content->at("snapshot").at("hint"), std::string(kNotRenderedHint));
  EXPECT_EQ(result.structured_content->at("snapshot").at("omitted").at("not_rendered"), 1);

  // Visible: the snapshot stands as it is.
  browser_.on("Runtime.evaluate", result_of(Json{{"result", {{"type", "boolean"}, {"value", true}}}}));
  auto visible = take();
  ASSERT_TRUE(visible.has_value());
  EXPECT_EQ(visible->page.not_rendered, 0u);

  // No answer: at 500 ms the page counts as not visible.
  browser_.on("Runtime.evaluate", silence());
  std::optional<std::expected<SemanticSnapshot, BrowserRefusal>> late;
  {
    std::jthread running([&] { late = take(); });
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (count("Runtime.evaluate") < 3 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    while (browser_.connection().awaiting_replies() < 1 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    clock_.await_waiters(1);
    clock_.advance(499ms);
    EXPECT_FALSE(late.has_value());
    clock_.advance(1ms);
  }
  ASSERT_TRUE(late && late->has_value());
  EXPECT_EQ((*late)->page.not_rendered, 1u);

  // A laid-out page is never asked.
  page(3, true);
  const std::size_t asked = count("Runtime.evaluate");
  ASSERT_TRUE(take().has_value());
  EXPECT_EQ(count("Runtime.evaluate"), asked);
}

TEST_F(SemanticScripted, TitlesModesNumbersAndTheWriteThatFindsNothing) {
  // No root web area name: the target's title; an empty one: the recorded title.
  page(3, true, std::nullopt);
  browser_.on("Target.getTargetInfo", result_of(Json{{"targetInfo", {{"title", "From Target"}}}}));
  auto named = take();
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->page.title, "From Target");
  browser_.on("Target.getTargetInfo", result_of(Json{{"targetInfo", {{"title", ""}}}}));
  auto recorded = take();
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(recorded->page.title, "From Target");  // the tab's title the last snapshot recorded
  browser_.on("Target.getTargetInfo", error_of(-32000, "no"));
  EXPECT_EQ(take({}, "tab-b")->page.title, "");

  // Modes.
  auto base = take();
  ASSERT_TRUE(base.has_value());
  SemanticSnapshotRequest both;
  both.scope_ref = base->page.refs.front().ref;
  both.query = "b";
  EXPECT_EQ(take(both)->page.scope, "subtree");
  SemanticSnapshotRequest query;
  query.query = "b2";
  auto queried = take(query);
  ASSERT_TRUE(queried.has_value());
  EXPECT_EQ(queried->page.scope, "query");
  // The older refs are stale after the new snapshot.
  EXPECT_FALSE(resolves(base->page.refs.front().ref));
  SemanticSnapshotRequest stale_scope;
  stale_scope.scope_ref = base->page.refs.front().ref;
  EXPECT_EQ(take(stale_scope).error().kind, BrowserRefusalKind::ref_stale);

  // Numbers rise by one across tabs and formats; a fresh snapshot of
  // either format makes the older refs and tokens stale.
  page(400);
  auto dom_first = collect_dom_documents(*engine_, tool::CallContext{}, "s", target_id_, "tab-b");
  ASSERT_TRUE(dom_first.has_value()) << dom_first.error().message;
  auto semantic_b = take({}, "tab-b");
  ASSERT_TRUE(semantic_b.has_value());
  auto dom_second = collect_dom_documents(*engine_, tool::CallContext{}, "s", target_id_, "tab-a");
  ASSERT_TRUE(dom_second.has_value());
  EXPECT_EQ(semantic_b->page.snapshot_number, dom_first->number + 1);
  EXPECT_EQ(dom_second->number, dom_first->number + 2);
  EXPECT_FALSE(resolves(dom_first->refs.front().first, "tab-b"));
  ASSERT_TRUE(semantic_b->page.continuation);
  ASSERT_TRUE(collect_dom_documents(*engine_, tool::CallContext{}, "s", target_id_, "tab-b").has_value());
  EXPECT_FALSE(resolves(semantic_b->page.refs.front().ref, "tab-b"));
  SemanticSnapshotRequest spent;
  spent.continuation = *semantic_b->page.continuation;
  EXPECT_EQ(take(spent, "tab-b").error().kind, BrowserRefusalKind::ref_stale);
  page(3);

  // The target removed while the snapshot runs: returned, nothing stored.
  browser_.on("Accessibility.getFullAXTree", [&](const Json&) {
    browser_store_remove_session(*state_->store, "s");
    return result_of(ax_reply(3, "Page A"));
  });
  auto orphan = take();
  ASSERT_TRUE(orphan.has_value()) << orphan.error().message;
  EXPECT_FALSE(orphan->page.refs.empty());
  EXPECT_FALSE(resolves(orphan->page.refs.front().ref));
}

// The capture folds white space in names; a line feed that reaches the
// model all the same is escaped in the outline and kept in the ref.
TEST(SemanticModelFromCapture, ALineFeedInANameIsEscapedInTheOutlineOnly) {
  PageCapture capture;
  PageNode node;
  node.node_id = "1";
  node.backend_node_id = 9;
  node.role = "button";
  node.name = "two\nlines";
  node.interactivity = {IR::role};
  node.visibility = NodeVisibility::in_viewport;
  capture.nodes.push_back(node);
  const SemanticPageModel model = semantic_model_from_capture(std::move(capture), {});
  SemanticRefPage page = mint_semantic_refs(5, "u", "t", build_semantic_model(model, 0, std::nullopt, std::nullopt),
                                            true, "viewport", std::nullopt, 0);
  EXPECT_NE(page.outline.find(R"("two\nlines")"), std::string::npos) << page.outline;
  EXPECT_EQ(page.outline.find('\n' + std::string("lines")), std::string::npos);
  ASSERT_EQ(page.refs.size(), 1u);
  EXPECT_EQ(page.ref_map.at(0).name, "two\nlines");
}

}  // namespace semantic_snapshot_test
}  // namespace zor::driver::core::browser
