#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "driver/core/browser/semantic.h"
#include "driver/core/browser/tests/semantic_fixture.h"

namespace zor::driver::core::browser {
namespace {

using testing::N;

SemanticSnapshotPage page_of(std::vector<SemanticNode> nodes, bool has_more = false) {
  SemanticSnapshotPage page;
  page.nodes = std::move(nodes);
  page.selected_nodes = page.nodes.size();
  page.total_nodes = page.nodes.size() + (has_more ? 5 : 0);
  page.has_more = has_more;
  page.next_offset = page.nodes.size();
  page.budget = has_more ? 5 : 0;
  page.outline = "- outline";
  page.css_hidden = 1, page.offscreen = 2, page.page_occluded = 3, page.no_layout = 4, page.unknown = 5;
  page.unprovable_frame = 6, page.not_rendered = 7;
  return page;
}

std::vector<std::string> texts_of(const std::vector<SemanticRef>& refs) {
  std::vector<std::string> texts;
  for (const auto& ref : refs) texts.push_back(ref.ref);
  return texts;
}

TEST(SemanticRefs, NodesWithoutABackendIdGetNoRefButKeepTheirPosition) {
  SemanticNode framed = N("b", "button").backend(41).name("Go").acts(NodeActionKind::click).acts(NodeActionKind::pointer).frame("f1");
  framed.frame_identity = {{"frame-1", "loader-1"}};
  framed.frame_kind = FrameKind::oopif;
  framed.visibility = NodeVisibility::near_viewport;
  const auto minted = mint_semantic_refs(
      12, "https://example.test/a", "Example",
      page_of({framed, N("t", "text").name("no backend"), N("p", "paragraph").backend(43).name("Body")}), true,
      "viewport", 99, 0);
  EXPECT_EQ(texts_of(minted.refs), (std::vector<std::string>{"p12:0"}));
  EXPECT_EQ(texts_of(minted.content_refs), (std::vector<std::string>{"p12:2"}));
  EXPECT_EQ(minted.refs[0].node, framed);
  ASSERT_EQ(minted.ref_map.size(), 2u);
  EXPECT_FALSE(minted.ref_map.contains(1));
  const PageRefRecord expected{"b",
                               {NodeActionKind::click, NodeActionKind::pointer},
                               "Go",
                               "f1",
                               std::pair<std::string, std::string>{"frame-1", "loader-1"},
                               FrameKind::oopif,
                               41,
                               1,
                               NodeVisibility::near_viewport};
  EXPECT_EQ(minted.ref_map.at(0), expected);
  EXPECT_EQ(minted.ref_map.at(2).node_id, "p");
  EXPECT_EQ(minted.ref_map.at(2).backend_node_id, 43);
  EXPECT_TRUE(minted.ref_map.at(2).actions.empty());
  // What is carried over.
  EXPECT_EQ(minted.carried, 99u);
  EXPECT_EQ(minted.url, "https://example.test/a");
  EXPECT_EQ(minted.title, "Example");
  EXPECT_EQ(minted.outline, "- outline");
  EXPECT_EQ(minted.scope, "viewport");
  EXPECT_EQ(minted.snapshot_number, 12u);
  EXPECT_EQ(minted.selected_nodes, 3u);
  EXPECT_EQ(minted.total_nodes, 3u);
  EXPECT_EQ((std::vector<std::uint64_t>{minted.css_hidden, minted.offscreen, minted.page_occluded, minted.no_layout,
                                        minted.unknown, minted.budget, minted.unprovable_frame, minted.not_rendered}),
            (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 0, 6, 7}));
}

TEST(SemanticRefs, CompleteOnlyWithTheFlagAndNothingMore) {
  const std::regex token("bc-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const struct {
    bool flag;
    bool has_more;
    bool complete;
  } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}, {false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.flag << c.has_more);
    const auto minted =
        mint_semantic_refs(3, "u", "t", page_of({N("a", "text").backend(1)}, c.has_more), c.flag, "query", {}, 0);
    EXPECT_EQ(minted.complete, c.complete);
    EXPECT_EQ(minted.continuation.has_value(), c.has_more);
    if (!minted.continuation) continue;
    EXPECT_EQ(minted.continuation->size(), 39u);
    EXPECT_TRUE(std::regex_match(*minted.continuation, token));
  }
  const auto first = mint_semantic_refs(3, "u", "t", page_of({}, true), true, "query", {}, 0);
  const auto second = mint_semantic_refs(3, "u", "t", page_of({}, true), true, "query", {}, 0);
  EXPECT_NE(first.continuation, second.continuation);
}

TEST(SemanticRefs, OneBackendIdTwiceGivesTwoRefsAndAnEmptyPageNone) {
  const auto twice =
      mint_semantic_refs(5, "u", "t", page_of({N("a", "text").backend(9), N("b", "text").backend(9)}), true, "v", {}, 0);
  EXPECT_EQ(texts_of(twice.content_refs), (std::vector<std::string>{"p5:0", "p5:1"}));
  EXPECT_EQ(twice.ref_map.size(), 2u);

  const auto empty = mint_semantic_refs(5, "u", "t", page_of({}), true, "v", {}, 0);
  EXPECT_TRUE(empty.refs.empty());
  EXPECT_TRUE(empty.content_refs.empty());
  EXPECT_TRUE(empty.ref_map.empty());
  EXPECT_FALSE(empty.carried.has_value());
}

