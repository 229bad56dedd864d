#include "driver/platform-windows/uia/element_action.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "platform/accessibility.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::uia {
namespace {

using namespace std::chrono_literals;
using contract::outputs::ActionTransport;
using platform::Point;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;
using platform::sim::ElementAct;
using platform::sim::World;

// A plain window with one element per pattern (and one with Invoke and
// Toggle, one with none), a Chromium window, a XAML window and a GTK
// window (whose toolkit drops background clicks).
constexpr const char* kActionDesktop = R"({
  "processes": [{"pid": 100, "image": "C:\\Apps\\app.exe"}],
  "windows": [
    {"id": "plain", "hwnd": "0x100", "class": "Plain", "pid": 100, "rect": [0, 0, 800, 600],
     "uia": {"id": 1, "children": [
       {"id": 2, "control_type": "Button", "name": "Buy", "patterns": ["Invoke"]},
       {"id": 3, "control_type": "CheckBox", "name": "Gift", "patterns": ["Toggle"]},
       {"id": 4, "control_type": "Button", "name": "Wrap", "patterns": ["Invoke", "Toggle"]},
       {"id": 5, "control_type": "ListItem", "name": "Blue", "patterns": ["SelectionItem"]},
       {"id": 6, "control_type": "Text", "name": "Total"},
       {"id": 7, "control_type": "MenuItem", "name": "File", "patterns": ["ExpandCollapse"]}]}},
    {"id": "chrome", "hwnd": "0x200", "class": "Chrome_WidgetWin_1", "pid": 100, "rect": [0, 0, 800, 600],
     "uia": {"id": 10, "children": [{"id": 11, "control_type": "Button", "name": "Go", "patterns": ["Invoke"]}]}},
    {"id": "xaml", "hwnd": "0x300", "class": "Windows.UI.Core.CoreWindow", "pid": 100, "rect": [0, 0, 800, 600],
     "uia": {"id": 20, "children": [{"id": 21, "control_type": "Button", "name": "Save", "patterns": ["Invoke"]}]}},
    {"id": "gtk", "hwnd": "0x400", "class": "gdkWindowToplevel", "pid": 100, "rect": [0, 0, 800, 600],
     "uia": {"id": 30, "children": [{"id": 31, "control_type": "Text", "name": "Label"}]}}
  ]
})";

class ElementActionTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto loaded = SimDesktop::from_text(kActionDesktop, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }

  WindowId id(const char* name) const { return desktop_->window(name); }

  // The n-th element below the window (in the fixture's order).
  platform::ElementRef element(const char* window, std::int32_t n) {
    platform::ElementRef found;
    const bool joined = !desktop_->accessibility().initialize_com(platform::Apartment::multithreaded).failed();
    if (auto automation = desktop_->accessibility().create_automation(); automation && *automation) {
      auto root = (*automation)->element_from_handle(id(window));
      auto condition = (*automation)->create_true_condition();
      if (root && *root && condition) {
        if (auto all = (*root)->find_all(platform::tree_scope::descendants, *condition); all && *all) {
          if (auto e = (*all)->element(n)) found = std::move(*e);
        }
      }
    }
    if (joined) desktop_->accessibility().uninitialize_com();
    EXPECT_TRUE(found) << window << " " << n;
    return found;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

// The visibility check's stand-in for these tests: moves the point by
// (1, 1), or refuses with the given text items; counts its calls.
struct CheckStub {
  std::optional<std::vector<std::string>> refuse;
  int calls = 0;

  ElementVisibilityCheck check() {
    return [this](Point at) -> std::expected<Point, contract::ToolResult> {
      ++calls;
      if (!refuse) return Point{at.x + 1, at.y + 1};
      contract::ToolResult refusal;
      refusal.is_error = true;
      for (const auto& text : *refuse) refusal.content.emplace_back(contract::TextContent{text, std::nullopt});
      return std::unexpected(std::move(refusal));
    };
  }
};

// "performed {summary} via {route} after {failed}", "inject (x,y) after …",
// "post (x,y) after …" or "error {text}".
std::string describe(const std::expected<ElementActionOutcome, ElementActionError>& outcome) {
  if (!outcome) return "error " + outcome.error().text;
  const auto routes = [](const ActionRoutes& failed) {
    std::string text = " after [";
    for (std::size_t i = 0; i < failed.size(); ++i) {
      text += (i == 0 ? "" : ",") +
              std::string(contract::outputs::kActionTransports[static_cast<std::size_t>(failed[i])].name);
    }
    return text + "]";
  };
  const auto point = [](Point p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; };
  if (const auto* done = std::get_if<ElementActionPerformed>(&*outcome)) {
    return "performed " + done->summary + " via " +
           std::string(contract::outputs::kActionTransports[static_cast<std::size_t>(done->route)].name) +
           routes(done->failed_routes);
  }
  if (const auto* inject = std::get_if<ElementActionInjectAtPoint>(&*outcome)) {
    return "inject " + point(inject->point) + routes(inject->failed_routes);
  }
  const auto& post = std::get<ElementActionPostAtPoint>(*outcome);
  return "post " + point(post.point) + routes(post.failed_routes);
}

TEST_F(ElementActionTest, PatternsInOrderOrThePointToClick) {
  using Mode = ElementActionDeliveryMode;
  const Point at{250, 225};
  const struct Row {
    const char* name;
    const char* window;
    std::optional<std::int32_t> element;  // below the window; none: no element
    bool allow_patterns;
    Mode mode;
    bool read_while_minimized;
    std::vector<platform::sim::FaultRule> faults;
    std::optional<std::vector<std::string>> refuse;
    std::string outcome;
    std::vector<ElementAct> acts;
    int checks;
  } rows[] = {
      {"Chromium in the background: a tap at the checked point, no pattern", "chrome", 0, true, Mode::unnamed, false,
       {}, {}, "inject (251,226) after []", {}, 1},
      {"Chromium named background: the same", "chrome", 0, true, Mode::background, false, {}, {},
       "inject (251,226) after []", {}, 1},
      {"Chromium in the foreground: the patterns are tried", "chrome", 0, true, Mode::foreground, false, {}, {},
       "performed ✅ Performed UIA Invoke on [9] (screen (250,225)). via windows_uia_invoke after []",
       {{Call::invoke, 11}}, 0},
      {"Chromium refused: its text", "chrome", 0, true, Mode::unnamed, false, {},
       std::vector<std::string>{"not visible", "second"}, "error not visible", {}, 1},
      {"a refusal without text", "chrome", 0, true, Mode::unnamed, false, {}, std::vector<std::string>{},
       "error element action was refused", {}, 1},
      {"Invoke", "plain", 0, true, Mode::unnamed, false, {}, {},
       "performed ✅ Performed UIA Invoke on [9] (screen (250,225)). via windows_uia_invoke after []",
       {{Call::invoke, 2}}, 0},
      {"Toggle", "plain", 1, true, Mode::unnamed, false, {}, {},
       "performed ✅ Performed UIA Toggle on [9] (screen (250,225)). via windows_uia_toggle after []",
       {{Call::toggle, 3}}, 0},
      {"Invoke fails, Toggle acts", "plain", 2, true, Mode::unnamed, false,
       {{Call::invoke, FaultTarget::element(4), std::nullopt, FaultAction::fail_hresult(-2147467259)}}, {},
       "performed ✅ Performed UIA Toggle on [9] (screen (250,225)). via windows_uia_toggle after "
       "[windows_uia_invoke]",
       {{Call::toggle, 4}}, 0},
      {"both fail: posted at the point, both noted", "plain", 2, true, Mode::unnamed, false,
       {{Call::invoke, std::nullopt, std::nullopt, FaultAction::fail_hresult(-2147467259)},
        {Call::toggle, std::nullopt, std::nullopt, FaultAction::fail_hresult(-2147467259)}},
       {}, "post (250,225) after [windows_uia_invoke,windows_uia_toggle]", {}, 0},
      {"a list item with only SelectionItem is selected", "plain", 3, true, Mode::unnamed, false, {}, {},
       "performed ✅ Performed UIA SelectionItem.Select on [9] (screen (250,225)). via windows_uia_selection after []",
       {{Call::select, 5}}, 0},
      {"a menu item is expanded", "plain", 5, true, Mode::unnamed, false, {}, {},
       "performed ✅ Performed UIA ExpandCollapse.Expand on [9] (screen (250,225)). via "
       "windows_uia_expand_collapse after []",
       {{Call::expand, 7}}, 0},
      {"a pattern that cannot be had is passed over, not noted", "plain", 0, true, Mode::unnamed, false,
       {{Call::get_current_pattern, std::nullopt, std::nullopt, FaultAction::fail_hresult(-2147467259)}}, {},
       "post (250,225) after []", {}, 0},
      {"an interface that cannot be had is passed over, not noted", "plain", 0, true, Mode::unnamed, false,
       {{Call::query_pattern_interface, std::nullopt, std::nullopt, FaultAction::null_result()}}, {},
       "post (250,225) after []", {}, 0},
      {"no pattern: posted at the element's point", "plain", 4, true, Mode::unnamed, false, {}, {},
       "post (250,225) after []", {}, 0},
      {"no pattern on a toolkit dropping clicks: a tap at the checked point", "gtk", 0, true, Mode::unnamed, false,
       {}, {}, "inject (251,226) after []", {}, 1},
      {"the same in the foreground: posted, unchecked", "gtk", 0, true, Mode::foreground, false, {}, {},
       "post (250,225) after []", {}, 0},
      {"read while minimised: the check first, then posted", "plain", 4, true, Mode::unnamed, true, {}, {},
       "post (251,226) after []", {}, 1},
      {"read while minimised and refused", "plain", 4, true, Mode::unnamed, true, {},
       std::vector<std::string>{"window_minimized"}, "error window_minimized", {}, 1},
      {"a double or right click tries no pattern", "plain", 0, false, Mode::unnamed, false, {}, {},
       "post (250,225) after []", {}, 0},
      {"no element", "plain", std::nullopt, true, Mode::unnamed, true, {}, {}, "post (250,225) after []", {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    const std::int64_t references = desktop_->live_element_references();
    ElementActionRequest request{.element = row.element ? element(row.window, *row.element) : platform::ElementRef{},
                                 .read_while_minimized = row.read_while_minimized,
                                 .window = id(row.window),
                                 .element_index = 9,
                                 .point = at,
                                 .allow_patterns = row.allow_patterns,
                                 .delivery_mode = row.mode};
    for (const auto& fault : row.faults) desktop_->faults().add(fault);
    CheckStub stub{row.refuse};
    const auto outcome = element_action_job(*desktop_, std::move(request), stub.check());
    EXPECT_EQ(describe(outcome), row.outcome);
    EXPECT_EQ(desktop_->acts(), row.acts);
    EXPECT_EQ(stub.calls, row.checks);
    EXPECT_TRUE(desktop_->received(id(row.window)).empty());  // the job itself sends nothing
    EXPECT_TRUE(desktop_->windows().is_enabled(id(row.window)));
    EXPECT_EQ(desktop_->live_element_references(), references) << "the job kept the element";
  }
}

// The root of a XAML or Chromium window is disabled while the action call
// runs and given back the state it had, a failed call included; other
// windows are never touched.
TEST_F(ElementActionTest, TheRootIsDisabledAroundEachActionCall) {
  const struct Row {
    const char* name;
    const char* window;
    bool enabled_before;
    bool fail;
    bool disabled_during;
    std::size_t enable_calls;
  } rows[] = {
      {"XAML", "xaml", true, false, true, 2},
      {"XAML, a failed call", "xaml", true, true, false, 2},
      {"Chromium in the foreground", "chrome", true, false, true, 2},
      {"XAML, already disabled", "xaml", false, false, true, 2},
      {"a plain window", "plain", true, false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    SetUp();
    const WindowId window = id(row.window);
    if (!row.enabled_before) (void)desktop_->windows().enable_window(window, false);
    auto& faults = desktop_->faults();
    const auto enables = faults.add({Call::enable_window, std::nullopt, std::nullopt, FaultAction::delay(0ns)});
    // Held inside the action call, with the root as the call leaves it (a
    // call that fails is not held: the first rule that acts decides).
    const auto held = faults.add({Call::invoke, std::nullopt, 1,
                                  row.fail ? FaultAction::fail_hresult(-2147467259) : FaultAction::block()});
    ElementActionRequest request{.element = element(row.window, 0),
                                 .window = window,
                                 .element_index = 1,
                                 .point = {10, 10},
                                 .allow_patterns = true,
                                 .delivery_mode = ElementActionDeliveryMode::foreground};
    CheckStub stub;
    auto job = std::async(std::launch::async, [&] {
      return describe(element_action_job(*desktop_, std::move(request), stub.check()));
    });
    if (!row.fail) {
      ASSERT_TRUE(faults.wait_until_blocked(held, 1, 60s));
      EXPECT_EQ(desktop_->windows().is_enabled(window), !row.disabled_during);
      faults.release(held);
    }
    const std::string outcome = job.get();
    EXPECT_EQ(outcome.starts_with("performed"), !row.fail) << outcome;
    EXPECT_EQ(desktop_->windows().is_enabled(window), row.enabled_before);
    EXPECT_EQ(faults.hits(enables), row.enable_calls);
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
