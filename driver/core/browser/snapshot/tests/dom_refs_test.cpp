// The dom_refs_v1 snapshot: the walk over hand-made DevTools DOM trees
// (which elements become refs, their labels, frames and order), then the
// whole snapshot against a scripted browser for what a real one will not
// do on demand: no frame tree, an out-of-process frame whose document
// fails, a reply without a root, and the recording that replaces the tab's
// previous snapshot.

#include "driver/core/browser/snapshot/dom_refs.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "driver/core/browser/snapshot/tests/scripted_tab.h"

namespace zor::driver::core::browser {
namespace dom_refs_test {

using testing::cdp_event;
using testing::Scripted;
using testing::error_of;
using testing::result_of;

// An element node.
Json element(std::string name, Json backend, Json attributes = Json::array(), std::vector<Json> children = {}) {
  Json node = Json::object();
  node["nodeType"] = 1;
  node["nodeName"] = std::move(name);
  if (!backend.is_null()) node["backendNodeId"] = std::move(backend);
  node["attributes"] = std::move(attributes);
  node["children"] = Json(std::move(children));
  return node;
}

Json document(std::vector<Json> children, std::optional<std::string> frame_id = std::nullopt) {
  Json node{{"nodeType", 9}, {"nodeName", "#document"}, {"documentURL", "https://pages.test/"}};
  if (frame_id) node["frameId"] = *frame_id;
  node["children"] = Json(std::move(children));
  return node;
}

// One candidate a line: "tag backend [label] frame top|sub".
std::vector<std::string> walk(const Json& root, std::optional<std::string> frame = std::nullopt) {
  std::vector<DomRefCandidate> out;
  collect_interactive_dom_nodes(root, frame, true, out);
  std::vector<std::string> lines;
  for (const auto& c : out) {
    lines.push_back(c.tag + " " + std::to_string(c.backend_node_id) + " [" + c.label.value_or("-") + "] " +
                    c.frame_id.value_or("-") + " " + (c.top_document ? "top" : "sub"));
  }
  return lines;
}

using Lines = std::vector<std::string>;

TEST(DomRefsWalk, WhichElementsBecomeRefs) {
  struct Case {
    const char* what;
    Json tree;
    Lines expected;
  };
  const Json option_a = element("OPTION", 11);
  const Json option_b = element("option", 12);
  const Case cases[] = {
      {"tags lowered, a non-ASCII letter kept", document({element("BUTTON", 1), element("\xc3\x84" "A", 2, {"onclick", ""})}),
       {"button 1 [-] - top", "\xc3\x84" "a 2 [-] - top"}},
      {"interactive attributes in any case, any value",
       document({element("div", 1, {"role", "button"}), element("div", 2, {"ONCLICK", "x()"}),
                 element("span", 3, {"contenteditable", "false"}), element("span", 4, {"tabindex", "-1"}),
                 element("div", 5, {"data-x", "1"})}),
       {"div 1 [role=button] - top", "div 2 [-] - top", "span 3 [-] - top", "span 4 [-] - top"}},
      {"the label in list order, the first of two names differing in case",
       document({element("input", 1, {"type", "text", "name", "q", "placeholder", "Search"}),
                 element("a", 2, {"HREF", "/one", "href", "/two", "aria-label", "Go"})}),
       {"input 1 [placeholder=Search name=q type=text] - top", "a 2 [aria-label=Go href=/one] - top"}},
      {"a single-choice dropdown hides its options",
       document({element("select", 1, Json::array(), {option_a, option_b}),
                 element("select", 2, {"size", "1"}, {option_a}), element("select", 3, {"size", " 1 "}, {option_a}),
                 element("select", 4, {"size", "x"}, {option_a}), element("select", 5, {"size", "0"}, {option_a}),
                 element("select", 6, {"size", "4294967296"}, {option_a})}),
       {"select 1 [-] - top", "select 2 [-] - top", "select 3 [-] - top", "select 4 [-] - top", "select 5 [-] - top",
        "select 6 [-] - top"}},
      {"a list box and a multiple select show theirs",
       document({element("select", 1, {"multiple", ""}, {option_a, element("option", nullptr)}),
                 element("select", 2, {"size", "+4"}, {option_b})}),
       {"select 1 [-] - top", "option 11 [-] - top", "select 2 [-] - top", "option 12 [-] - top"}},
      {"no usable backend id: not a ref, its descendants still walked",
       document({element("a", nullptr, Json::array(), {element("button", 2)}),
                 element("a", 7.0, Json::array(), {element("button", 3)}),
                 element("a", Json(18446744073709551615ull), Json::array(), {element("button", 4)}),
                 element("a", "5", Json::array(), {element("button", 5)})}),
       {"button 2 [-] - top", "button 3 [-] - top", "button 4 [-] - top", "button 5 [-] - top"}},
      {"a float node type is no element, its children are walked",
       document({Json{{"nodeType", 1.0}, {"nodeName", "button"}, {"backendNodeId", 1},
                      {"children", Json::array({element("input", 2)})}}}),
       {"input 2 [-] - top"}},
      {"odd attribute lists: non-strings skipped, a last name alone ignored",
       document({element("div", 1, {1, "role", nullptr, "tab", "id"}), element("div", 2, {"role"})}),
       {"div 1 [role=tab] - top"}},
  };
  for (const auto& c : cases) EXPECT_EQ(walk(c.tree), c.expected) << c.what;
}

TEST(DomRefsWalk, ShadowTreesAndFramesInPreOrder) {
  Json host = element("div", 1, {"role", "group"}, {element("button", 2)});
  host["shadowRoots"] = Json::array(
      {Json{{"nodeType", 11}, {"shadowRootType", "open"}, {"children", Json::array({element("input", 3)})}},
       Json{{"nodeType", 11}, {"shadowRootType", "closed"}, {"children", Json::array({element("textarea", 4)})}}});
  Json range = element("input", 5, {"type", "range"});
  range["shadowRoots"] = Json::array(
      {Json{{"nodeType", 11}, {"shadowRootType", "user-agent"}, {"children", Json::array({element("div", 6, {"role", "slider"})})}}});
  Json same = element("iframe", 7);
  same["frameId"] = "F1";
  same["contentDocument"] = document({element("button", 8)}, "OWN");
  Json odd = element("iframe", 9);
  odd["frameId"] = 3;
  odd["contentDocument"] = document({element("button", 10)}, "OWN");
  Json bare = element("iframe", 11);
  bare["contentDocument"] = document({element("button", 12)}, "OWN");
  EXPECT_EQ(walk(document({host, range, same, odd, bare}), "MAIN"),
            (Lines{"div 1 [role=group] MAIN top", "button 2 [-] MAIN top", "input 3 [-] MAIN top",
                   "textarea 4 [-] MAIN top", "input 5 [type=range] MAIN top", "button 8 [-] F1 sub",
                   "button 10 [-] - sub", "button 12 [-] OWN sub"}));
}

TEST(DomRefsWalk, DeepTreesAreWalkedWithoutRecursion) {
  // On a 512 KiB stack, deeper than a recursive walk would get.
  constexpr int kDepth = 10000;
  Json root = element("button", kDepth);
  for (int level = kDepth - 1; level > 0; --level) {
    Json parent{{"nodeType", 1}, {"nodeName", "div"}, {"children", Json::array()}};
    parent["children"].push_back(std::move(root));
    root = std::move(parent);
  }
  struct Run {
    const Json* root;
    Lines lines;
  } run{&root, {}};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  auto* self = static_cast<Run*>(argument);
                  self->lines = walk(*self->root);
                  return nullptr;
                },
                &run),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(run.lines, (Lines{"button 10000 [-] - top"}));
}

