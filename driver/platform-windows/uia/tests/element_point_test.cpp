#include "driver/platform-windows/uia/element_point.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/uia/expand_job.h"
#include "platform/accessibility.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::uia {
namespace {

using namespace std::chrono_literals;
using platform::Point;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

// A list window: the list (2) shows content rows 100 to 300 of the screen
// and scrolls by 250 (large) and 50 (small) up to 2000. Its items are
// written at offset 0: one in view (3), one far below (4), one that brings
// itself into view (5), one that always reports itself off screen (6). A
// frozen list (7, which cannot move) holds an item below its view that says
// it is on screen (8) and one that does not say (9). A label (10) sits in
// the window outside any list. A Chromium window holds a list of its own
// with a ScrollItem element (21), and a window on a monitor left of the
// primary holds an element at negative coordinates (31).
constexpr const char* kPointDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\list.exe"}],
  "windows": [
    {"id": "list", "hwnd": "0x100", "class": "Plain", "title": "List", "pid": 100, "rect": [0, 0, 800, 600],
     "uia": {"id": 1, "children": [
       {"id": 2, "control_type": "List", "rect": [100, 100, 300, 300], "patterns": ["Scroll"],
        "scroll": {"max_offset": 2000, "large_step": 250, "small_step": 50},
        "children": [
          {"id": 3, "control_type": "ListItem", "name": "Near", "rect": [100, 120, 300, 140]},
          {"id": 4, "control_type": "ListItem", "name": "Deep", "rect": [100, 1050, 300, 1070]},
          {"id": 5, "control_type": "ListItem", "name": "Self", "rect": [100, 500, 300, 520],
           "patterns": ["ScrollItem"]},
          {"id": 6, "control_type": "ListItem", "name": "Ghost", "rect": [100, 150, 300, 170], "offscreen": true}]},
       {"id": 7, "control_type": "List", "rect": [400, 100, 600, 300], "patterns": ["Scroll"],
        "scroll": {"max_offset": 0, "large_step": 250, "small_step": 50},
        "children": [
          {"id": 8, "control_type": "ListItem", "name": "Stuck", "rect": [400, 500, 600, 520], "offscreen": false},
          {"id": 9, "control_type": "ListItem", "name": "Hidden", "rect": [400, 500, 600, 520]}]},
       {"id": 10, "control_type": "Text", "name": "Label", "rect": [10, 10, 50, 30]}]}},
    {"id": "chrome", "hwnd": "0x200", "class": "Chrome_WidgetWin_1", "title": "Web", "pid": 100,
     "rect": [1000, 0, 1800, 600],
     "uia": {"id": 20, "children": [
       {"id": 22, "control_type": "List", "rect": [1000, 100, 1200, 300], "patterns": ["Scroll"],
        "scroll": {"max_offset": 1000, "large_step": 200, "small_step": 20},
        "children": [{"id": 21, "control_type": "ListItem", "rect": [1000, 700, 1200, 720],
                      "patterns": ["ScrollItem", "ExpandCollapse"]}]}]}},
    {"id": "west", "hwnd": "0x300", "class": "Plain", "title": "West", "pid": 100, "rect": [-1920, 0, 0, 1080],
     "uia": {"id": 30, "children": [{"id": 31, "control_type": "Text", "rect": [-1001, 101, -2, 110]}]}}
  ]
})";

class ElementPointTest : public ::testing::Test {
 public:
  void SetUp() override { load(kPointDesktop); }

