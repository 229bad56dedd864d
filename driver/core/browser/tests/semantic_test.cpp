#include "driver/core/browser/semantic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/core/browser/tests/semantic_fixture.h"

namespace zor::driver::core::browser {
namespace {

using testing::model_of;
using testing::N;
using V = NodeVisibility;

std::vector<std::string> ids_of(const std::vector<SemanticNode>& nodes) {
  std::vector<std::string> ids;
  for (const auto& node : nodes) ids.push_back(node.node_id);
  return ids;
}

struct Case {
  const char* label;
  SemanticPageModel model;
  std::uint64_t offset = 0;
  std::optional<std::string> query;
  std::optional<SemanticScope> scope;
  std::string outline;
  std::vector<std::string> ids;  // the page's nodes in rank order
  std::uint64_t total = 0;
  bool has_more = false;
  std::uint64_t next = 0;
  std::uint64_t budget = 0;
  std::uint64_t css_hidden = 0;
};

SemanticPageModel two_node_page() {
  return model_of({N("w", "rootwebarea").name("Shop"), N("b", "button").parent("w").name("Go").acts()});
}

SemanticPageModel scoped_page() {
  return model_of({
      N("w", "rootwebarea").children({"r", "s"}),
      N("r", "group").parent("w").backend(10).children({"c1", "c2"}),
      N("c1", "button").parent("r").name("A").acts(),
      N("c2", "list").parent("r").children({"g"}),
      N("g", "listitem").parent("c2").name("B"),
      N("s", "button").parent("w").name("Outside").acts(),
      N("c1", "button").frame("f2").name("Framed").backend(10),
  });
}

SemanticPageModel two_keys_page() {
  return model_of({N("w", "rootwebarea"), N("x", "region").parent("w"), N("a", "group").parent("w").name("first"),
                   N("a", "group").parent("x").name("second"), N("b", "button").parent("a").name("Child").acts()});
}

std::vector<Case> cases() {
  return {
      {.label = "an empty model",
       .model = model_of({}, 4),
       .css_hidden = 4},
      {.label = "an offset at the total",
       .model = two_node_page(),
       .offset = 2,
       .total = 2,
       .next = 2},
      {.label = "an offset past the total",
       .model = two_node_page(),
       .offset = 7,
       .total = 2,
       .next = 2},
      {.label = "a padded capitalised query matches in any ASCII case",
       .model = model_of({N("w", "rootwebarea").name("Shop"), N("b1", "button").parent("w").name("SAVE").acts(),
                          N("p1", "paragraph").parent("w").value("unsaved changes"),
                          N("t", "text").parent("w").name("other")}),
       .query = " Save\t",
       .outline = "- button \"SAVE\"\n- paragraph: unsaved changes",
       .ids = {"b1", "p1"},
       .total = 2,
       .next = 2},
      {.label = "a capital accented letter does not match its small form",
       .model = model_of({N("x", "text").name("\xC3\xA9t\xC3\xA9")}),
       .query = "\xC3\x89t\xC3\x89"},
      {.label = "the accented letter itself matches",
       .model = model_of({N("x", "text").name("\xC3\xA9t\xC3\xA9")}),
       .query = "\xC3\xA9",
       .outline = "- text \"\xC3\xA9t\xC3\xA9\"",
       .ids = {"x"},
       .total = 1,
       .next = 1},
      {.label = "word mode ranks both words above one",
       .model = model_of({N("w", "rootwebarea"), N("a", "link").parent("w").name("Settings, then open").acts(),
                          N("b", "button").parent("w").name("Open file").acts(),
                          N("c", "heading").parent("w").name("Settings"), N("d", "text").parent("w").name("close")}),
       .query = "open settings",
       .outline = "- link \"Settings, then open\"\n- button \"Open file\"\n- heading \"Settings\"",
       .ids = {"a", "b", "c"},
       .total = 3,
       .next = 3},
      {.label = "word mode counts a repeated token again",
       .model = model_of({N("a", "text").name("blue"), N("b", "text").name("red sky")}),
       .query = "blue blue red",
       .outline = "- text \"blue\"\n- text \"red sky\"",
       .ids = {"a", "b"},
       .total = 2,
       .next = 2},
      {.label = "a query of punctuation only keeps nothing",
       .model = model_of({N("w", "rootwebarea"), N("a", "button").parent("w").name("Go").acts()}),
       .query = "?!"},
      {.label = "a blank query is no query",
       .model = two_node_page(),
       .query = " \xE3\x80\x80 ",
       .outline = "- button \"Go\"",
       .ids = {"b", "w"},
       .total = 2,
       .next = 2},
      {.label = "the only match is hidden: substring mode and an empty page",
       .model = model_of({N("w", "rootwebarea"), N("h", "text").parent("w").name("secret key").vis(V::css_hidden),
                          N("k", "text").parent("w").name("key")}),
       .query = "secret key",
       .css_hidden = 1},
      {.label = "focus and dialogs first, an offscreen control below visible content",
       .model = model_of({N("w", "rootwebarea"), N("p", "paragraph").parent("w").name("Intro"),
                          N("ob", "button").parent("w").name("Later").acts().vis(V::offscreen),
                          N("ib", "button").parent("w").name("Go").acts(),
                          N("tb", "textbox").parent("w").name("Search").acts().vis(V::offscreen).state("focused", true),
                          N("dg", "dialog").parent("w").name("Cookies").vis(V::no_layout),
                          N("oc", "occluded").parent("w").vis(V::page_occluded)}),
       .outline = "- paragraph \"Intro\"\n- button \"Later\"\n- button \"Go\"\n- textbox \"Search\" [focused=true]\n"
                  "- dialog \"Cookies\"",
       .ids = {"tb", "dg", "ib", "w", "p", "ob"},
       .total = 6,
       .next = 6},
      {.label = "a scope takes exactly its subtree, root included",
       .model = scoped_page(),
       .scope = SemanticScope{std::nullopt, 10},
       .outline = "- group\n  - button \"A\"\n  - list\n    - listitem \"B\"",
       .ids = {"c1", "r", "c2", "g"},
       .total = 4,
       .next = 4},
      {.label = "a scope in another frame takes that frame's node only",
       .model = scoped_page(),
       .scope = SemanticScope{"f2", 10},
       .outline = "- button \"Framed\"",
       .ids = {"c1"},
       .total = 1,
       .next = 1},
      {.label = "a scope with a wrong frame key takes nothing",
       .model = scoped_page(),
       .scope = SemanticScope{"f9", 10}},
      {.label = "a scope whose root is missing takes nothing",
       .model = scoped_page(),
       .scope = SemanticScope{std::nullopt, 11}},
      {.label = "names, values and their absence",
       .model = model_of({N("w", "rootwebarea"), N("a", "textbox").parent("w").name("Email").value("Email"),
                          N("b", "textbox").parent("w").value("hello"), N("c", "text").parent("w").name(""),
                          N("d", "combobox").parent("w").value(""),
                          N("e", "textbox").parent("w").name("x").value("a\nb\rc\td")}),
       .outline = "- textbox \"Email\"\n- textbox: hello\n- text \"\"\n- combobox: \n- textbox \"x\": a\\nb\\rc\td",
       .ids = {"w", "a", "b", "c", "d", "e"},
       .total = 6,
       .next = 6},
      {.label = "ancestors outside the query, hidden ones too, print above the match",
       .model = model_of({N("w", "rootwebarea"), N("g", "group").parent("w").name("Wrapper").vis(V::css_hidden),
                          N("s", "section").parent("g"), N("leaf", "button").parent("s").name("Buy").acts()}),
       .query = "buy",
       .outline = "- group \"Wrapper\"\n  - section\n    - button \"Buy\"",
       .ids = {"leaf"},
       .total = 1,
       .next = 1,
       .css_hidden = 1},
      {.label = "a frame document counts depth inside itself",
       .model = model_of({N("w", "rootwebarea"), N("i", "iframe").parent("w"),
                          N("fw", "rootwebarea").frame("f").parent("i"), N("fg", "group").frame("f").parent("fw"),
                          N("fb", "button").frame("f").parent("fg").name("Inner").acts()}),
       .outline = "- iframe\n- group\n  - button \"Inner\"",
       .ids = {"fb", "w", "i", "fw", "fg"},
       .total = 5,
       .next = 5},
      {.label = "two nodes with one key: parent links reach the later one",
       .model = two_keys_page(),
       .query = "child",
       .outline = "- region\n  - group \"second\"\n    - button \"Child\"",
       .ids = {"b"},
       .total = 1,
       .next = 1},
      {.label = "two nodes with one key: both are candidates and print",
       .model = two_keys_page(),
       .query = "group",
       .outline = "- region\n- group \"first\"\n  - group \"second\"",
       .ids = {"a", "a"},
       .total = 2,
       .next = 2},
  };
}

TEST(SemanticModel, EdgeTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.label);
    const auto page = build_semantic_model(c.model, c.offset, c.query, c.scope);
    EXPECT_EQ(page.outline, c.outline);
    EXPECT_EQ(ids_of(page.nodes), c.ids);
    EXPECT_EQ(page.selected_nodes, c.ids.size());
    EXPECT_EQ(page.total_nodes, c.total);
    EXPECT_EQ(page.has_more, c.has_more);
    EXPECT_EQ(page.next_offset, c.next);
    EXPECT_EQ(page.budget, c.budget);
    EXPECT_EQ(page.css_hidden, c.css_hidden);
  }
}

