// The visibility state of one node from its DOM marks, its layout entry and
// the visual viewport.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "driver/core/browser/snapshot/visibility.h"

namespace zor::driver::core::browser::visibility_tests {
namespace {

constexpr ViewportRect kViewport{true, 100, 200, 800, 600};

LayoutSnapshotEntry box(double x, double y, double w, double h) {
  LayoutSnapshotEntry entry;
  entry.bounds = LayoutRect{x, y, w, h};
  return entry;
}

DomNodeRecord marked(bool hidden, bool subtree) {
  DomNodeRecord record;
  record.node_name = "div";
  record.hidden = hidden;
  record.hidden_subtree = subtree;
  return record;
}

TEST(NodeVisibility, MarksLayoutAndViewportTable) {
  const DomNodeRecord plain = marked(false, false);
  const DomNodeRecord hidden = marked(true, false);
  const DomNodeRecord subtree = marked(true, true);
  const LayoutSnapshotEntry big = box(0, 0, 5000, 5000);
  const LayoutSnapshotEntry inside = box(150, 250, 10, 10);
  const LayoutSnapshotEntry zero_width = box(150, 250, 0, 10);
  const LayoutSnapshotEntry zero_height = box(150, 250, 10, 0);
  const LayoutSnapshotEntry negative = box(150, 250, -5, 10);
  const LayoutSnapshotEntry no_bounds;
  const ViewportRect unknown_viewport{};
  struct Case {
    const char* name;
    const DomNodeRecord* record;
    const LayoutSnapshotEntry* layout;
    ViewportRect viewport;
    NodeVisibility want;
  };
  const Case cases[] = {
      {"nothing at all", nullptr, nullptr, kViewport, NodeVisibility::unknown},
      {"hidden subtree beats a big box in view", &subtree, &big, kViewport, NodeVisibility::css_hidden},
      {"hidden mark with a real box", &hidden, &inside, kViewport, NodeVisibility::in_viewport},
      {"hidden mark with a zero-width box", &hidden, &zero_width, kViewport, NodeVisibility::css_hidden},
      {"hidden mark without layout", &hidden, nullptr, kViewport, NodeVisibility::css_hidden},
      {"record without layout", &plain, nullptr, kViewport, NodeVisibility::unknown},
      {"layout without a record", nullptr, &inside, kViewport, NodeVisibility::in_viewport},
      {"no bounds", &plain, &no_bounds, kViewport, NodeVisibility::no_layout},
      {"zero height", &plain, &zero_height, kViewport, NodeVisibility::no_layout},
      {"negative width", &plain, &negative, kViewport, NodeVisibility::no_layout},
      {"real box, viewport unknown", &plain, &inside, unknown_viewport, NodeVisibility::unknown},
      {"zero height, viewport unknown", &plain, &zero_height, unknown_viewport, NodeVisibility::no_layout},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_node_visibility(c.record, c.layout, c.viewport), c.want) << c.name;
  }
}

TEST(NodeVisibility, EdgesOfTheViewportAndOfTheNearBand) {
  // The viewport spans x 100..900 and y 200..800.
  struct Case {
    const char* name;
    LayoutRect rect;
    NodeVisibility want;
  };
  const Case cases[] = {
      {"ends at the left edge", {90, 300, 10, 10}, NodeVisibility::near_viewport},
      {"one pixel over the left edge", {90, 300, 10.5, 10}, NodeVisibility::in_viewport},
      {"starts at the right edge", {900, 300, 10, 10}, NodeVisibility::near_viewport},
      {"ends at the top edge", {200, 190, 10, 10}, NodeVisibility::near_viewport},
      {"starts at the bottom edge", {200, 800, 10, 10}, NodeVisibility::near_viewport},
      {"starts 999 px below the bottom", {200, 1799, 10, 10}, NodeVisibility::near_viewport},
      {"starts 1000 px below the bottom", {200, 1800, 10, 10}, NodeVisibility::offscreen},
      {"ends 1000 px left of the viewport", {-910, 300, 10, 10}, NodeVisibility::offscreen},
      {"ends 999 px left of the viewport", {-909, 300, 10, 10}, NodeVisibility::near_viewport},
      {"covers the whole viewport", {0, 0, 5000, 5000}, NodeVisibility::in_viewport},
      {"NaN position", {std::nan(""), 300, 10, 10}, NodeVisibility::offscreen},
      {"infinite width", {200, 300, std::numeric_limits<double>::infinity(), 10}, NodeVisibility::in_viewport},
  };
  const DomNodeRecord plain = marked(false, false);
  for (const Case& c : cases) {
    LayoutSnapshotEntry entry;
    entry.bounds = c.rect;
    EXPECT_EQ(classify_node_visibility(&plain, &entry, kViewport), c.want) << c.name;
  }
}

TEST(NodeVisibility, ComputedStylesThatHide) {
  struct Case {
    const char* name;
    const char* value;
    bool hides;
  };
  const Case cases[] = {
      {"display", "none", true},
      {" Display ", " NONE !important ", true},
      {"display", "none!IMPORTANT", true},
      {"display", "block", false},
      {"visibility", "hidden", true},
      {"visibility", "collapse", false},
      {"opacity", "0", true},
      {"opacity", "-0.5", true},
      {"opacity", "0.01", false},
      {"opacity", "zero", false},
      {"opacity", "", false},
      {"opacity", "0px", false},
      {"cursor", "none", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(style_hides_element(c.name, c.value), c.hides) << c.name << ": " << c.value;
  }
  LayoutSnapshotEntry entry = box(150, 250, 10, 10);
  entry.styles = {{"opacity", "0"}};
  EXPECT_EQ(classify_node_visibility(nullptr, &entry, kViewport), NodeVisibility::css_hidden);
  entry.styles = {{"opacity", "0.01"}};
  EXPECT_EQ(classify_node_visibility(nullptr, &entry, kViewport), NodeVisibility::in_viewport);
  // A style hides even a box of no size.
  entry = box(150, 250, 0, 0);
  entry.styles = {{"display", "none"}};
  EXPECT_EQ(classify_node_visibility(nullptr, &entry, kViewport), NodeVisibility::css_hidden);
}

TEST(LayoutRectReading, FourNumbersFirst) {
  EXPECT_EQ(parse_layout_rect(Json::parse("[1, 2.5, 3, 4]")), (LayoutRect{1, 2.5, 3, 4}));
  EXPECT_EQ(parse_layout_rect(Json::parse("[1, 2, 3, 4, \"x\"]")), (LayoutRect{1, 2, 3, 4}));
  EXPECT_EQ(parse_layout_rect(Json::parse("[1, 2, 3]")), std::nullopt);
  EXPECT_EQ(parse_layout_rect(Json::parse("[1, 2, \"3\", 4]")), std::nullopt);
  EXPECT_EQ(parse_layout_rect(Json::parse("{\"x\": 1}")), std::nullopt);
  EXPECT_EQ(parse_layout_rect(Json(nullptr)), std::nullopt);
}

}  // namespace
}  // namespace zor::driver::core::browser::visibility_tests