TEST(SemanticRefs, IndicesCountFromTheFirstIndexAndSaturate) {
  const auto at_300 =
      mint_semantic_refs(8, "u", "t", page_of({N("a", "button").backend(1).acts(), N("b", "text").backend(2)}), true,
                         "continuation", {}, 300);
  EXPECT_EQ(texts_of(at_300.refs), (std::vector<std::string>{"p8:300"}));
  EXPECT_EQ(texts_of(at_300.content_refs), (std::vector<std::string>{"p8:301"}));

  const auto top = mint_semantic_refs(
      8, "u", "t", page_of({N("a", "text").backend(1), N("b", "text").backend(2), N("c", "text").backend(3)}), true,
      "v", {}, 4294967294U);
  EXPECT_EQ(texts_of(top.content_refs), (std::vector<std::string>{"p8:4294967294", "p8:4294967295", "p8:4294967295"}));
  // The last one at the saturated index replaces the one before it.
  ASSERT_EQ(top.ref_map.size(), 2u);
  EXPECT_EQ(top.ref_map.at(4294967295U).node_id, "c");
}

// A semantic snapshot through the store as the snapshot path runs it: the
// first page's refs and token recorded, the continuation served with the
// page numbered from its offset, and every ref still naming its own node.
TEST(SemanticRefs, PagesOfOneSnapshotKeepTheirRefsApartInTheStore) {
  BrowserStore store;
  BrowserTargetRecord bound;
  bound.pid = 4242;
  BrowserTabRecord tab;
  tab.tab_id = "tab-1";
  tab.page_target_id = "page-1";
  bound.tabs.insert(tab);
  const std::string target = browser_store_insert_target(store, "s", std::move(bound));

  std::vector<SemanticNode> nodes;
  for (int i = 0; i < 301; ++i) nodes.push_back(N("n" + std::to_string(i), "button").backend(100 + i).acts());
  SemanticPageModel model = testing::model_of(std::move(nodes));
  const std::uint64_t number = next_browser_snapshot_number();

  auto first = mint_semantic_refs(number, "u", "t", build_semantic_model(model, 0, std::nullopt, std::nullopt), true,
                                  "viewport", {}, 0);
  ASSERT_TRUE(first.continuation.has_value());
  PageSnapshotRecord snapshot;
  snapshot.number = number;
  snapshot.semantic = std::make_shared<const SemanticPageModel>(model);
  snapshot.refs = first.ref_map;
  snapshot.continuations.emplace(*first.continuation, SemanticContinuationRecord{std::nullopt, std::nullopt, 300, 0, 0});
  ASSERT_EQ(browser_store_record_snapshot(store, "s", target, "tab-1", std::move(snapshot)), SnapshotWrite::recorded);

  const auto resumed = resolve_semantic_continuation(store, "s", target, "tab-1", *first.continuation);
  ASSERT_TRUE(resumed.has_value());
  ASSERT_NE(resumed->snapshot.semantic, nullptr);
  const auto offset = resumed->continuation.offset;
  const auto second_page = build_semantic_model(*resumed->snapshot.semantic, offset, std::nullopt, std::nullopt);
  // Numbered from 0, the second page would take the first page's indices.
  const auto from_zero = mint_semantic_refs(number, "u", "t", second_page, true, "continuation", {}, 0);
  EXPECT_EQ(browser_store_serve_continuation(store, "s", target, "tab-1", *first.continuation,
                                             ContinuationPageWrite{from_zero.ref_map, std::nullopt}),
            SnapshotWrite::index_taken);
  const auto second =
      mint_semantic_refs(number, "u", "t", second_page, true, "continuation", {}, static_cast<std::uint32_t>(offset));
  EXPECT_EQ(texts_of(second.refs), (std::vector<std::string>{page_ref_text(number, 300)}));
  EXPECT_TRUE(second.complete);
  ASSERT_EQ(browser_store_serve_continuation(store, "s", target, "tab-1", *first.continuation,
                                             ContinuationPageWrite{second.ref_map, std::nullopt}),
            SnapshotWrite::recorded);
  EXPECT_EQ(resolve_page_ref(store, "s", target, "tab-1", page_ref_text(number, 0))->node_id, "n0");
  EXPECT_EQ(resolve_page_ref(store, "s", target, "tab-1", page_ref_text(number, 300))->node_id, "n300");
  EXPECT_EQ(resolve_page_ref(store, "s", target, "tab-1", page_ref_text(number, 300))->backend_node_id, 400);
  EXPECT_FALSE(resolve_semantic_continuation(store, "s", target, "tab-1", *first.continuation).has_value());
}

}  // namespace
}  // namespace zor::driver::core::browser