TEST(SemanticModel, TheCheckboxLine) {
  const auto model = model_of({N("w", "rootwebarea"), N("f", "form").parent("w"), N("g", "group").parent("f"),
                               N("cb", "checkbox")
                                   .parent("g")
                                   .name("Remember me")
                                   .state("focusable", true)
                                   .state("checked", false)});
  const auto page = build_semantic_model(model, 0, "remember", std::nullopt);
  EXPECT_EQ(page.outline, "- form\n  - group\n    - checkbox \"Remember me\" [checked=false,focusable=true]");
  const auto last = page.outline.substr(page.outline.rfind('\n') + 1);
  EXPECT_EQ(last, R"(    - checkbox "Remember me" [checked=false,focusable=true])");
}

TEST(SemanticModel, PagesOf301Candidates) {
  const auto page_model = [](std::size_t count) {
    std::vector<SemanticNode> nodes;
    for (std::size_t i = 0; i < count; ++i) nodes.push_back(N("n" + std::to_string(i), "text"));
    return model_of(std::move(nodes));
  };
  const auto full = build_semantic_model(page_model(300), 0, std::nullopt, std::nullopt);
  EXPECT_EQ(full.selected_nodes, 300u);
  EXPECT_FALSE(full.has_more);
  EXPECT_EQ(full.budget, 0u);

  const auto model = page_model(301);
  const auto first = build_semantic_model(model, 0, std::nullopt, std::nullopt);
  EXPECT_EQ(first.nodes.size(), 300u);
  EXPECT_EQ(first.selected_nodes, 300u);
  EXPECT_TRUE(first.has_more);
  EXPECT_EQ(first.next_offset, 300u);
  EXPECT_EQ(first.budget, 1u);
  EXPECT_EQ(first.total_nodes, 301u);
  const auto second = build_semantic_model(model, first.next_offset, std::nullopt, std::nullopt);
  ASSERT_EQ(second.nodes.size(), 1u);
  EXPECT_EQ(second.nodes[0].node_id, "n300");
  EXPECT_EQ(second.outline, "- text");
  EXPECT_FALSE(second.has_more);
  EXPECT_EQ(second.next_offset, 301u);
  EXPECT_EQ(second.budget, 0u);
  // The largest offset is a page past the end, not an overflow.
  const auto past = build_semantic_model(model, std::numeric_limits<std::uint64_t>::max(), std::nullopt, std::nullopt);
  EXPECT_TRUE(past.nodes.empty());
  EXPECT_EQ(past.next_offset, 301u);
  EXPECT_FALSE(past.has_more);
}