class DomRefsScripted : public ::testing::Test {
 protected:
  void SetUp() override { target_id_ = tab_.target_id; }

  std::expected<DomRefsSnapshot, BrowserRefusal> snapshot(const char* tab = "tab-a") {
    return collect_dom_documents(*engine_, tool::CallContext{}, "s", target_id_, tab);
  }

  // The tab's documents by session: "S" is the tab, others its frames.
  void documents(std::map<std::string, Scripted> by_session) {
    scripted_.on("DOM.getDocument", [by_session](const Json& request) {
      const auto found = by_session.find(request.value("sessionId", ""));
      return found == by_session.end() ? error_of(-32000, "no such session") : found->second;
    });
  }
  void frame_trees(std::map<std::string, Scripted> by_session) {
    scripted_.on("Page.getFrameTree", [by_session](const Json& request) {
      const auto found = by_session.find(request.value("sessionId", ""));
      return found == by_session.end() ? error_of(-32000, "no such session") : found->second;
    });
  }
  static Scripted tree(const std::string& main, const std::string& loader, std::vector<std::pair<std::string, std::string>> children = {}) {
    Json child_frames = Json::array();
    for (const auto& [id, child_loader] : children) {
      child_frames.push_back(Json{{"frame", {{"id", id}, {"loaderId", child_loader}}}});
    }
    return result_of(
        Json{{"frameTree", {{"frame", {{"id", main}, {"loaderId", loader}}}, {"childFrames", child_frames}}}});
  }
  static Scripted root_of(Json root) { return result_of(Json{{"root", std::move(root)}}); }

