// The DOM walk's records, the page nodes of an accessibility reply joined
// to them and to the layout, the occlusion pass and the text rules.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "driver/core/browser/snapshot/page_capture.h"

namespace zor::driver::core::browser::page_capture_tests {
namespace {

using namespace std::chrono_literals;

Json element(std::int64_t id, const std::string& name, std::vector<std::string> attributes = {},
             std::vector<Json> children = {}) {
  Json node = Json::object();
  node["nodeType"] = 1;
  node["nodeName"] = name;
  node["backendNodeId"] = id;
  node["attributes"] = attributes;
  if (!children.empty()) node["children"] = children;
  return node;
}

Json text_node(std::int64_t id, const std::string& text) {
  return Json{{"nodeType", 3}, {"nodeName", "#text"}, {"backendNodeId", id}, {"nodeValue", text}};
}

Json document(std::vector<Json> children, std::optional<std::string> frame = "F0") {
  Json node = Json{{"nodeType", 9}, {"nodeName", "#document"}, {"backendNodeId", 1}};
  if (frame) node["frameId"] = *frame;
  node["children"] = children;
  return node;
}

DomRecords walk(const Json& root, std::optional<std::string> frame = "F0") {
  DomRecords records;
  std::int64_t order = 0;
  walk_dom_nodes(root, DomWalkStart{false, false, std::nullopt, frame}, order, records);
  return records;
}

Json ax_node(const std::string& id, std::optional<std::int64_t> backend, const std::string& role,
             std::optional<std::string> name = std::nullopt) {
  Json node = Json::object();
  node["nodeId"] = id;
  node["role"] = Json{{"type", "role"}, {"value", role}};
  if (backend) node["backendDOMNodeId"] = *backend;
  if (name) node["name"] = Json{{"type", "computedString"}, {"value", *name}};
  return node;
}

Json ax_reply(std::vector<Json> nodes) { return Json{{"nodes", nodes}}; }

LayoutSnapshotEntry entry_at(double x, double y, double w, double h, std::optional<std::int64_t> paint = std::nullopt,
                             std::unordered_map<std::string, std::string> styles = {}) {
  LayoutSnapshotEntry entry;
  entry.bounds = LayoutRect{x, y, w, h};
  entry.paint_order = paint;
  entry.styles = std::move(styles);
  return entry;
}

constexpr ViewportRect kViewport{true, 0, 0, 1000, 800};

const PageNode* find_node(const PageCapture& capture, const std::string& id) {
  for (const PageNode& node : capture.nodes) {
    if (node.node_id == id) return &node;
  }
  return nullptr;
}

TEST(DomWalk, OrderParentsFramesAndMarks) {
  Json frame_owner = element(20, "IFRAME");
  frame_owner["frameId"] = "F1";
  frame_owner["contentDocument"] =
      Json{{"nodeType", 9}, {"nodeName", "#document"}, {"backendNodeId", 21}, {"frameId", "ignored"},
           {"children", Json::array({element(22, "button")})}};
  Json host = element(30, "div", {}, {element(31, "span")});
  host["shadowRoots"] = Json::array({Json{{"nodeType", 11}, {"nodeName", "#document-fragment"},
                                          {"backendNodeId", 32}, {"children", Json::array({element(33, "a")})}}});
  const Json root = document({element(2, "HTML", {}, {
      element(3, "body", {}, {
          element(4, "div", {"hidden", ""}, {element(5, "p", {}, {element(6, "b")})}),
          element(7, "div", {"aria-hidden", " TRUE "}),
          element(8, "div", {"aria-hidden", "false"}),
          element(9, "div", {"style", "color: red; DISPLAY : none !important"}, {element(10, "i")}),
          element(11, "div", {"style", "visibility:hidden"}, {element(12, "i")}),
          element(13, "div", {"style", "opacity: 0"}),
          element(14, "div", {"style", "display:none; display:block"}),
          element(15, "div", {"STYLE", "opacity:0.5", "style", "display:none"}),
          frame_owner,
          host,
      })})});
  const DomRecords records = walk(root);
  ASSERT_EQ(records.records.size(), 22u);
  const DomNodeRecord& html = records.records.at(2);
  EXPECT_EQ(html.node_name, "html");
  EXPECT_EQ(html.parent_backend_node_id, 1);
  EXPECT_EQ(html.order_index, 1);
  EXPECT_EQ(html.frame_id, "F0");

  struct Mark {
    std::int64_t id;
    bool hidden;
    bool subtree;
  };
  const Mark marks[] = {{4, true, false},  {5, true, false},  {6, true, false},   {7, true, false},
                        {8, false, false}, {9, true, true},   {10, true, true},   {11, true, false},
                        {12, true, false}, {13, true, true},  {14, false, false}, {15, false, false},
                        {22, false, false}, {33, false, false}};
  for (const Mark& mark : marks) {
    const DomNodeRecord& record = records.records.at(mark.id);
    EXPECT_EQ(record.hidden, mark.hidden) << mark.id;
    EXPECT_EQ(record.hidden_subtree, mark.subtree) << mark.id;
  }
  // Roots of hidden marks: 4, 7, 9, 11, 13 (their descendants are not roots).
  EXPECT_EQ(records.hidden_elements, 5u);
  // The first of two attributes that differ only in case is kept.
  EXPECT_EQ(records.records.at(15).attributes.at("style"), "opacity:0.5");

  // The frame's document takes the owner's frame id; the shadow tree its host's.
  EXPECT_EQ(records.records.at(22).frame_id, "F1");
  EXPECT_EQ(records.records.at(22).parent_backend_node_id, 21);
  EXPECT_EQ(records.records.at(21).parent_backend_node_id, 20);
  EXPECT_EQ(records.records.at(33).frame_id, "F0");
  EXPECT_EQ(records.records.at(32).parent_backend_node_id, 30);
  // Pre-order: light children before the shadow tree.
  EXPECT_LT(records.records.at(31).order_index, records.records.at(32).order_index);
  EXPECT_LT(records.records.at(22).order_index, records.records.at(30).order_index);

  EXPECT_TRUE(is_dom_ancestor(records, 3, 6));
  EXPECT_TRUE(is_dom_ancestor(records, 20, 22));
  EXPECT_FALSE(is_dom_ancestor(records, 6, 3));
  EXPECT_FALSE(is_dom_ancestor(records, 6, 6));
  EXPECT_FALSE(is_dom_ancestor(records, 3, 999));
}

TEST(DomWalk, HostileShapesEndWithoutRecursion) {
  // A chain 20,000 deep (written as text: building it node by node costs
  // more than the walk), members of the wrong types, and a parent cycle.
  constexpr int kDepth = 20000;
  std::string text;
  for (int id = kDepth; id >= 1; --id) {
    text += R"({"nodeType":1,"nodeName":"DIV","backendNodeId":)" + std::to_string(id) + R"(,"children":[)";
  }
  for (int id = 1; id <= kDepth; ++id) text += "]}";
  const Json deep = Json::parse(text);
  const DomRecords chain = walk(deep);
  EXPECT_EQ(chain.records.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(chain.records.at(1).order_index, kDepth - 1);
  EXPECT_TRUE(is_dom_ancestor(chain, kDepth, 1));

  const Json odd = Json{{"nodeType", 1.0}, {"nodeName", 7}, {"backendNodeId", 5.0}, {"attributes", "x"},
                        {"children", Json::array({1, "two", nullptr, element(9, "a", {"href"})})},
                        {"shadowRoots", "none"}, {"contentDocument", 3}};
  const DomRecords records = walk(odd);
  ASSERT_EQ(records.records.size(), 1u);
  EXPECT_TRUE(records.records.at(9).attributes.empty());  // a last name without a value is ignored
  EXPECT_EQ(records.records.at(9).parent_backend_node_id, std::nullopt);

  DomRecords cycle;
  cycle.records[1].parent_backend_node_id = 2;
  cycle.records[2].parent_backend_node_id = 1;
  EXPECT_FALSE(is_dom_ancestor(cycle, 3, 1));
  EXPECT_TRUE(is_dom_ancestor(cycle, 2, 1));
}

TEST(NodeText, NormalisationValuesAndTextNodes) {
  EXPECT_EQ(normalize_node_text("  a \t\n b  "), "a b");
  EXPECT_EQ(normalize_node_text("a\u00a0b\u2007c\u200bd\u200de\u202ff\u2060g\ufeffh\ue000i\uf8ffj"),
            "a b c d e f g h i j");
  EXPECT_EQ(normalize_node_text("\u200b \ue123 "), std::nullopt);
  EXPECT_EQ(normalize_node_text(""), std::nullopt);
  EXPECT_EQ(normalize_node_text("\xff x"), "\xff x");  // a stray byte is kept
  const std::string at_limit(1000, 'e');
  EXPECT_EQ(normalize_node_text(at_limit), at_limit);
  EXPECT_EQ(normalize_node_text(at_limit + "f"), at_limit);
  std::string accents;
  for (int i = 0; i < 1001; ++i) accents += "\u00e9";
  EXPECT_EQ(normalize_node_text(accents)->size(), 2000u);  // 1000 characters of two bytes

  EXPECT_EQ(ax_value_text(nullptr), std::nullopt);
  const Json string_value = Json::parse(R"({"value": "x"})");
  EXPECT_EQ(ax_value_text(&string_value), "x");
  const Json boolean = Json::parse(R"({"value": false})");
  EXPECT_EQ(ax_value_text(&boolean), "false");
  const Json number = Json::parse(R"({"value": 2.5})");
  EXPECT_EQ(ax_value_text(&number), "2.5");
  const Json object = Json::parse(R"({"value": {"a": 1}})");
  EXPECT_EQ(ax_value_text(&object), std::nullopt);

  const std::unordered_map<std::string, std::string> names{{"p", "Save"}};
  PageNode text;
  text.role = "statictext";
  text.parent_id = "p";
  text.name = "Save";
  EXPECT_FALSE(keep_text_node(names, text));
  text.name = "Save ";
  EXPECT_TRUE(keep_text_node(names, text));
  text.name.reset();
  EXPECT_FALSE(keep_text_node(names, text));
  text.role = "button";
  EXPECT_TRUE(keep_text_node(names, text));
}

TEST(Interactivity, ReasonsFromRoleAttributesAndStyles) {
  DomNodeRecord record;
  record.node_name = "div";
  using R = InteractivityReason;
  struct Case {
    const char* name;
    std::string role;
    std::map<std::string, std::string> attributes;
    std::unordered_map<std::string, std::string> styles;
    std::vector<R> want;
  };
  const Case cases[] = {
      {"plain", "generic", {}, {}, {}},
      {"button role", "button", {}, {}, {R::role}},
      {"contenteditable empty", "generic", {{"contenteditable", ""}}, {}, {R::contenteditable}},
      {"contenteditable false", "generic", {{"contenteditable", " FALSE"}}, {}, {}},
      {"onclick", "generic", {{"onclick", ""}}, {}, {R::onclick}},
      {"tabindex 0", "generic", {{"tabindex", " 0 "}}, {}, {R::tabindex}},
      {"tabindex -1", "generic", {{"tabindex", "-1"}}, {}, {}},
      {"tabindex text", "generic", {{"tabindex", "x"}}, {}, {}},
      {"pointer cursor", "generic", {}, {{"cursor", "pointer"}}, {R::cursor}},
      {"pointer cursor, no pointer events", "generic", {}, {{"cursor", "pointer"}, {"pointer-events", "none"}}, {}},
      {"scrolls down", "generic", {}, {{"overflow-y", "auto"}}, {R::scrollable}},
      {"overflow hidden", "generic", {}, {{"overflow-y", "hidden"}}, {}},
  };
  for (const Case& c : cases) {
    record.attributes = c.attributes;
    LayoutSnapshotEntry layout;
    layout.styles = c.styles;
    layout.client_rect = LayoutRect{0, 0, 100, 100};
    layout.scroll_rect = LayoutRect{0, 0, 100, 400};
    EXPECT_EQ(interactivity_reasons(c.role, &record, nullptr, &layout), c.want) << c.name;
  }
  record.attributes = {{"onclick", ""}};
  const std::map<std::string, Json> disabled{{"disabled", true}};
  EXPECT_TRUE(interactivity_reasons("button", &record, &disabled, nullptr).empty());
  const std::map<std::string, Json> disabled_text{{"disabled", "true"}};
  EXPECT_FALSE(interactivity_reasons("button", &record, &disabled_text, nullptr).empty());
  EXPECT_EQ(interactivity_reasons("link", nullptr, nullptr, nullptr), std::vector<R>{R::role});
}

// A page of a heading, a link, a few controls the tree leaves out and text.
struct SmallPage {
  Json dom = document({element(2, "html", {}, {element(3, "body", {}, {
      element(4, "h1", {}, {text_node(5, "Title")}),
      element(6, "a", {"href", "/x"}, {text_node(7, "Go")}),
      element(8, "input", {"type", "Submit", "aria-label", "", "title", "Send"}),
      element(9, "input", {"type", "submit", "disabled", ""}),
      element(10, "input", {"type", "checkbox", "placeholder", "  Agree  now "}),
      element(11, "div", {"role", "BUTTON", "value", " v "}),
      element(12, "div", {"onclick", "", "style", "display:none"}),
      element(13, "span", {"tabindex", "0", "name", "n", "id", "i"}),
      element(14, "div"),
  })})});
  DomRecords records = walk(dom);
  LayoutMap layout = [] {
    LayoutMap out;
    for (std::int64_t id = 4; id <= 14; ++id) out[id] = entry_at(10, 10.0 * static_cast<double>(id), 100, 8, id);
    return out;
  }();
};

TEST(AccessibilityNodes, JoinSkipsAndDomOnlyNodes) {
  SmallPage page;
  Json ignored = ax_node("ig", 4, "heading");
  ignored["ignored"] = true;
  Json no_role = ax_node("nr", std::nullopt, "x");
  no_role.erase("role");
  Json float_id = ax_node("fl", 6, "link");
  float_id["backendDOMNodeId"] = 6.0;
  Json states = ax_node("h1", 4, "heading", " Title ");
  states["properties"] = Json::parse(R"([{"name": "focused", "value": {"type": "boolean", "value": true}},
      {"name": "level", "value": {"value": 1}}, {"name": "expanded"}, {"name": "focused", "value": {"value": false}}])");
  states["childIds"] = Json::array({"t1", 5, "t2"});
  states["parentId"] = "root";
  Json link_text = ax_node("t1", 7, "StaticText", "Go");
  link_text["parentId"] = "a1";
  Json other_text = ax_node("t2", 5, "StaticText", "Title!");
  other_text["parentId"] = "h1";
  const Json reply = ax_reply({
      ax_node("root", 1, "RootWebArea", "Page"),  // 0
      ignored,                                     // 1
      ax_node("", 4, "heading"),                   // 2
      ax_node("box", 4, "InlineTextBox"),          // 3
      no_role,                                     // 4
      states,                                      // 5
      ax_node("a1", 6, "link", "Go"),              // 6
      link_text,                                   // 7: same name as its parent
      other_text,                                  // 8: differs by one character
      float_id,                                    // 9
      ax_node("ghost", 424242, "button", "Ghost"), // 10: a backend id the DOM does not have
      ax_node("a2", 6, "link", "Go again"),        // 11: the later node of the same element
  });
  const PageCapture capture = build_accessibility_nodes(reply, page.records, page.layout, kViewport, NodeOrigin{});
  EXPECT_TRUE(capture.complete);
  std::vector<std::string> ids;
  for (const PageNode& node : capture.nodes) ids.push_back(node.node_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"root", "nr", "h1", "a1", "t2", "fl", "ghost", "a2", "dom-8", "dom-10",
                                           "dom-11", "dom-13"}));