  void load(const std::string& text) {
    auto loaded = SimDesktop::from_text(text, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }

  WindowId id(const char* name) const { return desktop_->window(name); }

  // The element with the fixture id `wanted` below the window.
  platform::ElementRef element(const char* window, const std::u16string& name) {
    (void)desktop_->accessibility().initialize_com(platform::Apartment::multithreaded);
    platform::ElementRef found;
    auto automation = desktop_->accessibility().create_automation();
    auto root = (*automation)->element_from_handle(id(window));
    auto condition = (*automation)->create_true_condition();
    auto all = (*root)->find_all(platform::tree_scope::descendants, *condition);
    const std::int32_t length = *(*all)->length();
    for (std::int32_t i = 0; i < length; ++i) {
      auto e = *(*all)->element(i);
      auto n = e->current_property(platform::uia_property::name);
      if (n && n->as_string() != nullptr && *n->as_string() == name) found = e;
    }
    EXPECT_TRUE(found) << window;
    return found;
  }

  std::size_t acts(Call which) const {
    std::size_t n = 0;
    for (const auto& act : desktop_->acts()) n += act.call == which ? 1 : 0;
    return n;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

TEST(RectCentre, SumsInSixtyFourBitsAndTruncatesTowardZero) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    platform::Rect rect;
    Point centre;
  };
  const std::vector<Case> cases{
      {{0, 0, 11, 21}, {5, 10}},
      {{-1001, -11, -2, -2}, {-501, -6}},  // floor would give -502 and -7
      {{-3, -3, 0, 0}, {-1, -1}},
      {{kMax - 1, kMax - 1, kMax, kMax}, {kMax - 1, kMax - 1}},  // left + right overflows 32 bits
      {{kMin, kMin, kMin + 1, kMin + 1}, {kMin + 1, kMin + 1}},  // -4294967295 / 2 rounds up
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rect_centre(c.rect), c.centre) << c.rect.left << "," << c.rect.right;
  }
}