TEST(SemanticModel, TheCensusCountsTheWholeModel) {
  auto model = model_of({N("a", "text").vis(V::css_hidden), N("b", "text").vis(V::offscreen),
                         N("c", "text").vis(V::page_occluded), N("d", "text").vis(V::no_layout),
                         N("e", "text").vis(V::unknown), N("f", "text").vis(V::unknown), N("g", "text")},
                        0);
  model.unprovable_frame = 2;
  model.not_rendered = 1;
  const auto page = build_semantic_model(model, 0, "nothing like this", SemanticScope{std::nullopt, 1});
  EXPECT_EQ(page.total_nodes, 0u);
  EXPECT_EQ(page.css_hidden, 1u);
  EXPECT_EQ(page.offscreen, 1u);
  EXPECT_EQ(page.page_occluded, 1u);
  EXPECT_EQ(page.no_layout, 1u);
  EXPECT_EQ(page.unknown, 2u);
  EXPECT_EQ(page.unprovable_frame, 2u);
  EXPECT_EQ(page.not_rendered, 1u);
  model.css_hidden = 5;
  EXPECT_EQ(build_semantic_model(model, 0, std::nullopt, std::nullopt).css_hidden, 5u);
}

TEST(SemanticModel, QueryHelpers) {
  EXPECT_EQ(normalize_semantic_query("\xC2\xA0 MiXeD \xC3\x89 \xE2\x80\xA8"), "mixed \xC3\x89");
  EXPECT_EQ(normalize_semantic_query("\t\n "), "");
  const SemanticNode node = N("n", "button").name("Save Draft").value("v2");
  EXPECT_TRUE(semantic_node_matches_query(node, "save dr"));
  EXPECT_TRUE(semantic_node_matches_query(node, "butt"));
  EXPECT_FALSE(semantic_node_matches_query(node, "Save"));  // the query comes normalised
  EXPECT_EQ(semantic_query_score(node, "  SAVE "), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(semantic_query_score(node, " "), 0u);
  // Letters and numbers of every script make tokens: Devanagari digits,
  // Roman numerals (a letter number), vulgar fractions (other numbers).
  const struct {
    const char* query;
    std::uint64_t score;
  } words[] = {
      {"draft-v2", 2},
      {"v2 v2 zz", 2},
      {"\xE0\xA5\xA9 draft", 1},
      {"draft\xE0\xA5\xA9", 0},  // a Devanagari three joins the token
      {"draft\xE2\x85\xA2", 0},  // "draftⅢ" is one token, not in the text
      {"draft \xE2\x85\xA2", 1},
      {"draft\xC2\xBD", 0},  // "draft½" is one token
      {"draft\xE2\x80\x94v2", 2},  // an em dash separates
  };
  for (const auto& w : words) {
    SCOPED_TRACE(w.query);
    EXPECT_EQ(semantic_query_score(node, w.query), w.score);
  }
  EXPECT_EQ(semantic_rank_key(N("f", "textbox").vis(V::offscreen).state("focused", true), std::nullopt),
            (SemanticRankKey{0, 0, testing::kOrderFromPosition}));
  // Focus must be the JSON value true.
  EXPECT_EQ(semantic_rank_key(N("f", "textbox").vis(V::offscreen).state("focused", "true"), std::nullopt).priority, 8);
  EXPECT_EQ(find_root_web_area(model_of({N("a", "text").name("x"), N("w", "webarea").name("Title"),
                                         N("v", "rootwebarea").name("Later")})),
            "Title");
  EXPECT_EQ(find_root_web_area(model_of({N("w", "rootwebarea"), N("v", "webarea").name("Later")})), std::nullopt);
  NodeKeySet scope_set{NodeKey{"a", std::nullopt}};
  EXPECT_TRUE(semantic_node_in_scope(std::nullopt, {}, N("z", "text")));
  EXPECT_TRUE(semantic_node_in_scope(SemanticScope{}, scope_set, N("a", "text")));
  EXPECT_FALSE(semantic_node_in_scope(SemanticScope{}, scope_set, N("a", "text").frame("f")));
}

TEST(SemanticModel, OutlineStringsEscapeControlsOnly) {
  EXPECT_EQ(outline_json_string(std::string("q\"b\\\b\t\n\f\r\x01\x1f\x7f\0", 13)),
            std::string("\"q\\\"b\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\\u0000\""));
  EXPECT_EQ(outline_json_string("\xE2\x80\xA8 \xC3\xA9 \xFF"), "\"\xE2\x80\xA8 \xC3\xA9 \xFF\"");
}

// Random models with many ties: a stable order of ties, identical pages on
// a second run, and pages that are disjoint and cover every candidate.
TEST(SemanticModel, PagingIsStableOverRandomModels) {
  std::mt19937_64 random(20261228);
  const char* roles[] = {"button", "text", "link", "dialog", "heading"};
  const V visibilities[] = {V::in_viewport, V::near_viewport, V::offscreen, V::css_hidden, V::no_layout, V::unknown};
  for (int round = 0; round < 40; ++round) {
    std::vector<SemanticNode> nodes;
    const std::size_t count = 200 + random() % 700;
    for (std::size_t i = 0; i < count; ++i) {
      N node("n" + std::to_string(i), roles[random() % 5]);
      node.order(random() % 50).vis(visibilities[random() % 6]).name(random() % 2 ? "save file" : "open");
      if (random() % 2) node.acts();
      if (i > 0 && random() % 3) node.parent("n" + std::to_string(random() % i));
      nodes.push_back(node);
    }
    const auto model = model_of(std::move(nodes));
    for (const std::optional<std::string>& query : {std::optional<std::string>(), std::optional<std::string>("save"),
                                                    std::optional<std::string>("open file")}) {
      std::vector<std::string> seen;
      std::uint64_t offset = 0;
      std::uint64_t total = 0;
      for (int pages = 0; pages < 10; ++pages) {
        const auto page = build_semantic_model(model, offset, query, std::nullopt);
        const auto again = build_semantic_model(model, offset, query, std::nullopt);
        ASSERT_EQ(ids_of(page.nodes), ids_of(again.nodes));
        ASSERT_EQ(page.outline, again.outline);
        total = page.total_nodes;
        for (std::size_t i = 0; i + 1 < page.nodes.size(); ++i) {
          const auto a = semantic_rank_key(page.nodes[i], query);
          const auto b = semantic_rank_key(page.nodes[i + 1], query);
          const bool ordered = a.score != b.score ? a.score > b.score
                               : a.priority != b.priority ? a.priority < b.priority
                                                          : a.document_order <= b.document_order;
          ASSERT_TRUE(ordered);
          if (a == b) {  // ties keep model order
            ASSERT_LT(std::stoul(page.nodes[i].node_id.substr(1)), std::stoul(page.nodes[i + 1].node_id.substr(1)));
          }
        }
        for (const auto& node : page.nodes) seen.push_back(node.node_id);
        if (!page.has_more) break;
        offset = page.next_offset;
      }
      const std::set<std::string> distinct(seen.begin(), seen.end());
      EXPECT_EQ(distinct.size(), seen.size());
      EXPECT_EQ(seen.size(), total);
    }
  }
}

// The outline's indentation against a plain walk per node, as the depth is
// defined: over random models with forward parent links (so cycles), keys
// used twice, web areas and two documents.
TEST(SemanticModel, DepthsEqualAPlainWalkOverCyclesAndRepeatedKeys) {
  std::mt19937_64 random(7);
  for (int round = 0; round < 200; ++round) {
    const std::size_t count = 2 + random() % 60;
    std::vector<SemanticNode> nodes;
    for (std::size_t i = 0; i < count; ++i) {
      // Ids repeat now and then; each node's name is its own position.
      const std::size_t id = random() % 5 == 0 && i > 0 ? random() % i : i;
      N node("k" + std::to_string(id), random() % 6 == 0 ? "webarea" : "group");
      node.name(std::to_string(i));
      if (random() % 8 != 0) node.parent("k" + std::to_string(random() % count));
      if (random() % 4 == 0) node.frame("f");
      nodes.push_back(node);
    }
    const auto model = model_of(nodes);
    // Without a query every node is on the page; with one, the matches and
    // their ancestors print.
    const auto page = build_semantic_model(model, 0, round % 2 ? std::optional<std::string>("1") : std::nullopt,
                                           std::nullopt);
    // Which positions print, and with what indentation.
    std::map<std::size_t, std::size_t> printed;
    std::size_t at = 0;
    while (at < page.outline.size()) {
      std::size_t end = page.outline.find('\n', at);
      if (end == std::string::npos) end = page.outline.size();
      const std::string line = page.outline.substr(at, end - at);
      const std::size_t spaces = line.find_first_not_of(' ');
      const std::size_t quote = line.find('"');
      printed[std::stoul(line.substr(quote + 1))] = spaces / 2;
      at = end + 1;
    }
    // The later of two nodes with one key is the one links reach.
    std::map<std::pair<std::string, std::optional<std::string>>, std::size_t> index;
    for (std::size_t i = 0; i < count; ++i) index[{nodes[i].node_id, nodes[i].frame_key}] = i;
    for (const auto& [position, indent] : printed) {
      std::set<std::size_t> visited{position};
      std::size_t depth = 0;
      std::size_t current = position;
      while (nodes[current].parent_id) {
        const auto parent = index.find({*nodes[current].parent_id, nodes[current].frame_key});
        if (parent == index.end() || !visited.insert(parent->second).second) break;
        current = parent->second;
        if (printed.contains(current)) ++depth;
      }
      ASSERT_EQ(indent, depth) << "round " << round << ", node " << position;
    }
  }
}

}  // namespace
}  // namespace zor::driver::core::browser