  const PageNode* nr = find_node(capture, "nr");
  ASSERT_NE(nr, nullptr);
  EXPECT_EQ(nr->role, "unknown");
  EXPECT_EQ(nr->order_key, 4);  // its position: skipped nodes count
  EXPECT_EQ(nr->visibility, NodeVisibility::unknown);

  const PageNode* h1 = find_node(capture, "h1");
  ASSERT_NE(h1, nullptr);
  EXPECT_EQ(h1->name, "Title");
  EXPECT_EQ(h1->order_key, page.records.records.at(4).order_index);
  EXPECT_EQ(compact(Json(h1->properties)), R"({"expanded":null,"focused":false})");
  EXPECT_EQ(h1->child_ids, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(h1->parent_id, "root");
  EXPECT_EQ(h1->visibility, NodeVisibility::in_viewport);
  EXPECT_TRUE(h1->interactivity.empty());

  const PageNode* fl = find_node(capture, "fl");
  ASSERT_NE(fl, nullptr);
  EXPECT_EQ(fl->backend_node_id, std::nullopt);
  EXPECT_EQ(fl->order_key, 9);
  const PageNode* ghost = find_node(capture, "ghost");
  ASSERT_NE(ghost, nullptr);
  EXPECT_EQ(ghost->visibility, NodeVisibility::unknown);
  EXPECT_EQ(ghost->order_key, 10);

  // Input type "Submit" is compared exactly: a text box; its empty
  // aria-label ends the name search.
  const PageNode* submit = find_node(capture, "dom-8");
  ASSERT_NE(submit, nullptr);
  EXPECT_EQ(submit->role, "textbox");
  EXPECT_EQ(submit->name, std::nullopt);
  EXPECT_EQ(submit->parent_id, std::nullopt);  // body has no accessibility node here
  EXPECT_EQ(submit->order_key, page.records.records.at(8).order_index);
  const PageNode* checkbox = find_node(capture, "dom-10");
  ASSERT_NE(checkbox, nullptr);
  EXPECT_EQ(checkbox->role, "checkbox");
  EXPECT_EQ(checkbox->name, "Agree now");
  const PageNode* role_button = find_node(capture, "dom-11");
  ASSERT_NE(role_button, nullptr);
  EXPECT_EQ(role_button->role, "button");
  EXPECT_EQ(role_button->value, "v");
  const PageNode* span = find_node(capture, "dom-13");
  ASSERT_NE(span, nullptr);
  EXPECT_EQ(span->role, "generic");
  EXPECT_EQ(span->name, "n");
  EXPECT_EQ(span->interactivity, std::vector<InteractivityReason>{InteractivityReason::tabindex});
}

TEST(AccessibilityNodes, DomOnlyParentsFramesAndMalformedReplies) {
  // The later of two accessibility nodes of an element is the parent of
  // the elements below it that the tree leaves out.
  Json root = document({element(2, "form", {}, {element(3, "button"), element(4, "a", {}, {})})});
  root["children"][0]["children"].push_back(
      Json{{"nodeType", 1}, {"nodeName", "IFRAME"}, {"backendNodeId", 5}, {"frameId", "F9"},
           {"contentDocument", document({element(6, "button")}, std::nullopt)}});
  const DomRecords records = walk(root);
  const Json reply = ax_reply({ax_node("f1", 2, "form"), ax_node("f2", 2, "form")});
  const PageCapture main = build_accessibility_nodes(reply, records, {}, kViewport, NodeOrigin{});
  ASSERT_NE(find_node(main, "dom-3"), nullptr);
  EXPECT_EQ(find_node(main, "dom-3")->parent_id, "f2");
  EXPECT_NE(find_node(main, "dom-6"), nullptr);  // without a frame pair, every frame's elements

  NodeOrigin framed;
  framed.frame = std::make_pair("F0", "L0");
  framed.kind = NodeOriginKind::child_frame;
  framed.target_id = "T";
  const PageCapture only_main = build_accessibility_nodes(reply, records, {}, kViewport, framed);
  EXPECT_NE(find_node(only_main, "dom-3"), nullptr);
  EXPECT_EQ(find_node(only_main, "dom-6"), nullptr);
  for (const PageNode& node : only_main.nodes) {
    EXPECT_EQ(node.frame, framed.frame);
    EXPECT_EQ(node.target_id, "T");
    EXPECT_EQ(node.origin_kind, NodeOriginKind::child_frame);
  }
  framed.frame = std::make_pair("F9", "L9");
  const PageCapture only_frame = build_accessibility_nodes(reply, records, {}, kViewport, framed);
  EXPECT_EQ(find_node(only_frame, "dom-3"), nullptr);
  EXPECT_NE(find_node(only_frame, "dom-6"), nullptr);

  DomRecords counted;
  counted.hidden_elements = 3;
  for (const Json& bad : {Json(nullptr), Json::array(), Json::parse(R"({"nodes": {}})"), Json::parse("{}")}) {
    const PageCapture empty = build_accessibility_nodes(bad, counted, {}, kViewport, NodeOrigin{});
    EXPECT_TRUE(empty.nodes.empty());
    EXPECT_FALSE(empty.complete);
    EXPECT_EQ(empty.hidden_roots, 3u);
  }
  const PageCapture odd = build_accessibility_nodes(
      Json::parse(R"({"nodes": [1, "x", null, {"nodeId": 5}, {"nodeId": "ok", "ignored": "yes", "role": {"value": 3}}]})"),
      counted, {}, kViewport, NodeOrigin{});
  ASSERT_EQ(odd.nodes.size(), 1u);
  EXPECT_EQ(odd.nodes[0].role, "3");
  EXPECT_EQ(odd.nodes[0].order_key, 4);
  EXPECT_TRUE(odd.complete);
}

// A link under a header, as the occlusion cases vary it.
struct Overlay {
  DomRecords records;
  LayoutMap layout;
  std::vector<PageNode> nodes;