  // One line a ref: "ref node [label] frame identity key".
  static std::vector<std::string> lines(const DomRefsSnapshot& s) {
    std::vector<std::string> out;
    for (const auto& [ref, entry] : s.refs) {
      out.push_back(ref.substr(ref.find(':')) + " " + entry.node_id + " " + std::to_string(entry.backend_node_id) +
                    " " + std::string(frame_kind_name(entry.frame_kind)) + " " +
                    (entry.frame_identity ? entry.frame_identity->first + "/" + entry.frame_identity->second : "-") +
                    " " + entry.frame_key.value_or("-"));
    }
    return out;
  }

  testing::ScriptedSnapshotTab tab_;
  testing::ScriptedBrowser& scripted_ = tab_.browser;
  std::shared_ptr<BrowserToolState>& state_ = tab_.state;
  std::shared_ptr<BrowserEngine>& engine_ = tab_.engine;
  std::string target_id_;
};

TEST_F(DomRefsScripted, WithoutAFrameTreeOnlyTheMainDocumentIsRead) {
  Json frame = element("iframe", 2);
  frame["frameId"] = "C1";
  frame["contentDocument"] = document({element("button", 3)});
  documents({{"S", root_of(document({element("button", 1), frame}, "M"))}});
  frame_trees({{"S", error_of(-32601, "'Page.getFrameTree' wasn't found")}});
  auto taken = snapshot();
  ASSERT_TRUE(taken.has_value()) << taken.error().message;
  EXPECT_EQ(lines(*taken), (Lines{":0 button 1 main - -"}));
  EXPECT_TRUE(taken->frames_not_inspected);
  EXPECT_EQ(taken->url, "https://pages.test/");
  for (const auto& method : scripted_.methods()) EXPECT_NE(method, "Target.setAutoAttach");

  // Another failure of the frame tree ends the snapshot; the previous one stays.
  frame_trees({{"S", error_of(-32000, "boom")}});
  auto failed = snapshot();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Page.getFrameTree failed: CDP Page.getFrameTree failed (-32000): boom");
  EXPECT_TRUE(resolve_page_ref(*state_->store, "s", target_id_, "tab-a", page_ref_text(taken->number, 0)));
}

