#include "driver/platform-windows/uia/menu_walk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "driver/platform-windows/uia/element_tree_read.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::uia {
namespace {

using namespace std::chrono_literals;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;
using MenuAct = platform::sim::ElementAct;

constexpr std::int32_t kMenuUnspecified = static_cast<std::int32_t>(0x80004005u);

// A menu bar whose File menu opens on Expand, with one item per pattern
// case, a submenu under an item of the same name, and a tool palette read
// through MSAA. `FOREGROUND` and `LOCK` are filled in per case.
constexpr const char* kMenuWalkFixture = R"({
  "desktop": {"foreground": "FOREGROUND", "foreground_lock": "LOCK"},
  "processes": [{"pid": 7, "image": "C:\\app.exe"}, {"pid": 8, "image": "C:\\other.exe"}],
  "windows": [
    {"id": "app", "hwnd": "0x100", "class": "App", "title": "App", "pid": 7, "rect": [0, 0, 400, 300],
     "uia": {"id": 1, "control_type": "Window", "name": "App", "children": [
       {"id": 2, "control_type": "MenuBar", "name": "Application", "children": [
         {"id": 10, "control_type": "MenuItem", "name": "File", "patterns": ["ExpandCollapse", "Invoke"],
          "collapsed": true, "children": [
           {"id": 20, "control_type": "Menu", "name": "File", "children": [
             {"id": 21, "control_type": "MenuItem", "name": "Open", "patterns": ["Invoke"]},
             {"id": 22, "control_type": "MenuItem", "name": "Choice", "patterns": ["SelectionItem"]},
             {"id": 23, "control_type": "MenuItem", "name": "Bare"},
             {"id": 24, "control_type": "MenuItem", "name": "Broken", "patterns": ["Invoke", "SelectionItem"],
              "error_description": "The menu is busy.\r\n"},
             {"id": 25, "control_type": "MenuItem", "name": "Jump", "patterns": ["Invoke"], "children": [
               {"id": 26, "control_type": "MenuItem", "name": "Leaf", "patterns": ["Invoke"]}]},
             {"id": 27, "control_type": "MenuItem", "name": "Recent", "patterns": ["ExpandCollapse"],
              "collapsed": true, "children": [
               {"id": 28, "control_type": "Menu", "name": "Recent", "patterns": ["ExpandCollapse"], "children": [
                 {"id": 29, "control_type": "MenuItem", "name": "a.txt", "patterns": ["Invoke"]}]}]},
             {"id": 30, "control_type": "MenuItem", "name": "Print", "enabled": false, "patterns": ["Invoke"]}
           ]}]}]}]}},
    {"id": "other", "hwnd": "0x200", "class": "Other", "title": "Other", "pid": 8, "rect": [500, 0, 900, 300]},
    {"id": "palette", "hwnd": "0x300", "class": "Palette", "title": "Palette", "pid": 7,
     "ex_style": ["tool_window", "layered", "no_activate"], "rect": [0, 400, 200, 600],
     "msaa": {"id": 40, "role": 9, "name": "Palette", "children": [
       {"id": 41, "role": 12, "name": "File", "default_action": "Execute"}]}}
  ]})";

std::string menu_fixture(std::string_view foreground, std::string_view lock) {
  std::string text = kMenuWalkFixture;
  text.replace(text.find("FOREGROUND"), 10, foreground);
  text.replace(text.find("LOCK"), 4, lock);
  return text;
}

const WindowId kMenuApp{0x100};
const WindowId kMenuOther{0x200};
const WindowId kMenuPalette{0x300};