// One table of where an element ends up, and what was scrolled on the way.
TEST_F(ElementPointTest, ScrollsTheElementIntoViewOrAnswersNone) {
  struct Case {
    const char* what;
    const char* window;
    std::u16string name;
    std::optional<Point> point;
    std::size_t scroll_into_view;
    std::size_t scrolls;
  };
  const std::vector<Case> cases{
      {"in view already", "list", u"Near", Point{200, 130}, 0, 0},
      // ScrollIntoView shows its top at the list's top: one call, no
      // container touched.
      {"ScrollItem", "list", u"Self", Point{200, 110}, 1, 0},
      // 1060 down: four large steps (offset 1000, centre 60, above the
      // view), then one small step back up (offset 950, centre 110).
      {"far below", "list", u"Deep", Point{200, 110}, 0, 5},
      // Reports itself off screen in view: the list is left, and the final
      // check refuses it.
      {"always off screen", "list", u"Ghost", std::nullopt, 0, 0},
      // A list that never moves: 60 steps, then the final checks decide.
      {"frozen, says on screen", "list", u"Stuck", Point{500, 510}, 0, 60},
      {"frozen, outside the view", "list", u"Hidden", std::nullopt, 0, 60},
      // Outside every list: only the checks.
      {"outside any list", "list", u"Label", Point{30, 20}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load(kPointDesktop);
    const auto start = clock_.now();
    EXPECT_EQ(element_visible_point(*desktop_, element(c.window, c.name), id(c.window)), c.point);
    EXPECT_EQ(acts(Call::scroll_into_view), c.scroll_into_view);
    EXPECT_EQ(acts(Call::scroll), c.scrolls);
    // 15 ms after every step, on the desktop's clock.
    EXPECT_EQ(clock_.now() - start, c.scrolls * 15ms);
  }
}

TEST_F(ElementPointTest, AnUnreadableRectangleOrNoParentGivesNone) {
  // The list's rectangle cannot be read: none, though the item is near.
  {
    (void)desktop_->faults().add({Call::get_current_property, FaultTarget::element(2), std::nullopt,
                                  FaultAction::fail_hresult(platform::hresult::fail)});
    EXPECT_EQ(element_visible_point(*desktop_, element("list", u"Deep"), id("list")), std::nullopt);
    desktop_->faults().clear();
  }
  // The element's own rectangle cannot be read: none.
  {
    const auto item = element("list", u"Near");
    (void)desktop_->faults().add({Call::get_current_property, FaultTarget::element(3), std::nullopt,
                                  FaultAction::fail_hresult(platform::hresult::fail)});
    EXPECT_EQ(element_visible_point(*desktop_, item, id("list")), std::nullopt);
    desktop_->faults().clear();
  }
  // No parent in the control view and no ScrollItem: none, even in view.
  {
    (void)desktop_->faults().add(
        {Call::get_parent_element, FaultTarget::element(10), std::nullopt, FaultAction::null_result()});
    EXPECT_EQ(element_visible_point(*desktop_, element("list", u"Label"), id("list")), std::nullopt);
    desktop_->faults().clear();
  }
  // An unreadable window rectangle accepts the point.
  {
    (void)desktop_->faults().add({Call::window_rect, FaultTarget::window(id("list")), std::nullopt,
                                  FaultAction::fail(platform::os_error::invalid_window_handle)});
    EXPECT_EQ(element_visible_point(*desktop_, element("list", u"Near"), id("list")), (Point{200, 130}));
    desktop_->faults().clear();
  }
  EXPECT_EQ(element_visible_point(*desktop_, platform::ElementRef{}, id("list")), std::nullopt);
  EXPECT_EQ(element_is_offscreen(*desktop_, platform::ElementRef{}), std::nullopt);
}

TEST_F(ElementPointTest, TheWindowsRightAndBottomEdgesAreOutside) {
  const auto label = element("list", u"Label");
  struct Case {
    Point point;
    bool kept;
  };
  for (const Case& c : std::vector<Case>{{{0, 300}, true},
                                         {{300, 0}, true},
                                         {{799, 599}, true},
                                         {{800, 300}, false},
                                         {{300, 600}, false},
                                         {{-1, 300}, false}}) {
    const auto kept = visible_point_check(*desktop_, label, id("list"), c.point);
    EXPECT_EQ(kept.has_value(), c.kept) << c.point.x << "," << c.point.y;
  }
  // No window: only the element's own report.
  EXPECT_EQ(visible_point_check(*desktop_, label, WindowId{}, Point{5000, 5000}), (Point{5000, 5000}));
  EXPECT_EQ(visible_point_check(*desktop_, element("list", u"Ghost"), WindowId{}, Point{1, 1}), std::nullopt);
}

TEST_F(ElementPointTest, NegativeCoordinatesTruncateTowardZero) {
  const auto west = element("west", u"");
  EXPECT_EQ(element_visible_point(*desktop_, west, id("west")), (Point{-501, 105}));
}

// A Chromium window's root is disabled around ScrollIntoView and enabled
// again afterwards.
TEST_F(ElementPointTest, AChromiumRootIsDisabledAroundTheScroll) {
  const auto item = element("chrome", u"");
  const auto hold = desktop_->faults().add({Call::scroll_into_view, std::nullopt, std::nullopt, FaultAction::block()});
  auto answer = std::async(std::launch::async, [&] { return element_visible_point(*desktop_, item, id("chrome")); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(hold, 1, 60s));
  EXPECT_FALSE(desktop_->windows().is_enabled(id("chrome")));
  desktop_->faults().release(hold);
  EXPECT_EQ(answer.get(), (Point{1100, 110}));
  EXPECT_TRUE(desktop_->windows().is_enabled(id("chrome")));
}

// The bound: a container that never brings its element in costs 60 steps
// and 60 × 15 ms; 16 such containers nested cost 960 pauses (14.4 s), and
// a 17th above them is never asked.
TEST_F(ElementPointTest, SixteenFrozenContainersBoundTheLoop) {
  Json inner = Json{{"id", 100}, {"control_type", "ListItem"}, {"name", "Lost"}, {"rect", {0, 5000, 100, 5020}}};
  for (int level = 17; level >= 1; --level) {
    inner = Json{{"id", 100 + level},
                 {"control_type", "List"},
                 {"rect", {0, 0, 800, 500}},
                 {"patterns", {"Scroll"}},
                 {"scroll", {{"max_offset", 0}, {"large_step", 100}, {"small_step", 10}}},
                 {"children", Json::array({inner})}};
  }
  Json fixture = {{"processes", {{{"pid", 100}, {"image", "C:\\Apps\\deep.exe"}}}},
                  {"windows",
                   {{{"id", "deep"},
                     {"hwnd", "0x900"},
                     {"class", "Plain"},
                     {"title", "Deep"},
                     {"pid", 100},
                     {"rect", {0, 0, 800, 600}},
                     {"uia", {{"id", 1}, {"children", Json::array({inner})}}}}}}};
  load(fixture.dump());
  const auto start = clock_.now();
  EXPECT_EQ(element_visible_point(*desktop_, element("deep", u"Lost"), id("deep")), std::nullopt);
  EXPECT_EQ(acts(Call::scroll), 960u);
  EXPECT_EQ(clock_.now() - start, 14400ms);
  for (const auto& act : desktop_->acts()) EXPECT_NE(act.element, 101u);  // the outermost list
}

// ---- The expand job ---------------------------------------------------------

TEST_F(ElementPointTest, TheExpandJobsTexts) {
  const auto item = element("chrome", u"");
  const auto label = element("list", u"Label");
  const auto expand = [&](const platform::ElementRef& e, bool cached, bool msaa, WindowId window) {
    return uia_expand_element_job(*desktop_, ExpandRequest{e, cached, msaa, 7, window});
  };
  EXPECT_EQ(expand(item, false, false, id("chrome")).error(), "element [7] is not in the UIA cache");
  EXPECT_EQ(expand(item, true, true, id("chrome")).error(), "element [7] is not a UIA element");
  EXPECT_TRUE(expand(label, true, false, id("list")).error().starts_with("ExpandCollapsePattern unavailable: "));
  EXPECT_EQ(acts(Call::expand), 0u);

  EXPECT_TRUE(expand(item, true, false, id("chrome")).has_value());
  EXPECT_EQ(acts(Call::expand), 1u);
  EXPECT_TRUE(desktop_->windows().is_enabled(id("chrome")));

  (void)desktop_->faults().add(
      {Call::expand, std::nullopt, std::nullopt, FaultAction::fail_hresult(platform::hresult::fail)});
  const auto failed = expand(item, true, false, id("chrome"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("ExpandCollapse.Expand failed: ")) << failed.error();
  EXPECT_NE(failed.error().find("0x80004005"), std::string::npos) << failed.error();
  EXPECT_TRUE(desktop_->windows().is_enabled(id("chrome")));  // enabled again after a failure too
}

TEST_F(ElementPointTest, TheExpandJobDisablesAChromiumRootOnlyWhileItExpands) {
  const auto item = element("chrome", u"");
  const auto hold = desktop_->faults().add({Call::expand, std::nullopt, std::nullopt, FaultAction::block()});
  auto answer = std::async(std::launch::async, [&] {
    return uia_expand_element_job(*desktop_, ExpandRequest{item, true, false, 7, id("chrome")});
  });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(hold, 1, 60s));
  EXPECT_FALSE(desktop_->windows().is_enabled(id("chrome")));
  desktop_->faults().release(hold);
  EXPECT_TRUE(answer.get().has_value());
  EXPECT_TRUE(desktop_->windows().is_enabled(id("chrome")));

  // A root disabled before stays disabled.
  desktop_->faults().clear();
  (void)desktop_->windows().enable_window(id("chrome"), false);
  EXPECT_TRUE(uia_expand_element_job(*desktop_, ExpandRequest{item, true, false, 7, id("chrome")}).has_value());
  EXPECT_FALSE(desktop_->windows().is_enabled(id("chrome")));
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