TEST_F(DomRefsScripted, FramesInProcessAndOutOfProcessEachDetachedAfterwards) {
  Json known = element("iframe", 2);
  known["frameId"] = "C1";
  known["contentDocument"] = document({element("button", 3)});
  Json unknown = element("iframe", 4);
  unknown["frameId"] = "C9";
  unknown["contentDocument"] = document({element("button", 5)});
  documents({{"S", root_of(document({element("button", 1), known, unknown}, "M"))},
             {"F1", error_of(-32000, "frame gone")},
             {"F2", root_of(document({element("a", 6, {"href", "/x"})}, "O2"))}});
  frame_trees({{"S", tree("M", "LM", {{"C1", "L1"}})}, {"F1", tree("O1", "LO1")}, {"F2", tree("O2", "LO2")}});
  auto attached = [](const char* session, const char* target) {
    return cdp_event("Target.attachedToTarget",
                     Json{{"sessionId", session},
                          {"targetInfo", {{"targetId", target}, {"type", "iframe"}}},
                          {"waitingForDebugger", false}},
                     "S");
  };
  scripted_.on("Target.setAutoAttach", [&](const Json& request) {
    Scripted out = result_of(Json::object());
    if (request["params"]["autoAttach"] == true) {
      out.events_before = {attached("F1", "T1"), attached("F2", "T2")};
    }
    return out;
  });
  auto taken = snapshot();
  ASSERT_TRUE(taken.has_value()) << taken.error().message;
  EXPECT_EQ(lines(*taken), (Lines{":0 button 1 main M/LM -", ":1 button 3 iframe C1/L1 -", ":2 a 6 oopif O2/LO2 T2"}));
  EXPECT_FALSE(taken->frames_not_inspected);
  EXPECT_EQ(taken->frames_read, 1u);
  // Auto-attach off, then each frame detached in attach order, the skipped
  // one included.
  std::vector<std::string> cleanup;
  for (const Json& request : scripted_.received()) {
    const std::string method = request.value("method", "");
    if (method == "Target.setAutoAttach") cleanup.push_back(method + " " + request["params"]["autoAttach"].dump());
    if (method == "Target.detachFromTarget") cleanup.push_back(method + " " + request["params"]["sessionId"].get<std::string>());
  }
  EXPECT_EQ(cleanup, (Lines{"Target.setAutoAttach true", "Target.setAutoAttach false", "Target.detachFromTarget F1",
                            "Target.detachFromTarget F2"}));

  // A browser without auto-attach: the tab's own refs, frames not inspected.
  scripted_.on("Target.setAutoAttach", error_of(-32601, "'Target.setAutoAttach' wasn't found"));
  auto without = snapshot();
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(without->refs.size(), 2u);
  EXPECT_TRUE(without->frames_not_inspected);
  scripted_.on("Target.setAutoAttach", error_of(-32000, "denied"));
  auto denied = snapshot();
  ASSERT_FALSE(denied.has_value());
  EXPECT_EQ(denied.error().message, "Target.setAutoAttach failed: CDP Target.setAutoAttach failed (-32000): denied");
}

// The first attach becomes the tab's registered page session ("W"), which
// the connection keeps; the snapshot works on a session of its own ("S").
// Once its commands are done it turns off what it turned on (the DOM
// domain, the frames' auto-attach, the frames' sessions) and its own
// session is detached; the registered one is never touched. Also after a
// document that failed, and after a stopped call.
TEST_F(DomRefsScripted, WhatTheSnapshotTurnedOnGoesAndItsOwnSessionIsDetached) {
  int attaches = 0;
  scripted_.on("Target.attachToTarget",
               [&](const Json&) { return result_of(Json{{"sessionId", ++attaches == 1 ? "W" : "S"}}); });
  frame_trees({{"S", tree("M", "LM")}, {"F1", tree("O1", "LO1")}});
  scripted_.on("Target.setAutoAttach", [&](const Json& request) {
    Scripted out = result_of(Json::object());
    if (request["params"]["autoAttach"] == true) {
      out.events_before = {cdp_event("Target.attachedToTarget",
                                     Json{{"sessionId", "F1"},
                                          {"targetInfo", {{"targetId", "T1"}, {"type", "iframe"}}},
                                          {"waitingForDebugger", false}},
                                     "S")};
    }
    return out;
  });
  documents({{"S", root_of(document({element("button", 1)}, "M"))}, {"F1", root_of(document({}, "O1"))}});
  // The commands from `from` on: where each went, and whom a detach named.
  auto commands_from = [&](std::size_t from) {
    std::vector<std::string> out;
    const auto received = scripted_.received();
    for (std::size_t i = from; i < received.size(); ++i) {
      const Json& request = received[i];
      const std::string method = request.value("method", "");
      std::string line = method + " " + request.value("sessionId", "-");
      if (method == "Target.detachFromTarget") line += " of " + request["params"]["sessionId"].get<std::string>();
      out.push_back(std::move(line));
    }
    return out;
  };
  auto taken = snapshot();
  ASSERT_TRUE(taken.has_value()) << taken.error().message;
  EXPECT_EQ(commands_from(0),
            (Lines{"Target.attachToTarget -", "Page.enable W", "Target.attachToTarget -", "DOM.getDocument S",
                   "Page.getFrameTree S", "Target.setAutoAttach S", "Page.getFrameTree F1", "DOM.getDocument F1",
                   "DOM.disable S", "Target.setAutoAttach S", "Target.detachFromTarget S of F1",
                   "Target.detachFromTarget - of S"}));

  documents({{"S", error_of(-32000, "document gone")}});
  std::size_t before = scripted_.received().size();
  auto failed = snapshot();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "DOM.getDocument failed: CDP DOM.getDocument failed (-32000): document gone");
  EXPECT_EQ(commands_from(before), (Lines{"Target.attachToTarget -", "DOM.getDocument S", "DOM.disable S",
                                          "Target.detachFromTarget - of S"}));

  // A call stopped while its document is read still gives back its session.
  std::stop_source stop;
  scripted_.on("DOM.getDocument", [&](const Json&) {
    stop.request_stop();
    return result_of(Json::object());
  });
  before = scripted_.received().size();
  tool::CallContext stopped;
  stopped.stop = stop.get_token();
  auto interrupted = collect_dom_documents(*engine_, stopped, "s", target_id_, "tab-a");
  ASSERT_FALSE(interrupted.has_value());
  const Lines after = commands_from(before);
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ((Lines{after.end() - 2, after.end()}), (Lines{"DOM.disable S", "Target.detachFromTarget - of S"}));
}