  explicit Overlay(bool header_is_ancestor = false) {
    Json link = element(11, "a", {"href", "/"});
    Json header = element(10, "header", {}, header_is_ancestor ? std::vector<Json>{link} : std::vector<Json>{});
    std::vector<Json> body{header};
    if (!header_is_ancestor) body.push_back(link);
    records = walk(document({element(2, "body", {}, body)}));
    layout[10] = entry_at(0, 0, 1000, 60, 5, {{"position", "fixed"}, {"display", "block"}});
    layout[11] = entry_at(20, 10, 50, 20, 3, {{"position", "static"}});
    PageNode node;
    node.node_id = "link";
    node.backend_node_id = 11;
    node.visibility = NodeVisibility::in_viewport;
    nodes.push_back(node);
  }
  NodeVisibility run(bool exhaustive) {
    std::vector<PageNode> copy = nodes;
    if (exhaustive) {
      mark_occluded_nodes_exhaustive(copy, records, layout);
    } else {
      mark_occluded_nodes(copy, records, layout);
    }
    return copy[0].visibility;
  }
};

TEST(Occlusion, WhichElementsCoverANode) {
  struct Case {
    const char* name;
    bool header_is_ancestor;
    std::function<void(Overlay&)> change;
    NodeVisibility want;
  };
  const Case cases[] = {
      {"a fixed header over the link", false, [](Overlay&) {}, NodeVisibility::page_occluded},
      {"absolute counts as well", false, [](Overlay& o) { o.layout[10].styles["position"] = "absolute"; },
       NodeVisibility::page_occluded},
      {"the header is the link's ancestor", true, [](Overlay&) {}, NodeVisibility::in_viewport},
      {"the link is the header's ancestor", false,
       [](Overlay& o) { o.records.records.at(10).parent_backend_node_id = 11; }, NodeVisibility::in_viewport},
      {"pointer-events none", false, [](Overlay& o) { o.layout[10].styles["pointer-events"] = "none"; },
       NodeVisibility::in_viewport},
      {"pointer-events auto", false, [](Overlay& o) { o.layout[10].styles["pointer-events"] = "auto"; },
       NodeVisibility::page_occluded},
      {"opacity 0", false, [](Overlay& o) { o.layout[10].styles["opacity"] = "0"; }, NodeVisibility::in_viewport},
      {"visibility hidden", false, [](Overlay& o) { o.layout[10].styles["visibility"] = "hidden"; },
       NodeVisibility::in_viewport},
      {"position relative", false, [](Overlay& o) { o.layout[10].styles["position"] = "relative"; },
       NodeVisibility::in_viewport},
      {"position Fixed", false, [](Overlay& o) { o.layout[10].styles["position"] = "Fixed"; },
       NodeVisibility::in_viewport},
      {"no styles", false, [](Overlay& o) { o.layout[10].styles.clear(); }, NodeVisibility::in_viewport},
      {"painted below", false, [](Overlay& o) { o.layout[10].paint_order = 2; }, NodeVisibility::in_viewport},
      {"painted at the same place", false, [](Overlay& o) { o.layout[10].paint_order = 3; },
       NodeVisibility::in_viewport},
      {"no paint order", false, [](Overlay& o) { o.layout[10].paint_order.reset(); }, NodeVisibility::in_viewport},
      {"the link has no paint order", false, [](Overlay& o) { o.layout[11].paint_order.reset(); },
       NodeVisibility::in_viewport},
      {"the same box", false, [](Overlay& o) { o.layout[10].bounds = LayoutRect{20, 10, 50, 20}; },
       NodeVisibility::page_occluded},
      {"the same box shifted by one pixel", false,
       [](Overlay& o) { o.layout[10].bounds = LayoutRect{21, 10, 50, 20}; }, NodeVisibility::in_viewport},
      {"one pixel short at the bottom", false, [](Overlay& o) { o.layout[10].bounds = LayoutRect{0, 0, 1000, 29}; },
       NodeVisibility::in_viewport},
      {"a box of no height", false, [](Overlay& o) { o.layout[10].bounds = LayoutRect{0, 0, 1000, 0}; },
       NodeVisibility::in_viewport},
      {"NaN bounds", false, [](Overlay& o) { o.layout[10].bounds = LayoutRect{std::nan(""), 0, 1000, 60}; },
       NodeVisibility::in_viewport},
      {"an infinite box", false,
       [](Overlay& o) {
         const double inf = std::numeric_limits<double>::infinity();
         o.layout[10].bounds = LayoutRect{-1e300, -1e300, inf, inf};
       },
       NodeVisibility::page_occluded},
      {"the cover has no DOM record", false, [](Overlay& o) { o.records.records.erase(10); },
       NodeVisibility::page_occluded},
      {"the link is not in the viewport", false, [](Overlay& o) { o.nodes[0].visibility = NodeVisibility::offscreen; },
       NodeVisibility::offscreen},
  };
  for (const Case& c : cases) {
    Overlay overlay(c.header_is_ancestor);
    c.change(overlay);
    EXPECT_EQ(overlay.run(true), c.want) << c.name << " (every entry)";
    EXPECT_EQ(overlay.run(false), c.want) << c.name << " (grid)";
  }
}

// Random pages of positioned boxes: the grid gives the exhaustive marks.
TEST(Occlusion, GridAnswersAsEveryEntryDoes) {
  std::mt19937_64 random(20261228);
  for (int round = 0; round < 16; ++round) {
    DomRecords records;
    LayoutMap layout;
    std::vector<PageNode> nodes;
    const int count = 200;
    std::uniform_real_distribution<double> place(-600, 2600);
    std::uniform_real_distribution<double> size(0, round % 2 == 0 ? 300 : 3000);
    std::uniform_int_distribution<int> pick(0, 9);
    for (int i = 1; i <= count; ++i) {
      DomNodeRecord record;
      record.node_name = "div";
      if (i > 1 && pick(random) < 3) record.parent_backend_node_id = std::uniform_int_distribution<int>(1, i - 1)(random);
      records.records[i] = record;
      // Drawn one by one: the order a call's arguments are evaluated in is
      // the compiler's, and each compiler would build another page.
      const double x = std::round(place(random));
      const double y = std::round(place(random));
      const double w = std::round(size(random));
      const double h = std::round(size(random));
      const int paint = std::uniform_int_distribution<int>(0, 50)(random);
      LayoutSnapshotEntry entry = entry_at(x, y, w, h, paint);
      const int kind = pick(random);
      entry.styles["position"] = kind < 4 ? "absolute" : kind < 6 ? "fixed" : "static";
      if (pick(random) == 0) entry.styles["pointer-events"] = "none";
      if (pick(random) == 0) entry.styles["opacity"] = "0";
      layout[i] = entry;
      PageNode node;
      node.node_id = std::to_string(i);
      node.backend_node_id = i;
      node.visibility = NodeVisibility::in_viewport;
      nodes.push_back(node);
    }
    std::vector<PageNode> exhaustive = nodes;
    mark_occluded_nodes_exhaustive(exhaustive, records, layout);
    std::vector<PageNode> grid = nodes;
    mark_occluded_nodes(grid, records, layout);
    std::size_t occluded = 0;
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(grid[i].visibility, exhaustive[i].visibility) << "round " << round << ", node " << i;
      occluded += exhaustive[i].visibility == NodeVisibility::page_occluded ? 1 : 0;
    }
    EXPECT_GT(occluded, 0u) << "round " << round;
    EXPECT_LT(occluded, static_cast<std::size_t>(count)) << "round " << round;
  }
}

