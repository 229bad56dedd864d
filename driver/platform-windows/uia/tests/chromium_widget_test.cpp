#include "driver/platform-windows/uia/chromium_widget.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::uia {
namespace {

using platform::ElementRef;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

// A host whose Chromium widget shows a page (a field in a raw-only group,
// without a window of its own), a plain child with a tree, and a widget
// whose page is an element chain 70 deep, in another host.
std::string chromium_desktop() {
  // An element chain 70 deep below a widget window's own element.
  Json nested = Json{{"control_type", "Text"}, {"name", "leaf"}};
  for (int i = 0; i < 69; ++i) nested = Json{{"control_type", "Group"}, {"children", Json::array({nested})}};
  const Json deep = Json{{"id", "deep-widget"}, {"class", "Chrome_WidgetWin_1"}, {"thread", 200},
                         {"uia", Json{{"children", Json::array({nested})}}}};
  Json desktop = Json::parse(R"json({
    "processes": [{"pid": 100, "image": "C:\\Apps\\Host.exe", "threads": [200]}],
    "windows": [
      {"id": "host", "class": "Host", "title": "Host", "pid": 100, "thread": 200, "rect": [0, 0, 400, 300],
       "children": [
         {"id": "widget", "class": "Chrome_WidgetWin_1", "thread": 200, "rect": [0, 0, 400, 200],
          "uia": {"id": 50, "children": [
            {"id": 51, "control_type": "Group", "raw_only": true, "children": [
              {"id": 52, "control_type": "Edit", "name": "field"}]}]}},
         {"id": "plain", "class": "Panel", "thread": 200, "rect": [0, 200, 400, 300],
          "uia": {"id": 60, "children": [{"id": 61, "control_type": "Button", "name": "OK"}]}}]},
      {"id": "deep-host", "class": "Host", "title": "Deep", "pid": 100, "thread": 200, "rect": [0, 0, 10, 10]}
    ]
  })json");
  desktop["windows"][1]["children"] = Json::array({deep});
  return desktop.dump();
}

class ChromiumWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto loaded = SimDesktop::from_json(Json::parse(chromium_desktop()), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    joined_ = !desktop_->accessibility().initialize_com(platform::Apartment::multithreaded).failed();
    auto automation = desktop_->accessibility().create_automation();
    ASSERT_TRUE(automation && *automation);
    automation_ = *automation;
  }
  void TearDown() override {
    automation_ = {};
    if (joined_) desktop_->accessibility().uninitialize_com();
  }

  WindowId id(const char* name) const { return desktop_->window(name); }
  ElementRef window_element(const char* name) { return *automation_->element_from_handle(id(name)); }
  // The element of the window's tree whose place in pre-order is `index`.
  ElementRef tree_element(const char* window, int index) {
    auto condition = automation_->create_true_condition();
    auto found = window_element(window)->find_all(platform::tree_scope::descendants, *condition);
    return *(*found)->element(index);
  }
  bool embedded(const ElementRef& element, bool msaa, const char* target) {
    return element_in_chromium_widget_job(*desktop_, element, msaa, id(target));
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  bool joined_ = false;
  platform::AutomationRef automation_;
};

TEST_F(ChromiumWidgetTest, AnswersWhetherTheElementSitsInsideAWidgetOfTheTarget) {
  // The field has no window of its own: found through its raw-view parents.
  EXPECT_TRUE(embedded(tree_element("widget", 1), false, "host"));
  // The widget's own element.
  EXPECT_TRUE(embedded(window_element("widget"), false, "host"));
  // The walk reaches the target before any widget.
  EXPECT_FALSE(embedded(tree_element("plain", 0), false, "host"));
  EXPECT_FALSE(embedded(window_element("host"), false, "host"));
  // MSAA and no element.
  EXPECT_FALSE(embedded(tree_element("widget", 1), true, "host"));
  EXPECT_FALSE(embedded(ElementRef{}, false, "host"));
  // The raw-view walk reads at most 64 parents: the element at depth 64
  // reaches the widget's element, the one at depth 65 does not.
  EXPECT_TRUE(embedded(tree_element("deep-widget", 63), false, "deep-host"));
  EXPECT_FALSE(embedded(tree_element("deep-widget", 64), false, "deep-host"));
}

