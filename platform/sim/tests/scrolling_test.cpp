// Scrolled surfaces of the simulated desktop: a scroll window's bars move
// with the scroll-bar messages and the wheel it reads, an element's Scroll
// pattern moves its own surface and the content below it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "platform/accessibility.h"
#include "platform/input.h"
#include "platform/messages.h"
#include "platform/sim/desktop.h"
#include "platform/sim/faults.h"

namespace zor::platform::sim {
namespace {

namespace wm = window_message;
namespace sb = scroll_bar_code;

constexpr const char* kScrolling = R"json({
  "desktop": {"cursor": [0, 0]},
  "processes": [{"pid": 100, "image": "C:\\Apps\\List.exe", "threads": [200]}],
  "windows": [
    {"id": "list", "hwnd": "0xA10", "class": "List", "title": "List", "pid": 100, "thread": 200,
     "rect": [0, 0, 400, 300], "behaviour": "scroll",
     "scroll": {"vertical": {"max": 10, "page": 4, "position": 5}, "horizontal": {"max": 3}},
     "uia": {"id": 1, "patterns": ["Scroll"], "children": [
       {"id": 2, "control_type": "List", "rect": [0, 0, 400, 300], "patterns": ["Scroll"],
        "scroll": {"max_offset": 60, "horizontal_max_offset": 20, "large_step": 30, "small_step": 10},
        "on_scroll": [{"change": 4, "fields": {"name": "scrolled"}}],
        "children": [{"id": 3, "control_type": "ListItem", "name": "Item", "rect": [10, 100, 390, 120]}]},
       {"id": 4, "control_type": "Text", "name": "status"}]}}
  ]
})json";

class SimScrolling : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kScrolling, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    ASSERT_FALSE(desktop_->accessibility().initialize_com(Apartment::multithreaded).failed());
    automation_ = desktop_->accessibility().create_automation().value_or(AutomationRef{});
    ASSERT_TRUE(automation_);
  }
  void TearDown() override {
    automation_ = AutomationRef{};
    desktop_->accessibility().uninitialize_com();
  }

  ScrollPosition bars() const { return desktop_->scroll_position(desktop_->window("list")).value_or(ScrollPosition{-1, -1}); }

  // The tree's element with that name (the window's own for none).
  ElementRef element(const std::u16string& name) {
    auto root = automation_->element_from_handle(desktop_->window("list"));
    if (!root || !*root || name.empty()) return root.value_or(ElementRef{});
    auto condition = automation_->create_true_condition();
    auto all = (*root)->find_all(tree_scope::descendants, *condition);
    for (std::int32_t i = 0; all && *all && i < (*all)->length().value_or(0); ++i) {
      auto e = (*all)->element(i);
      auto n = e && *e ? (*e)->current_property(uia_property::name) : HrResult<Variant>{};
      if (n && n->as_string() != nullptr && *n->as_string() == name) return *e;
    }
    return {};
  }

  ScrollPatternRef scroller(const ElementRef& e) {
    auto pattern = e->current_pattern(uia_pattern::scroll);
    if (!pattern || !*pattern) return {};
    return (*pattern)->query_scroll().value_or(ScrollPatternRef{});
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  AutomationRef automation_;
};

TEST_F(SimScrolling, TheBarsMoveAsTheWindowReadsItsMessages) {
  const WindowId list = desktop_->window("list");
  const struct {
    std::uint32_t message;
    std::uint64_t code;
    ScrollPosition after;
  } steps[] = {
      {wm::vscroll, sb::line_down, {6, 0}},  {wm::vscroll, sb::page_down, {10, 0}}, {wm::vscroll, sb::line_down, {10, 0}},
      {wm::vscroll, sb::page_up, {6, 0}},    {wm::vscroll, sb::line_up, {5, 0}},    {wm::vscroll, 8, {5, 0}},
      {wm::hscroll, sb::line_up, {5, 0}},    {wm::hscroll, sb::page_down, {5, 1}},  {wm::hscroll, sb::line_down, {5, 2}},
      {wm::hscroll, sb::line_down, {5, 3}},  {wm::hscroll, sb::line_down, {5, 3}},
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(desktop_->messages().post_message(list, step.message, step.code, 0));
    EXPECT_EQ(bars(), step.after) << step.message << " " << step.code;
  }
}