TEST(AccessibilityNodes, AFiftyThousandNodePageInBoundedTime) {
  // Half the elements have an accessibility node, a fifth of those name an
  // element the DOM does not have; a third have no layout, some have NaN or
  // negative boxes; every seventh is positioned.
  DomRecords records;
  LayoutMap layout;
  std::string reply_text = R"({"nodes":[)";
  for (std::int64_t i = 0; i < 50000; ++i) {
    const std::int64_t id = 100 + i;
    DomNodeRecord& record = records.records[id];
    record.node_name = i % 2 == 0 ? "button" : "div";
    record.parent_backend_node_id = 2;
    record.frame_id = "F0";
    record.order_index = i;
    record.attributes = {{"onclick", ""}};
    if (i % 3 != 0) {
      LayoutSnapshotEntry entry = entry_at(static_cast<double>(i % 100) * 10, static_cast<double>(i / 100) * 10, 10,
                                           10, i, {{"position", i % 7 == 0 ? "absolute" : "static"}});
      if (i % 11 == 0) entry.bounds = LayoutRect{-1, std::nan(""), -5, 10};
      layout[id] = entry;
    }
    if (i % 2 == 0) {
      if (i != 0) reply_text += ",";
      reply_text += R"({"nodeId":"n)" + std::to_string(i) + R"(","role":{"value":"button"},"backendDOMNodeId":)" +
                    std::to_string(i % 5 == 0 ? id + 1000000 : id) + "}";
    }
  }
  reply_text += "]}";
  const Json reply = Json::parse(reply_text);
  const auto started = std::chrono::steady_clock::now();
  const PageCapture capture = build_accessibility_nodes(reply, records, layout, kViewport, NodeOrigin{});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, 10s) << "the join and the occlusion pass are linear in practice";
  EXPECT_TRUE(capture.complete);
  std::size_t unknown = 0;
  for (const PageNode& node : capture.nodes) {
    if (!node.backend_node_id || !layout.contains(*node.backend_node_id)) {
      if (node.visibility != NodeVisibility::unknown) ADD_FAILURE() << node.node_id;
      ++unknown;
    }
  }
  EXPECT_GT(unknown, 0u);
}