TEST_F(ChromiumWidgetTest, AFailedParentReadAnswersFalse) {
  desktop_->faults().add({Call::get_parent_element, std::nullopt, std::nullopt, FaultAction::fail_hresult(-2147467259)});
  EXPECT_FALSE(embedded(tree_element("widget", 1), false, "host"));
  desktop_->faults().release_all();
}

TEST_F(ChromiumWidgetTest, TheControlViewWalkerPassesOverRawOnlyElements) {
  const ElementRef field = tree_element("widget", 1);
  auto raw = automation_->raw_view_walker();
  auto control = automation_->control_view_walker();
  ASSERT_TRUE(raw && *raw && control && *control);
  auto raw_parent = (*raw)->parent_element(field);
  auto control_parent = (*control)->parent_element(field);
  ASSERT_TRUE(raw_parent && *raw_parent && control_parent && *control_parent);
  EXPECT_EQ((*raw_parent)->current_property(platform::uia_property::control_type)->as_int32(),
            platform::uia_control_type::group);
  EXPECT_TRUE(*automation_->compare_elements(*control_parent, window_element("widget")));
  // A window's element has its parent window's; the desktop's has none.
  auto up = (*raw)->parent_element(window_element("widget"));
  ASSERT_TRUE(up && *up);
  EXPECT_TRUE(*automation_->compare_elements(*up, window_element("host")));
  auto root = automation_->root_element();
  auto above = (*raw)->parent_element(*root);
  ASSERT_TRUE(above);
  EXPECT_FALSE(*above);
}

// The window walk tests at most 64 windows: from a window 63 levels below
// a widget the widget is the 64th window tested, from 64 levels below it is
// not reached.
TEST(ChromiumWidgetWindowWalk, TestsAtMostSixtyFourWindows) {
  ManualClock clock;
  auto loaded = SimDesktop::from_json(Json::parse(R"json({
    "processes": [{"pid": 100, "image": "C:\\Apps\\Host.exe", "threads": [200]}],
    "windows": [{"id": "host", "class": "Host", "title": "Host", "pid": 100, "thread": 200,
                 "children": [{"id": "widget", "class": "Chrome_WidgetWin_1", "thread": 200}]}]
  })json"), clock);
  ASSERT_TRUE(loaded) << loaded.error();
  auto& desktop = **loaded;
  // c1 inside the widget, each next one inside the one before.
  std::vector<WindowId> chain{desktop.window("widget")};
  for (int level = 1; level <= 70; ++level) {
    auto made = desktop.create_window(
        Json{{"id", "c" + std::to_string(level)}, {"class", "Pane"}, {"pid", 100}, {"thread", 200}}, chain.back());
    ASSERT_TRUE(made) << made.error();
    chain.push_back(*made);
  }
  const bool joined = !desktop.accessibility().initialize_com(platform::Apartment::multithreaded).failed();
  {
    auto automation = desktop.accessibility().create_automation();
    ASSERT_TRUE(automation && *automation);
    const auto at = [&](int level) { return *(*automation)->element_from_handle(chain[level]); };
    const WindowId host = desktop.window("host");
    EXPECT_TRUE(element_in_chromium_widget_job(desktop, at(1), false, host));
    EXPECT_TRUE(element_in_chromium_widget_job(desktop, at(63), false, host));
    EXPECT_FALSE(element_in_chromium_widget_job(desktop, at(64), false, host));
    EXPECT_FALSE(element_in_chromium_widget_job(desktop, at(70), false, host));
  }
  if (joined) desktop.accessibility().uninitialize_com();
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