TEST_F(SimScrolling, AWheelReachesTheWindowUnderTheCursor) {
  ASSERT_TRUE(desktop_->input().set_cursor_pos(50, 60));
  const auto turn = [&](std::uint32_t flags, std::int32_t delta) {
    MouseInput mouse;
    mouse.flags = flags;
    mouse.mouse_data = static_cast<std::uint32_t>(delta);
    const InputRecord record = InputRecord::mouse_input(mouse);
    return desktop_->input().send_input(std::span(&record, 1), kInputRecordSize);
  };
  // A backward notch scrolls three lines down; a forward one up; a third of
  // a notch one line; across, right is right.
  EXPECT_EQ(turn(mouse_flags::wheel, -120), 1u);
  EXPECT_EQ(bars(), (ScrollPosition{8, 0}));
  EXPECT_EQ(turn(mouse_flags::wheel, 240), 1u);
  EXPECT_EQ(bars(), (ScrollPosition{2, 0}));
  EXPECT_EQ(turn(mouse_flags::wheel, 40), 1u);
  EXPECT_EQ(bars(), (ScrollPosition{1, 0}));
  EXPECT_EQ(turn(mouse_flags::horizontal_wheel, 120), 1u);
  EXPECT_EQ(bars(), (ScrollPosition{1, 3}));
  const auto received = desktop_->received(desktop_->window("list"));
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().message, wm::mouse_horizontal_wheel);
  EXPECT_EQ(received.back().wparam, std::uint64_t{120} << 16);
  EXPECT_EQ(received.back().lparam, (std::int64_t{60} << 16) | 50);
}

TEST_F(SimScrolling, TheScrollPatternMovesItsSurfaceAndTheContentBelow) {
  const ElementRef list = element(u"");
  // The inner list: a large step is 30 px, a small one 10, on either axis.
  auto root = automation_->element_from_handle(desktop_->window("list"));
  ASSERT_TRUE(root && *root);
  auto condition = automation_->create_true_condition();
  auto all = (*root)->find_all(tree_scope::children, *condition);
  ASSERT_TRUE(all && *all);
  auto inner = (*all)->element(0);
  ASSERT_TRUE(inner && *inner);
  const ScrollPatternRef pattern = scroller(*inner);
  ASSERT_TRUE(pattern);
  ASSERT_TRUE(pattern->scroll(ScrollAmount::no_amount, ScrollAmount::large_increment));
  EXPECT_EQ(desktop_->element_scroll_position(2), (ScrollPosition{30, 0}));
  ASSERT_TRUE(pattern->scroll(ScrollAmount::small_increment, ScrollAmount::small_increment));
  EXPECT_EQ(desktop_->element_scroll_position(2), (ScrollPosition{40, 10}));
  EXPECT_EQ(pattern->scroll(static_cast<ScrollAmount>(5), ScrollAmount::no_amount).error().value, hresult::invalid_arg);
  EXPECT_EQ(desktop_->element_scroll_position(2), (ScrollPosition{40, 10}));
  // The item moved with the content; its effect ran once per act.
  auto rect = element(u"Item")->current_property(uia_property::bounding_rectangle);
  ASSERT_TRUE(rect && rect->as_rect());
  // 40 px down and 10 across in the list, 5 lines of 20 px in the window
  // around it.
  EXPECT_EQ(*rect->as_rect(), (Rect{0, -40, 380, -20}));
  EXPECT_TRUE(element(u"scrolled"));
  // The window's own element scrolls the window's bars.
  const ScrollPatternRef bars_pattern = scroller(list);
  ASSERT_TRUE(bars_pattern);
  ASSERT_TRUE(bars_pattern->scroll(ScrollAmount::no_amount, ScrollAmount::large_decrement));
  EXPECT_EQ(bars(), (ScrollPosition{1, 0}));
  std::size_t acts = 0;
  for (const auto& act : desktop_->acts()) acts += act.call == Call::scroll ? 1 : 0;
  EXPECT_EQ(acts, 3u);
}

TEST(SimScrollingFixture, RefusesWhatItCannotRead) {
  ManualClock clock;
  const struct {
    const char* window;
    const char* message;
  } cases[] = {
      {R"("scroll": {"vertical": {"max": 3}})", "only a scroll window"},
      {R"("behaviour": "scroll", "scroll": {"vertical": {"max": 3, "position": 4}})", "vertical.position"},
      {R"("behaviour": "scroll", "scroll": {"vertical": {"page": 0}})", "vertical.page"},
      {R"("behaviour": "scroll", "scroll": {"line_px": 0})", "line_px"},
      {R"("behaviour": "scroll", "scroll": {"diagonal": {}})", "diagonal"},
  };
  for (const auto& c : cases) {
    const std::string fixture = std::string(R"({"processes": [{"pid": 1, "image": "C:\\A.exe", "threads": [2]}], "windows": [{"id": "w", "class": "W", )"
                                            R"("pid": 1, "thread": 2, )") +
                                c.window + "}]}";
    auto loaded = SimDesktop::from_text(fixture, clock);
    ASSERT_FALSE(loaded) << fixture;
    EXPECT_NE(loaded.error().find(c.message), std::string::npos) << loaded.error();
    if (loaded) continue;
  }
  // The largest position is the max.
  auto loaded = SimDesktop::from_text(
      R"({"processes": [{"pid": 1, "image": "C:\\A.exe", "threads": [2]}], "windows": [{"id": "w", "class": "W", "pid": 1, "thread": 2, )"
      R"("behaviour": "scroll", "scroll": {"vertical": {"max": 3, "position": 3}}}]})",
      clock);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ((*loaded)->scroll_position((*loaded)->window("w")), (ScrollPosition{3, 0}));
}

}  // namespace
}  // namespace zor::platform::sim