TEST_F(DomRefsScripted, TheCapNumbersAndTheRecordingThatReplaces) {
  frame_trees({{"S", error_of(-32601, "unsupported")}});
  auto buttons = [](int count) {
    std::vector<Json> children;
    for (int i = 1; i <= count; ++i) children.push_back(element("button", i));
    return root_of(document(children));
  };
  documents({{"S", buttons(301)}});
  auto over = snapshot();
  ASSERT_TRUE(over.has_value());
  ASSERT_EQ(over->refs.size(), 300u);
  EXPECT_TRUE(over->truncated);
  EXPECT_EQ(over->refs.back().first, page_ref_text(over->number, 299));
  EXPECT_EQ(over->refs.back().second.backend_node_id, 300);
  documents({{"S", buttons(300)}});
  auto exact = snapshot("tab-b");
  ASSERT_TRUE(exact.has_value());
  EXPECT_FALSE(exact->truncated);
  // Numbers are the process's, across tabs.
  EXPECT_EQ(exact->number, over->number + 1);
  const auto ref = [&](const char* tab, std::uint64_t number, std::uint32_t index) {
    return resolve_page_ref(*state_->store, "s", target_id_, tab, page_ref_text(number, index));
  };
  ASSERT_TRUE(ref("tab-a", over->number, 299));
  EXPECT_EQ(ref("tab-a", over->number, 299)->node_id, "button");
  EXPECT_EQ(ref("tab-a", over->number, 299)->ref_kind, 0);

  // A page without refs still replaces the tab's snapshot; the other tab keeps its own.
  documents({{"S", root_of(document({}))}});
  auto empty = snapshot();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->refs.empty());
  EXPECT_EQ(ref("tab-a", over->number, 0).error().kind, BrowserRefusalKind::ref_stale);
  EXPECT_TRUE(ref("tab-b", exact->number, 0));

  // A reply without a root: no refs, no URL, no error.
  documents({{"S", result_of(Json::object())}});
  auto rootless = snapshot();
  ASSERT_TRUE(rootless.has_value());
  EXPECT_TRUE(rootless->refs.empty());
  EXPECT_EQ(rootless->url, "");

  // Refusals before any browser work, and the document's own failure.
  EXPECT_EQ(snapshot("tab-z").error(), tab_not_found_refusal("tab-z", target_id_));
  EXPECT_EQ(collect_dom_documents(*engine_, tool::CallContext{}, "other", target_id_, "tab-a").error(),
            binding_stale_refusal(target_id_));
  documents({{"S", error_of(-32000, "message is too large")}});
  EXPECT_EQ(snapshot().error().message, "DOM.getDocument failed: CDP DOM.getDocument failed (-32000): message is too large");
}

}  // namespace dom_refs_test
}  // namespace zor::driver::core::browser