class MenuWalkTest : public ::testing::Test {
 protected:
  void load(std::string_view foreground = "app", std::string_view lock = "rules") {
    auto loaded = SimDesktop::from_text(menu_fixture(foreground, lock), clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  std::expected<MenuWalkSuccess, std::string> walk(std::vector<std::string> path, WindowId window = kMenuApp) {
    return walk_native_menu_path(*desktop_, path, window, MenuWalkDelivery::foreground);
  }
  std::vector<MenuAct> acts() const { return desktop_->acts(); }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(MenuWalkTest, TheTreeReadKeepsWhatTheMatchingReads) {
  load();
  const auto records = read_window_element_tree(*desktop_, kMenuApp);
  // The closed File menu hides its items; the menu bar has no action, so no
  // number.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].control_type, "MenuBar");
  EXPECT_FALSE(records[1].number);
  EXPECT_EQ(records[2].control_type, "MenuItem");
  EXPECT_EQ(records[2].name, "File");
  EXPECT_EQ(records[2].number, std::optional<std::size_t>(0));
  EXPECT_FALSE(records[2].parent_number);
  EXPECT_EQ(records[2].enabled, std::optional<bool>(true));
  EXPECT_EQ(records[2].source, ElementSource::ui_automation);
  EXPECT_TRUE(records[2].element);

  const auto palette = read_window_element_tree(*desktop_, kMenuPalette);
  ASSERT_FALSE(palette.empty());
  EXPECT_EQ(palette.back().control_type, "MenuItem");
  EXPECT_EQ(palette.back().source, ElementSource::msaa);
  EXPECT_FALSE(palette.back().element);

  desktop_->faults().add({Call::element_from_handle, std::nullopt, std::nullopt, FaultAction::fail_hresult(kMenuUnspecified)});
  EXPECT_TRUE(read_window_element_tree(*desktop_, kMenuApp).empty());
}

TEST_F(MenuWalkTest, EachPatternCaseOfAHop) {
  struct Case {
    const char* label;
    std::vector<std::string> path;
    std::optional<FaultRule> fault;
    std::optional<std::string> failure;  // none: success
    std::vector<MenuAct> acts;
  };
  const std::vector<Case> cases{
      {"inner Expand, last Invoke", {"File", "Open"}, {}, {}, {{Call::expand, 10}, {Call::invoke, 21}}},
      {"a last item through SelectionItem", {"File", "Choice"}, {}, {}, {{Call::expand, 10}, {Call::select, 22}}},
      {"an inner item with Invoke only is invoked and the walk goes on", {"File", "Jump", "Leaf"}, {}, {},
       {{Call::expand, 10}, {Call::invoke, 25}, {Call::invoke, 26}}},
      {"a menu item and its submenu of the same name are one label", {"File", "Recent", "a.txt"}, {}, {},
       {{Call::expand, 10}, {Call::expand, 27}, {Call::invoke, 29}}},
      {"a last item with neither pattern", {"File", "Bare"}, {},
       "menu path segment 1: element exposes no usable native menu pattern", {{Call::expand, 10}}},
      {"an inner item with neither pattern", {"File", "Bare", "Deeper"}, {},
       "menu path segment 1: element exposes no usable native menu pattern", {{Call::expand, 10}}},
      {"a failing Invoke reports the error information and tries nothing else", {"File", "Broken"},
       FaultRule{Call::invoke, FaultTarget::element(24), std::nullopt, FaultAction::fail_hresult(kMenuUnspecified)},
       "menu path segment 1: InvokePattern.Invoke failed: The menu is busy. (0x80004005)", {{Call::expand, 10}}},
      {"without error information, the system's message", {"File", "Open"},
       FaultRule{Call::invoke, FaultTarget::element(21), std::nullopt, FaultAction::fail_hresult(kMenuUnspecified)},
       "menu path segment 1: InvokePattern.Invoke failed: Unspecified error (0x80004005)", {{Call::expand, 10}}},
      {"without a message, the code alone", {"File", "Open"},
       FaultRule{Call::invoke, FaultTarget::element(21), std::nullopt,
                 FaultAction::fail_hresult(static_cast<std::int32_t>(0x80040999u))},
       "menu path segment 1: InvokePattern.Invoke failed: 0x80040999", {{Call::expand, 10}}},
      {"a failing Expand is final: no Invoke after it", {"File", "Open"},
       FaultRule{Call::expand, FaultTarget::element(10), std::nullopt, FaultAction::fail_hresult(kMenuUnspecified)},
       "menu path segment 0: ExpandCollapse.Expand failed: Unspecified error (0x80004005)", {}},
      {"a pattern request that answers nothing falls to Invoke", {"File", "Open"},
       FaultRule{Call::get_current_pattern, FaultTarget::element(10), 1, FaultAction::null_result()},
       "menu path segment 1 was not found", {{Call::invoke, 10}}},
      {"every pattern request failing leaves no usable pattern", {"File", "Open"},
       FaultRule{Call::get_current_pattern, FaultTarget::element(10), std::nullopt,
                 FaultAction::fail_hresult(kMenuUnspecified)},
       "menu path segment 0: element exposes no usable native menu pattern", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    load();
    if (c.fault) desktop_->faults().add(*c.fault);
    const auto walked = walk(c.path);
    if (c.failure) {
      ASSERT_FALSE(walked);
      EXPECT_EQ(walked.error(), *c.failure);
    } else {
      ASSERT_TRUE(walked) << walked.error();
      EXPECT_FALSE(walked->activation_retried);
    }
    EXPECT_EQ(acts(), c.acts);
  }
}

TEST_F(MenuWalkTest, SegmentsThatResolveToNoneOrSeveral) {
  struct Case {
    const char* label;
    std::vector<std::string> path;
    WindowId window;
    std::string failure;
  };
  const std::vector<Case> cases{
      {"no such label", {"Help"}, kMenuApp, "menu path segment 0 was not found"},
      {"a letter case apart", {"file"}, kMenuApp, "menu path segment 0 was not found"},
      {"a disabled item", {"File", "Print"}, kMenuApp, "menu path segment 1 was not found"},
      {"an item of a closed menu", {"File", "Recent", "Nope"}, kMenuApp, "menu path segment 2 was not found"},
      // An item and its open submenu of the same name are two candidates.
      {"an open item and its submenu for the label alone", {"File"}, kMenuApp, "menu path segment 0 is ambiguous"},
      {"an MSAA row", {"File"}, kMenuPalette, "menu path segment 0 is exposed only through MSAA, not UI Automation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    load(c.window == kMenuPalette ? "palette" : "app");
    if (c.failure.ends_with("ambiguous")) {
      // Left open by an earlier call: both are in the read.
      ASSERT_TRUE(desktop_->change_element(10, Json{{"collapsed", false}}));
    }
    const auto walked = walk(c.path, c.window);
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error(), c.failure);
  }
}

TEST_F(MenuWalkTest, PausesOnlyAfterInnerHopsWhenTheWindowIsInFront) {
  load();
  const auto foreground_calls =
      desktop_->faults().add({Call::set_foreground_window, std::nullopt, std::nullopt, FaultAction::delay(0ms)});
  const auto start = clock_.now();
  const auto walked = walk({"File", "Jump", "Leaf"});
  ASSERT_TRUE(walked) << walked.error();
  EXPECT_FALSE(walked->activation_retried);
  EXPECT_EQ(clock_.now() - start, 160ms);
  EXPECT_EQ(desktop_->faults().hits(foreground_calls), 0u);
  EXPECT_EQ(desktop_->windows().foreground_window(), kMenuApp);
}

TEST_F(MenuWalkTest, ActivatesTheWindowAndGivesTheForegroundBack) {
  // Activated at once: settled, walked, the other window in front again.
  load("other", "rules");
  auto start = clock_.now();
  auto walked = walk({"File", "Open"});
  ASSERT_TRUE(walked) << walked.error();
  EXPECT_FALSE(walked->activation_retried);
  EXPECT_EQ(clock_.now() - start, 180ms);
  EXPECT_EQ(desktop_->windows().foreground_window(), kMenuOther);

  // A failed second hop gives it back too, and leaves the File menu open.
  load("other", "rules");
  walked = walk({"File", "Nope"});
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), "menu path segment 1 was not found");
  EXPECT_EQ(desktop_->windows().foreground_window(), kMenuOther);
  EXPECT_EQ(read_window_element_tree(*desktop_, kMenuApp).size(), 12u);

  // The foreground lock gives way only after the reserved key.
  load("other", "until_input");
  walked = walk({"File", "Open"});
  ASSERT_TRUE(walked) << walked.error();
  EXPECT_TRUE(walked->activation_retried);
  EXPECT_EQ(acts(), (std::vector<MenuAct>{{Call::expand, 10}, {Call::invoke, 21}}));

  // Refused: nothing walked, nothing restored.
  load("other", "refuse");
  walked = walk({"File", "Open"});
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error(), "invoke_menu: target window could not be activated");
  EXPECT_TRUE(acts().empty());
  EXPECT_EQ(desktop_->windows().foreground_window(), kMenuOther);
}

// The matching rule on hand-made reads: the chain climbs through numbered
// rows only.
TEST(MenuPathCandidates, MatchTable) {
  const auto row = [](std::optional<std::size_t> number, std::optional<std::size_t> parent, std::string type,
                      std::optional<std::string> name, std::optional<bool> enabled = true) {
    NativeElementRecord record;
    record.number = number;
    record.parent_number = parent;
    record.control_type = std::move(type);
    record.name = std::move(name);
    record.enabled = enabled;
    return record;
  };
  const std::vector<NativeElementRecord> rows{
      row({}, {}, "MenuBar", "Application"),        // 0: no number, never in a chain
      row(0, {}, "MenuItem", "  File\t"),           // 1
      row(1, 0, "MenuItem", " Open "),              // 2
      row(2, 0, "MenuItem", "Close", std::nullopt),  // 3: enabled unknown
      row(3, 0, "MenuItem", "Twice"),               // 4
      row(4, 0, "MenuItem", "Twice"),               // 5
      row(5, {}, "MenuItem", "Edit"),               // 6
      row(6, 0, "MenuItem", "Undo"),                // 7
      row(7, 5, "MenuItem", "Undo"),                // 8
      row(8, 0, "MenuItem", std::nullopt),          // 9: no name
      row(9, 8, "MenuItem", "Deep"),                // 10
      row(10, {}, "MenuBar", "Main"),               // 11: a numbered bar
      row(11, 10, "MenuItem", "Tools"),             // 12
      row(12, {}, "Button", "File"),                // 13: not a menu element
      row(13, 42, "MenuItem", "Orphan"),            // 14: its parent is not in the read
  };
  std::unordered_map<std::size_t, std::size_t> positions;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].number) positions.emplace(*rows[i].number, i);
  }
  struct Case {
    std::vector<std::string> path;
    std::vector<std::size_t> found;
  };
  const std::vector<Case> cases{
      {{"File"}, {1}},
      {{"File", "Open"}, {2}},
      {{"File", "open"}, {}},
      {{"File", "Close"}, {3}},
      {{"File", "Twice"}, {4, 5}},
      {{"Edit", "Undo"}, {8}},
      {{"File", "Undo"}, {7}},
      {{"File", "Deep"}, {10}},
      {{"Tools"}, {}},
      {{"Main", "Tools"}, {12}},
      {{"Application", "File"}, {}},
      {{"Orphan"}, {14}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(menu_path_candidates(rows, positions, c.path, c.path.size()), c.found);
  }
  // A disabled row is no candidate.
  std::vector<NativeElementRecord> disabled;
  disabled.push_back(row(0, {}, "MenuItem", "File", false));
  const std::vector<std::string> file{"File"};
  EXPECT_TRUE(menu_path_candidates(disabled, {{0, 0}}, file, 1).empty());
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