TEST(FrameMerge, OrderKeysCountersAndCompleteness) {
  PageCapture into;
  PageNode a;
  a.node_id = "a";
  a.order_key = 7;
  PageCapture first;
  first.nodes = {a, a};
  first.hidden_roots = 2;
  first.failed_frames = 1;
  first.complete = false;
  merge_frame_capture(into, first);
  EXPECT_FALSE(into.complete);  // taken from the first capture
  EXPECT_EQ(into.nodes[1].order_key, 7);
  PageCapture second;
  second.nodes = {a};
  second.hidden_roots = 3;
  second.unrendered = 4;
  second.complete = true;
  merge_frame_capture(into, second);
  ASSERT_EQ(into.nodes.size(), 3u);
  EXPECT_EQ(into.nodes[2].order_key, 9);
  EXPECT_EQ(into.hidden_roots, 5u);
  EXPECT_EQ(into.failed_frames, 1u);
  EXPECT_EQ(into.unrendered, 4u);
  EXPECT_FALSE(into.complete);

  PageCapture empty;
  empty.complete = false;
  PageCapture whole;
  whole.complete = true;
  merge_frame_capture(empty, whole);
  EXPECT_TRUE(empty.complete);
}

}  // namespace
}  // namespace zor::driver::core::browser::page_capture_tests
