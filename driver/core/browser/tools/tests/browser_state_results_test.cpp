// The snapshot results of get_browser_state on hand-made records: every
// key in its place, absent values as null, the oopif status, and the
// semantic page's continuation and hint.

#include "driver/core/browser/tools/browser_state_results.h"

#include <gtest/gtest.h>

namespace zor::driver::core::browser {
namespace state_results_test {

std::string text_of(const contract::ToolResult& result) {
  return std::get<contract::TextContent>(result.content.at(0)).text;
}

TEST(BrowserStateResults, DomRefsSnapshot) {
  DomRefsSnapshot snapshot;
  snapshot.url = "https://pages.test/a";
  snapshot.number = 12;
  snapshot.frames_not_inspected = true;
  snapshot.frames_read = 3;  // not shown when the frames were not inspected
  PageRefRecord input;
  input.node_id = "input";
  input.name = "name=q";
  PageRefRecord frame_button;
  frame_button.node_id = "button";
  frame_button.frame_kind = FrameKind::oopif;
  snapshot.refs = {{"p12:0", input}, {"p12:1", frame_button}};
  const auto result = dom_refs_snapshot_result("bt-1", "tab-1", snapshot);
  EXPECT_EQ(text_of(result), "snapshot p12 of https://pages.test/a: 2 interactive element(s)");
  EXPECT_NE(result.is_error, true);
  EXPECT_EQ(result.structured_content->dump(),
            R"({"status":"ok","mode":"snapshot","target_id":"bt-1","tab_id":"tab-1","snapshot_id":"p12",)"
            R"("url":"https://pages.test/a","refs":[{"ref":"p12:0","node":"input","label":"name=q","frame":"main"},)"
            R"({"ref":"p12:1","node":"button","label":null,"frame":"oopif"}],"truncated":false,)"
            R"("oopif":{"status":"unsupported","frames":0}})");
  snapshot.frames_not_inspected = false;
  snapshot.truncated = true;
  snapshot.refs.clear();
  const auto attached = dom_refs_snapshot_result("bt-1", "tab-1", snapshot);
  EXPECT_EQ(text_of(attached), "snapshot p12 of https://pages.test/a: 0 interactive element(s)");
  EXPECT_EQ(attached.structured_content->at("truncated"), true);
  EXPECT_EQ(attached.structured_content->at("oopif").dump(), R"({"status":"attached","frames":3})");
}

TEST(BrowserStateResults, SemanticPage) {
  SemanticRefPage page;
  page.url = "https://pages.test/b";
  page.title = "B";
  page.outline = "- button \"Go\"";
  page.scope = "viewport";
  page.snapshot_number = 40;
  page.selected_nodes = 2;
  page.total_nodes = 9;
  page.css_hidden = 1;
  page.offscreen = 2;
  page.page_occluded = 3;
  page.no_layout = 4;
  page.unknown = 5;
  page.budget = 6;
  page.unprovable_frame = 7;
  page.not_rendered = 0;
  page.continuation = "bc-1";
  SemanticNode go;
  go.role = "button";
  go.name = "Go";
  go.states = {{"pressed", false}, {"focused", true}};
  go.actions = {NodeActionKind::click, NodeActionKind::pointer};
  go.frame_kind = FrameKind::iframe;
  go.visibility = NodeVisibility::in_viewport;
  SemanticNode text;
  text.role = "paragraph";
  text.visibility = NodeVisibility::offscreen;
  page.refs = {{"p40:0", go}};
  page.content_refs = {{"p40:1", text}};
  const auto result = semantic_snapshot_result("bt-2", "tab-2", page, false, 1);
  EXPECT_EQ(text_of(result), "semantic snapshot p40 of https://pages.test/b: 1 action ref(s), 1 content ref(s)");
  EXPECT_EQ(result.structured_content->dump(),
            R"({"status":"ok","mode":"snapshot","target_id":"bt-2","tab_id":"tab-2",)"
            R"("snapshot":{"id":"p40","format":"semantic_v2","complete":false,"scope":"viewport","selected_nodes":2,)"
            R"("total_nodes":9,"node_budget":300,"omitted":{"css_hidden":1,"offscreen":2,"page_occluded":3,)"
            R"("no_layout":4,"unknown":5,"budget":6,"unprovable_frame":7,"not_rendered":0},"continuation":"bc-1",)"
            R"("hint":null},"page":{"url":"https://pages.test/b","title":"B"},"outline":"- button \"Go\"",)"
            R"("refs":[{"ref":"p40:0","role":"button","name":"Go","value":null,)"
            R"("states":{"focused":true,"pressed":false},"actions":["click","pointer"],"frame":"iframe",)"
            R"("visibility":"in_viewport"}],"content_refs":[{"ref":"p40:1","role":"paragraph","name":null,)"
            R"("value":null,"states":{},"actions":[],"frame":"main","visibility":"offscreen"}],)"
            R"("oopif":{"status":"attached","frames":1}})");
  // The last page of an unrendered background tab.
  page.continuation.reset();
  page.not_rendered = 1;
  page.complete = true;
  const auto last = semantic_snapshot_result("bt-2", "tab-2", page, true, 1);
  const Json& snapshot = last.structured_content->at("snapshot");
  EXPECT_EQ(snapshot.at("continuation"), nullptr);
  EXPECT_EQ(snapshot.at("hint"), std::string(kNotRenderedHint));
  EXPECT_EQ(kNotRenderedHint.size(), 177u);
  EXPECT_EQ(snapshot.at("omitted").at("not_rendered"), 1);
  EXPECT_EQ(last.structured_content->at("oopif").dump(), R"({"status":"unsupported","frames":0})");
}

TEST(BrowserStateResults, ScreenshotAlone) {
  const auto result = screenshot_alone_result("bt-3", "tab-3");
  EXPECT_EQ(text_of(result), "screenshot of tab-3 (no snapshot taken; existing refs unchanged)");
  EXPECT_EQ(result.structured_content->dump(),
            R"({"status":"ok","mode":"screenshot","target_id":"bt-3","tab_id":"tab-3"})");
}

}  // namespace state_results_test
}  // namespace zor::driver::core::browser
