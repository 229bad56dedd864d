#include "driver/platform-windows/uia/tree_walk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <variant>

#include "common/clock.h"
#include "driver/core/window_state/tree_rows.h"
#include "driver/platform-windows/uia/com.h"
#include "platform/sim/desktop.h"
#include "platform/text.h"

namespace zor::driver::platform_windows::uia {
namespace {

using namespace std::chrono_literals;
using core::query::WalkBudget;
using core::query::WalkStop;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr std::int32_t hr(std::uint32_t bits) { return static_cast<std::int32_t>(bits); }

// Every case of the row reader, below one window.
constexpr const char* kRowsFixture = R"({
  "processes": [{"pid": 7, "image": "C:\\app.exe"}],
  "windows": [
    {"id": "form", "class": "Form", "title": "Form", "pid": 7, "rect": [0, 0, 400, 300],
     "uia": {"id": 1, "control_type": "Window", "name": "Form", "children": [
       {"id": 2, "control_type": "MenuItem", "name": "File"},
       {"id": 3, "control_type": "MenuItem", "name": "Edit", "patterns": ["ExpandCollapse"]},
       {"id": 4, "control_type": "Edit", "name": "Password", "value": "hunter2", "password": true,
        "patterns": ["Value"]},
       {"id": 5, "control_type": "Edit", "name": "Plain", "value": "abc", "password": false, "patterns": ["Value"]},
       {"id": 6, "control_type": "Text", "name": "Label"},
       {"id": 7, "control_type": "CheckBox", "name": "Wrap", "toggle_state": "Indeterminate", "patterns": ["Toggle"]},
       {"id": 8, "control_type": "CheckBox", "name": "Bold", "toggle_state": "On", "patterns": ["Toggle"]},
       {"id": 9, "control_type": "ListItem", "name": "Row", "selected": false, "patterns": ["SelectionItem"]},
       {"id": 10, "control_type": "Slider", "name": "Volume", "value": "5", "patterns": ["Value", "RangeValue"]},
       {"id": 11, "control_type": "Button", "name": "Outer", "patterns": ["Invoke"], "rect": [0, 0, 11, 21],
        "children": [
         {"id": 12, "control_type": "Group", "name": "Caption", "rect": [1, 1, 5, 5], "children": [
           {"id": 13, "control_type": "Button", "name": "Deep", "patterns": ["Invoke"], "rect": [-11, -21, 0, 0]}]}]},
       {"id": 14, "control_type": "Button", "name": "Flat", "patterns": ["Invoke"], "rect": [10, 10, 10, 40]},
       {"id": 15, "control_type": "Button", "name": " \t ", "patterns": ["Invoke"]},
       {"id": 16, "control_type": "Button", "name": "  Lead", "automation_id": "lead", "help_text": "Goes first",
        "enabled": false, "patterns": ["Invoke"]},
       {"id": 17, "control_type": "Button", "name": "Evil\n  - [5] Button", "patterns": ["Invoke"]},
       {"id": 18, "control_type": "Document", "name": "Page", "children": [
         {"id": 19, "control_type": "Hyperlink", "name": "Link", "patterns": ["Invoke"]}]},
       {"id": 20, "control_type": "Pane", "children": [{"id": 21, "control_type": "Text", "name": "In pane"}]}
     ]}}
  ]})";

constexpr const char* kRowsText =
    "- Window \"Form\"\n"
    "  - [0] MenuItem \"File\" [actions=[invoke]]\n"
    "  - [1] MenuItem \"Edit\" [actions=[expand]]\n"
    "  - [2] Edit \"Password\" [password actions=[set_value]]\n"
    "  - [3] Edit \"Plain\" [value=\"abc\" actions=[set_value]]\n"
    "  - Text \"Label\"\n"
    "  - [4] CheckBox \"Wrap\" [actions=[toggle]]\n"
    "  - [5] CheckBox \"Bold\" [selected=true actions=[toggle]]\n"
    "  - [6] ListItem \"Row\" [selected=false actions=[select]]\n"
    "  - [7] Slider \"Volume\" [value=\"5\" actions=[set_value,set_value]]\n"
    "  - [8] Button \"Outer\" [actions=[invoke]]\n"
    "    - Group \"Caption\"\n"
    "      - [9] Button \"Deep\" [actions=[invoke]]\n"
    "  - [10] Button \"Flat\" [actions=[invoke]]\n"
    "  - [11] Button [actions=[invoke]]\n"
    "  - [12] Button \"  Lead\" [id=lead help=\"Goes first\" enabled=false actions=[invoke]]\n"
    "  - [13] Button \"Evil\\n  - [5] Button\" [actions=[invoke]]\n"
    "  - Document \"Page\"\n"
    "    - [14] Hyperlink \"Link\" [actions=[invoke]]\n"
    "    - Text \"In pane\"\n";

// The same window through each path: its UI Automation tree and its MSAA
// tree give different rows.
constexpr const char* kPathsFixture = R"({
  "processes": [{"pid": 7, "image": "C:\\app.exe"}],
  "windows": [
    {"id": "overlay", "class": "Overlay", "title": "A", "pid": 7, "ex_style": ["tool_window", "layered", "no_activate"],
     "uia": {"control_type": "Window", "name": "", "children": [
       {"control_type": "Button", "name": "Through UIA", "patterns": ["Invoke"]}]},
     "msaa": {"role": 10, "name": "", "children": [{"role": 43, "name": "Through MSAA"}]}},
    {"id": "two-styles", "class": "Overlay", "title": "B", "pid": 7, "ex_style": ["tool_window", "layered"],
     "uia": {"control_type": "Window", "name": "", "children": [
       {"control_type": "Button", "name": "Through UIA", "patterns": ["Invoke"]}]},
     "msaa": {"role": 10, "name": "", "children": [{"role": 43, "name": "Through MSAA"}]}},
    {"id": "sal", "class": "SALFRAME", "title": "C", "pid": 7,
     "uia": {"control_type": "Window", "name": "", "children": [
       {"control_type": "Button", "name": "Through UIA", "patterns": ["Invoke"]}]},
     "msaa": {"role": 10, "name": "", "children": [{"role": 43, "name": "Through MSAA"}]}},
    {"id": "sal-lower", "class": "SalFrame", "title": "D", "pid": 7,
     "uia": {"control_type": "Window", "name": "", "children": [
       {"control_type": "Button", "name": "Through UIA", "patterns": ["Invoke"]}]},
     "msaa": {"role": 10, "name": "", "children": [{"role": 43, "name": "Through MSAA"}]}},
    {"id": "plain", "class": "Plain", "title": "E", "pid": 7,
     "uia": {"id": 1, "control_type": "Window", "name": "", "children": [
       {"control_type": "Button", "name": "Through UIA", "patterns": ["Invoke"]}]}}
  ]})";

constexpr const char* kThroughUia = "  - [0] Button \"Through UIA\" [actions=[invoke]]\n";
constexpr const char* kThroughMsaa = "  - [0] Button \"Through MSAA\" [actions=[invoke]]\n";

// A window whose own tree has no row with an index, beside another window of
// its process that has one, and a window of another process.
constexpr const char* kFallbackFixture = R"({
  "processes": [{"pid": 7, "image": "C:\\app.exe"}, {"pid": 8, "image": "C:\\other.exe"}],
  "windows": [
    {"id": "other", "class": "Other", "title": "Other", "pid": 8,
     "uia": {"id": 30, "control_type": "Window", "name": "Other", "children": [
       {"control_type": "Button", "name": "Not mine", "patterns": ["Invoke"]}]}},
    {"id": "main", "class": "Main", "title": "Main", "pid": 7,
     "uia": {"id": 10, "control_type": "Pane", "name": "", "children": [
       {"id": 11, "control_type": "Pane", "children": [{"id": 12, "control_type": "Text", "name": "Only text"}]}]}},
    {"id": "tools", "class": "Tools", "title": "Tools", "pid": 7,
     "uia": {"id": 20, "control_type": "Window", "name": "Tools", "children": [
       {"id": 21, "control_type": "Button", "name": "Go", "patterns": ["Invoke"]}]}}
  ]})";

constexpr const char* kOwnText = "    - Text \"Only text\"\n";
constexpr const char* kFallbackText =
    "    - Text \"Only text\"\n"
    "- Window \"Tools\"\n"
    "  - [0] Button \"Go\" [actions=[invoke]]\n";

// Four elements: "W" with "A" (holding "A1") and "B".
constexpr const char* kSmallFixture = R"({
  "processes": [{"pid": 7, "image": "C:\\app.exe"}],
  "windows": [
    {"id": "small", "class": "Small", "title": "Small", "pid": 7,
     "uia": {"id": 1, "control_type": "Window", "name": "W", "children": [
       {"id": 2, "control_type": "Button", "name": "A", "patterns": ["Invoke"], "children": [
         {"id": 3, "control_type": "Button", "name": "A1", "patterns": ["Invoke"]}]},
       {"id": 4, "control_type": "Button", "name": "B", "patterns": ["Invoke"]}]}}
  ]})";

constexpr const char* kSmallText =
    "- Window \"W\"\n"
    "  - [0] Button \"A\" [actions=[invoke]]\n"
    "    - [1] Button \"A1\" [actions=[invoke]]\n"
    "  - [2] Button \"B\" [actions=[invoke]]\n";

constexpr const char* kMsaaFixture = R"({
  "processes": [{"pid": 7, "image": "C:\\app.exe"}],
  "windows": [
    {"id": "tip", "class": "Overlay", "title": "Tip", "pid": 7, "ex_style": ["tool_window", "layered", "no_activate"],
     "msaa": {"id": 40, "role": 10, "name": "", "location": [0, 0, 400, 300], "children": [
       {"id": 41, "role": 43, "name": "Save", "default_action": "Press", "location": [10, 10, 80, 30]},
       {"id": 42, "role": 41, "name": "Status", "location": [0, 280, 400, 20]},
       {"id": 43, "role": 62, "name": "More", "location": [100, 10, 0, 30]},
       4,
       {"id": 44, "role": "custom role", "name": "Odd"},
       {"id": 45, "role": 1023, "name": " ", "default_action": "Do"},
       {"id": 46, "role": 20, "name": "Box", "children": [{"id": 47, "role": 44, "name": "Check"}]},
       {"id": 48, "role": 10, "children": [{"id": 49, "role": 42, "name": "Field"}]},
       {"id": 50, "role": 43, "name": "Far", "location": [2147483600, 0, 47, 10]},
       {"id": 51, "role": 43, "name": "Beyond", "location": [2147483600, 0, 48, 10]}
     ]}}
  ]})";

constexpr const char* kMsaaText =
    "  - [0] Button \"Save\" [actions=[invoke]]\n"
    "  - Text \"Status\"\n"
    "  - [1] SplitButton \"More\" [actions=[invoke,expand]]\n"
    "  - Unknown \"Odd\"\n"
    "  - [2] Role_0x3FF [actions=[invoke]]\n"
    "  - Group \"Box\"\n"
    "    - [3] CheckBox \"Check\" [actions=[invoke]]\n"
    "    - Edit \"Field\"\n"
    "  - [4] Button \"Far\" [actions=[invoke]]\n"
    "  - [5] Button \"Beyond\" [actions=[invoke]]\n";

// A chain of `count` elements, each the only child of the one before; the
// innermost is `leaf`.
Json chain(int count, const Json& link, Json leaf) {
  Json node = std::move(leaf);
  for (int i = 0; i < count; ++i) {
    Json outer = link;
    outer["children"] = Json::array({std::move(node)});
    node = std::move(outer);
  }
  return node;
}

Json one_window_desktop(Json window) {
  window["class"] = window.value("class", "Chain");
  window["title"] = "Chain";
  window["pid"] = 7;
  return Json{{"processes", Json::array({Json{{"pid", 7}, {"image", "C:\\app.exe"}}})},
              {"windows", Json::array({std::move(window)})}};
}

const Json kButton = Json{{"control_type", "Button"}, {"name", "B"}, {"patterns", Json::array({"Invoke"})}};
const Json kPane = Json{{"control_type", "Pane"}};

class TreeWalkTest : public ::testing::Test {
 protected:
  void load(const Json& fixture) {
    auto loaded = SimDesktop::from_json(fixture, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
    start_all_ = desktop_->live_accessibility_references();
    start_elements_ = desktop_->live_element_references();
  }
  void load(const char* fixture) { load(Json::parse(fixture)); }

  void TearDown() override {
    if (desktop_) {
      EXPECT_EQ(desktop_->live_accessibility_references(), start_all_) << "a reference outlived its records";
    }
  }

  WalkBudget budget(bool query_mode = false, std::uint64_t cap = 5000, std::chrono::nanoseconds limit = 10s) {
    return WalkBudget(clock_, query_mode, cap, limit);
  }

  // Walks and checks that the records hold one reference each and the walk
  // kept nothing else.
  UiaTreeWalk walk(const char* window, WalkBudget& budget, std::uint64_t max_depth = 25,
                   std::optional<std::string_view> query = std::nullopt) {
    const auto all = desktop_->live_accessibility_references();
    const auto elements = desktop_->live_element_references();
    UiaTreeWalk result = walk_window_accessibility_tree(*desktop_, desktop_->window(window), query, max_depth, budget);
    const auto rows = static_cast<std::int64_t>(result.elements.size());
    EXPECT_EQ(desktop_->live_element_references() - elements, rows);
    EXPECT_EQ(desktop_->live_accessibility_references() - all, rows);
    return result;
  }
  UiaTreeWalk walk(const char* window, std::uint64_t max_depth = 25) {
    WalkBudget plain = budget();
    return walk(window, plain, max_depth);
  }

  platform::sim::RuleId fault(Call call, std::optional<FaultTarget> target, FaultAction action,
                              std::optional<std::uint32_t> nth = std::nullopt) {
    return desktop_->faults().add(FaultRule{call, std::move(target), nth, action});
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
  std::int64_t start_all_ = 0;
  std::int64_t start_elements_ = 0;
};

const UiaElementRecord& row_named(const UiaTreeWalk& walk, std::string_view name) {
  for (const auto& record : walk.elements) {
    if (record.name == name) return record;
  }
  static const UiaElementRecord none;
  ADD_FAILURE() << "no row named " << name;
  return none;
}

TEST_F(TreeWalkTest, ReadsEveryKindOfRowFromTheCache) {
  load(kRowsFixture);
  const UiaTreeWalk result = walk("form");
  EXPECT_EQ(result.tree_text, kRowsText);
  EXPECT_TRUE(result.elements_complete);
  ASSERT_EQ(result.elements.size(), 20u);

  const auto& password = row_named(result, "Password");
  EXPECT_EQ(password.value, std::nullopt);
  EXPECT_EQ(password.is_password, true);
  const auto& plain = row_named(result, "Plain");
  EXPECT_EQ(plain.value, "abc");
  EXPECT_EQ(plain.is_password, false);
  EXPECT_EQ(row_named(result, "Label").is_password, std::nullopt) << "only an Edit says false";
  EXPECT_EQ(row_named(result, "Wrap").selected, std::nullopt);
  EXPECT_EQ(row_named(result, "Bold").selected, true);
  EXPECT_EQ(row_named(result, "Row").selected, false);
  EXPECT_EQ(row_named(result, "Volume").actions, (std::vector<std::string>{"set_value", "set_value"}));

  const auto& outer = row_named(result, "Outer");
  EXPECT_EQ(outer.bounds, (ElementBounds{0, 0, 11, 21, 5, 10}));
  EXPECT_EQ(outer.parent_index, std::nullopt) << "the root row has no index";
  const auto& caption = row_named(result, "Caption");
  EXPECT_EQ(caption.element_index, std::nullopt);
  EXPECT_EQ(caption.bounds, std::nullopt) << "rows without actions have no bounds";
  EXPECT_EQ(caption.parent_index, 8u);
  const auto& deep = row_named(result, "Deep");
  EXPECT_EQ(deep.parent_index, 8u) << "the index skips the row without one";
  EXPECT_EQ(deep.bounds, (ElementBounds{-11, -21, 0, 0, -5, -10}));
  EXPECT_EQ(deep.depth, 3u);
  const auto& flat = row_named(result, "Flat");
  EXPECT_EQ(flat.element_index, 10u);
  EXPECT_EQ(flat.bounds, std::nullopt) << "an empty rectangle";
  EXPECT_EQ(result.elements[14].element_index, 11u);
  EXPECT_EQ(result.elements[14].name, std::nullopt) << "a blank name";
  const auto& lead = row_named(result, "  Lead");
  EXPECT_EQ(lead.enabled, false);
  EXPECT_EQ(lead.automation_id, "lead");
  EXPECT_EQ(lead.help_text, "Goes first");
  EXPECT_EQ(row_named(result, "Evil\n  - [5] Button").element_index, 13u) << "the record keeps the raw name";
  EXPECT_FALSE(row_named(result, "Page").in_web_content);
  EXPECT_TRUE(row_named(result, "Link").in_web_content);
  EXPECT_FALSE(row_named(result, "In pane").in_web_content);
  EXPECT_EQ(row_named(result, "In pane").depth, 2u);
  for (const auto& record : result.elements) {
    EXPECT_EQ(record.msaa_role, std::nullopt);
    EXPECT_EQ(record.in_web_content, record.name == "Link") << record.name.value_or("(no name)");
  }

  // The record holds the cached element: its cache answers without asking
  // the application, also once the element is gone.
  ASSERT_TRUE(desktop_->remove_element(2));
  const auto* file = std::get_if<platform::ElementRef>(&row_named(result, "File").element);
  ASSERT_TRUE(file != nullptr && *file);
  const auto cached_name = (*file)->cached_property(platform::uia_property::name);
  ASSERT_TRUE(cached_name && cached_name->as_string());
  EXPECT_EQ(platform::utf16_to_utf8(*cached_name->as_string()), "File");
}

TEST_F(TreeWalkTest, TheRowParserReadsTheTreeTextRowForRow) {
  load(kRowsFixture);
  const UiaTreeWalk result = walk("form");
  const auto rows = core::window_state::parse_tree_markdown_rows(result.tree_text);
  ASSERT_EQ(rows.size(), result.elements.size()) << "a name holding a line feed forges no row";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const UiaElementRecord& record = result.elements[i];
    SCOPED_TRACE(rows[i].line);
    EXPECT_EQ(rows[i].has_index, record.element_index.has_value());
    EXPECT_EQ(rows[i].index, record.element_index.value_or(0));
    EXPECT_EQ(rows[i].indent, 2 * record.depth);
  }
  EXPECT_EQ(core::window_state::max_row_index(rows), 14u);
}

TEST_F(TreeWalkTest, ChoosesThePathInItsOrder) {
  load(kPathsFixture);
  struct Case {
    const char* name;
    const char* window;
    std::optional<Call> failing;  // fails with E_FAIL on every call
    std::string text;
  };
  const std::string unspecified = "Unspecified error (0x80004005)";
  const Case cases[] = {
      {"three styles", "overlay", std::nullopt, kThroughMsaa},
      {"three styles, before any COM call", "overlay", Call::co_initialize, kThroughMsaa},
      {"two styles", "two-styles", std::nullopt, kThroughUia},
      {"SAL class", "sal", std::nullopt, kThroughMsaa},
      {"SAL class after COM", "sal", Call::co_initialize, "COM init failed: " + unspecified},
      {"SAL class after the automation object", "sal", Call::create_automation, "UIA init failed: " + unspecified},
      {"SAL class after the cache request", "sal", Call::create_cache_request,
       "CreateCacheRequest failed: " + unspecified},
      {"SAL class before the element", "sal", Call::element_from_handle, kThroughMsaa},
      {"Sal class", "sal-lower", std::nullopt, kThroughUia},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_->faults().clear();
    std::optional<platform::sim::RuleId> rule;
    if (c.failing) rule = fault(*c.failing, std::nullopt, FaultAction::fail_hresult(platform::hresult::fail));
    const UiaTreeWalk result = walk(c.window);
    EXPECT_EQ(result.tree_text, c.text);
    const bool msaa = c.text == kThroughMsaa;
    EXPECT_EQ(result.elements.size(), c.text.starts_with("  - ") ? 1u : 0u);
    for (const auto& record : result.elements) {
      EXPECT_EQ(std::holds_alternative<platform::AccessibleRef>(record.element), msaa);
      EXPECT_EQ(record.msaa_role.has_value(), msaa);
    }
    if (c.failing == Call::co_initialize && msaa && std::string_view(c.window) == "overlay") {
      EXPECT_EQ(desktop_->faults().hits(*rule), 0u) << "no COM call on the styles' path";
    }
  }
}

TEST_F(TreeWalkTest, EveryFailureIsOneErrorLine) {
  load(kPathsFixture);
  struct Case {
    const char* name;
    const char* window;
    Call call;
    FaultAction action;
    const char* text;
  };
  const FaultAction null = FaultAction::null_result();
  const Case cases[] = {
      {"COM", "plain", Call::co_initialize, FaultAction::fail_hresult(platform::hresult::fail),
       "COM init failed: Unspecified error (0x80004005)"},
      {"COM, a code without a message", "plain", Call::co_initialize, FaultAction::fail(0x80040999u),
       "COM init failed: 0x80040999"},
      {"automation", "plain", Call::create_automation, FaultAction::fail_hresult(platform::hresult::out_of_memory),
       "UIA init failed: Not enough memory resources are available to complete this operation. (0x8007000E)"},
      {"no automation object", "plain", Call::create_automation, null,
       "UIA init failed: The operation completed successfully. (0x00000000)"},
      {"cache request", "plain", Call::create_cache_request, FaultAction::fail_hresult(platform::hresult::fail),
       "CreateCacheRequest failed: Unspecified error (0x80004005)"},
      {"no cache request", "plain", Call::create_cache_request, null,
       "CreateCacheRequest failed: The operation completed successfully. (0x00000000)"},
      {"element", "plain", Call::element_from_handle,
       FaultAction::fail_hresult(platform::hresult::uia_element_not_available),
       "ElementFromHandle failed: An event was unable to invoke any of the subscribers (0x80040201)"},
      {"no element", "plain", Call::element_from_handle, null,
       "ElementFromHandle failed: The operation completed successfully. (0x00000000)"},
      {"cache build", "plain", Call::build_updated_cache,
       FaultAction::fail_hresult(platform::hresult::uia_element_not_available),
       "BuildUpdatedCache failed after 3 attempts: An event was unable to invoke any of the subscribers "
       "(0x80040201)"},
      {"cache build without an element", "plain", Call::build_updated_cache, null,
       "BuildUpdatedCache failed after 3 attempts: The operation completed successfully. (0x00000000)"},
      {"MSAA object", "overlay", Call::accessible_object_from_window,
       FaultAction::fail_hresult(platform::hresult::invalid_arg),
       "- Window <SAL/VCL \xE2\x80\x94 MSAA fallback failed (AccessibleObjectFromWindow "
       "hr=Err(The parameter is incorrect. (0x80070057)))>\n"},
      {"no MSAA object", "overlay", Call::accessible_object_from_window, null,
       "- Window <SAL/VCL \xE2\x80\x94 MSAA fallback failed (AccessibleObjectFromWindow hr=Ok(()))>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_->faults().clear();
    fault(c.call, std::nullopt, c.action);
    const UiaTreeWalk result = walk(c.window);
    EXPECT_EQ(result.tree_text, c.text);
    EXPECT_TRUE(result.elements.empty());
    EXPECT_FALSE(result.elements_complete);
  }
}

TEST_F(TreeWalkTest, AWindowThatIsGoneFailsAtItsElement) {
  load(kPathsFixture);
  const WindowId plain = desktop_->window("plain");
  ASSERT_TRUE(desktop_->destroy_window(plain));
  const UiaTreeWalk result = walk("plain");
  EXPECT_EQ(result.tree_text,
            "ElementFromHandle failed: An event was unable to invoke any of the subscribers (0x80040201)");
}

TEST_F(TreeWalkTest, RetriesTheCacheBuildAfterPausesOnThePlatformClock) {
  load(kPathsFixture);
  const auto root = FaultTarget::element(1);
  const auto first = fault(Call::build_updated_cache, root,
                           FaultAction::fail_hresult(platform::hresult::uia_element_not_available), 1);
  fault(Call::build_updated_cache, root, FaultAction::null_result(), 2);
  const auto before = clock_.now();
  const UiaTreeWalk retried = walk("plain");
  EXPECT_EQ(retried.tree_text, kThroughUia);
  EXPECT_TRUE(retried.elements_complete);
  EXPECT_EQ(clock_.now() - before, 80ms) << "two pauses of 40 ms";
  EXPECT_EQ(desktop_->faults().hits(first), 1u);

  desktop_->faults().clear();
  const auto always = fault(Call::build_updated_cache, root, FaultAction::fail_hresult(platform::hresult::fail));
  const auto again = clock_.now();
  const UiaTreeWalk failed = walk("plain");
  EXPECT_EQ(failed.tree_text, "BuildUpdatedCache failed after 3 attempts: Unspecified error (0x80004005)");
  EXPECT_EQ(desktop_->faults().hits(always), 3u);
  EXPECT_EQ(clock_.now() - again, 80ms) << "no pause after the last attempt";
}

TEST_F(TreeWalkTest, TheBudgetIsNotChargedForTheCacheBuild) {
  load(kPathsFixture);
  fault(Call::build_updated_cache, FaultTarget::element(1), FaultAction::delay(5s));
  WalkBudget limited = budget(false, 5000, 1s);
  const UiaTreeWalk result = walk("plain", limited);
  EXPECT_EQ(result.tree_text, kThroughUia);
  EXPECT_TRUE(result.elements_complete);
  ASSERT_TRUE(limited.started_at.has_value());
  EXPECT_EQ(*limited.started_at, clock_.now()) << "the clock starts at the first element";
  EXPECT_EQ(limited.stop, WalkStop::none);
}

TEST_F(TreeWalkTest, StructuralElementsDoNotCountTowardTheDepthLimit) {
  const Json pane_chain = {{"control_type", "Window"}, {"name", "W"}, {"children", Json::array({chain(2, kPane, kButton)})}};
  load(one_window_desktop({{"id", "w"}, {"uia", pane_chain}}));
  const UiaTreeWalk through_panes = walk("w", 1);
  EXPECT_EQ(through_panes.tree_text, "- Window \"W\"\n      - [0] Button \"B\" [actions=[invoke]]\n")
      << "indented by raw depth";
  EXPECT_TRUE(through_panes.elements_complete);

  Json named = pane_chain;
  named["children"][0]["name"] = "N";
  load(one_window_desktop({{"id", "w"}, {"uia", named}}));
  const UiaTreeWalk counted = walk("w", 1);
  EXPECT_EQ(counted.tree_text, "- Window \"W\"\n  - Pane \"N\"\n");
  EXPECT_FALSE(counted.elements_complete);
}

TEST_F(TreeWalkTest, DepthLimitsOfTheUiAutomationWalk) {
  struct Case {
    const char* name;
    Json tree;
    std::uint64_t max_depth;
    std::size_t rows;
    std::size_t deepest;
    bool complete;
  };
  const Json window = {{"control_type", "Window"}, {"name", "W"}};
  auto under_window = [&](Json inner) {
    Json root = window;
    root["children"] = Json::array({std::move(inner)});
    return root;
  };
  const Case cases[] = {
      {"a fourth meaningful level is skipped", chain(4, kButton, kButton), 3, 4, 3, false},
      {"the limit met exactly", chain(3, kButton, kButton), 3, 4, 3, true},
      {"raw depth 40 under a limit of 40", chain(40, kButton, kButton), 40, 41, 40, true},
      {"raw depth 41 under a limit of 40", chain(41, kButton, kButton), 40, 41, 40, false},
      {"raw depth 25 through panes", under_window(chain(24, kPane, kButton)), 3, 2, 25, true},
      {"raw depth 26 through panes", under_window(chain(25, kPane, kButton)), 3, 1, 0, false},
      // The walk keeps its own stack: an application's depth is not ours.
      {"no depth limit", chain(250, kButton, kButton), UINT64_MAX, 251, 250, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(one_window_desktop({{"id", "w"}, {"uia", c.tree}}));
    const UiaTreeWalk result = walk("w", c.max_depth);
    EXPECT_EQ(result.elements.size(), c.rows);
    ASSERT_FALSE(result.elements.empty());
    EXPECT_EQ(result.elements.back().depth, c.deepest);
    EXPECT_EQ(result.elements_complete, c.complete);
  }
}

TEST_F(TreeWalkTest, MsaaRawDepthStopsAt24) {
  const Json client = {{"role", 10}, {"name", ""}};
  const Json button = {{"role", 43}, {"name", "B"}};
  const Json styles = Json::array({"tool_window", "layered", "no_activate"});
  load(one_window_desktop({{"id", "w"}, {"ex_style", styles}, {"msaa", chain(24, client, button)}}));
  const UiaTreeWalk at_24 = walk("w", 3);
  ASSERT_EQ(at_24.elements.size(), 1u);
  EXPECT_EQ(at_24.elements[0].depth, 24u);

  load(one_window_desktop({{"id", "w"}, {"ex_style", styles}, {"msaa", chain(25, client, button)}}));
  EXPECT_TRUE(walk("w", 3).elements.empty());
}

TEST_F(TreeWalkTest, ReadsMsaaObjectsIntoTheSameRows) {
  load(kMsaaFixture);
  const UiaTreeWalk result = walk("tip");
  EXPECT_EQ(result.tree_text, kMsaaText);
  EXPECT_FALSE(result.elements_complete) << "never complete through MSAA";
  const auto& save = row_named(result, "Save");
  EXPECT_EQ(save.bounds, (ElementBounds{10, 10, 90, 40, 50, 25}));
  EXPECT_EQ(save.msaa_role, 43);
  EXPECT_TRUE(std::holds_alternative<platform::AccessibleRef>(save.element));
  EXPECT_EQ(row_named(result, "Status").bounds, (ElementBounds{0, 280, 400, 300, 0, 0}))
      << "kept without actions, centre 0";
  EXPECT_EQ(row_named(result, "More").bounds, std::nullopt) << "a location without width";
  EXPECT_EQ(row_named(result, "Odd").msaa_role, std::nullopt) << "a role that is not an integer";
  EXPECT_EQ(row_named(result, "Check").parent_index, std::nullopt);
  EXPECT_EQ(row_named(result, "Far").bounds, (ElementBounds{2147483600, 0, 2147483647, 10, 2147483623, 5}));
  EXPECT_EQ(row_named(result, "Beyond").bounds, std::nullopt) << "an edge beyond 32 bits";
  for (const auto& record : result.elements) {
    EXPECT_FALSE(record.in_web_content);
    EXPECT_EQ(record.enabled, std::nullopt);
    EXPECT_EQ(record.selected, std::nullopt);
    EXPECT_EQ(record.is_password, std::nullopt);
    EXPECT_EQ(record.value, std::nullopt);
  }

  // A child that cannot be read is left out; nothing else changes.
  fault(Call::get_acc_child, FaultTarget::element(46), FaultAction::fail_hresult(platform::hresult::fail));
  fault(Call::get_acc_child_count, FaultTarget::element(48), FaultAction::fail_hresult(platform::hresult::fail));
  const UiaTreeWalk partial = walk("tip");
  EXPECT_EQ(partial.tree_text,
            "  - [0] Button \"Save\" [actions=[invoke]]\n"
            "  - Text \"Status\"\n"
            "  - [1] SplitButton \"More\" [actions=[invoke,expand]]\n"
            "  - Unknown \"Odd\"\n"
            "  - [2] Role_0x3FF [actions=[invoke]]\n"
            "  - Group \"Box\"\n"
            "  - [3] Button \"Far\" [actions=[invoke]]\n"
            "  - [4] Button \"Beyond\" [actions=[invoke]]\n");
}

TEST_F(TreeWalkTest, SameProcessFallbackReplacesARowWithoutIndex) {
  load(kFallbackFixture);
  const UiaTreeWalk result = walk("main");
  EXPECT_EQ(result.tree_text, kFallbackText);
  EXPECT_FALSE(result.elements_complete);
  ASSERT_EQ(result.elements.size(), 3u);
  EXPECT_EQ(result.elements[2].element_index, 0u) << "numbered from 0";
  EXPECT_EQ(result.elements[2].parent_index, std::nullopt);
}

TEST_F(TreeWalkTest, SameProcessFallbackKeepsTheWindowsRowsWhenItFindsNoIndex) {
  struct Case {
    const char* name;
    Call call;
    std::uint64_t element;
    FaultAction action;
    std::size_t tools_cache_builds;  // attempts to cache the other window's element
  };
  const Case cases[] = {
      {"a failed cache build is not retried", Call::build_updated_cache, 20,
       FaultAction::fail_hresult(platform::hresult::fail), 1},
      {"a cache build without an element", Call::build_updated_cache, 20, FaultAction::null_result(), 1},
      {"a process id that is not an integer", Call::get_current_property, 20, FaultAction::null_result(), 0},
      {"a process id that cannot be read", Call::get_current_property, 20,
       FaultAction::fail_hresult(platform::hresult::uia_element_not_available), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(kFallbackFixture);
    const auto rule = fault(c.call, FaultTarget::element(c.element), c.action);
    // Counts the cache builds the faults above leave alone.
    const auto builds = fault(Call::build_updated_cache, FaultTarget::element(20), FaultAction::delay(0ns));
    const UiaTreeWalk result = walk("main");
    EXPECT_EQ(result.tree_text, kOwnText);
    EXPECT_FALSE(result.elements_complete);
    EXPECT_EQ(desktop_->faults().hits(builds) + (c.call == Call::build_updated_cache ? desktop_->faults().hits(rule) : 0),
              c.tools_cache_builds);
  }

  load(kFallbackFixture);
  fault(Call::find_all, std::nullopt, FaultAction::fail_hresult(platform::hresult::fail));
  EXPECT_EQ(walk("main").tree_text, kOwnText) << "a failed search ends the fallback";
}

TEST_F(TreeWalkTest, SameProcessFallbackIsSkippedOnceTheDeadlinePassed) {
  load(kFallbackFixture);
  // Time passes while the first element below the root is read.
  fault(Call::get_cached_property, FaultTarget::element(11), FaultAction::delay(200ms), 1);
  const auto builds = fault(Call::build_updated_cache, FaultTarget::element(20), FaultAction::delay(0ns));
  WalkBudget limited = budget(false, 5000, 100ms);
  const UiaTreeWalk result = walk("main", limited);
  EXPECT_EQ(result.tree_text, "");
  EXPECT_TRUE(result.elements.empty());
  EXPECT_FALSE(result.elements_complete);
  EXPECT_EQ(limited.stop, WalkStop::time_limit);
  EXPECT_EQ(desktop_->faults().hits(builds), 0u);
}

TEST_F(TreeWalkTest, SameProcessFallbackStartsTheQueryCountOver) {
  load(kFallbackFixture);
  // As left by an earlier window of the same read: the match cap reached.
  WalkBudget query = budget(true, 1);
  query.matches = 1;
  query.stop = WalkStop::cap;
  const UiaTreeWalk result = walk("main", query, 25, "go");
  EXPECT_EQ(result.tree_text, "- Window \"Tools\"\n  - [0] Button \"Go\" [actions=[invoke]]\n");
  EXPECT_EQ(query.matches, 1u);
  EXPECT_EQ(query.stop, WalkStop::none);
}

TEST_F(TreeWalkTest, CompletenessTracksWhatWasLeftOut) {
  struct Case {
    const char* name;
    std::optional<Call> call;
    std::optional<FaultTarget> target;
    FaultAction action;
    std::uint64_t cap;
    const char* text;
    bool complete;
  };
  const FaultAction fail = FaultAction::fail_hresult(platform::hresult::fail);
  const char* without_a1 =
      "- Window \"W\"\n"
      "  - [0] Button \"A\" [actions=[invoke]]\n"
      "  - [1] Button \"B\" [actions=[invoke]]\n";
  const Case cases[] = {
      {"everything read", std::nullopt, std::nullopt, fail, 5000, kSmallText, true},
      {"the element cap met exactly", std::nullopt, std::nullopt, fail, 4, kSmallText, true},
      {"the element cap one short", std::nullopt, std::nullopt, fail, 3,
       "- Window \"W\"\n  - [0] Button \"A\" [actions=[invoke]]\n    - [1] Button \"A1\" [actions=[invoke]]\n", false},
      {"a failed addition to the request", Call::add_property,
       FaultTarget::property(platform::uia_property::help_text), fail, 5000, kSmallText, false},
      {"a null control-view condition", Call::control_view_condition, std::nullopt, FaultAction::null_result(), 5000,
       kSmallText, false},
      {"a failed scope", Call::set_tree_scope, std::nullopt, fail, 5000, "- Window \"W\"\n", false},
      {"a child list that cannot be read", Call::get_cached_children, FaultTarget::element(2), fail, 5000, without_a1,
       false},
      {"a child that cannot be read", Call::element_array_get, FaultTarget::element(2), fail, 5000, without_a1,
       false},
      {"a child read as null", Call::element_array_get, FaultTarget::element(2), FaultAction::null_result(), 5000,
       without_a1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(kSmallFixture);
    if (c.call) fault(*c.call, c.target, c.action);
    WalkBudget capped = budget(false, c.cap);
    const UiaTreeWalk result = walk("small", capped);
    EXPECT_EQ(result.tree_text, c.text);
    EXPECT_EQ(result.elements_complete, c.complete);
  }
}

TEST_F(TreeWalkTest, AQueryShowsMatchesUnderTheirAncestorsAndStopsAfterTheCap) {
  Json items = Json::array();
  for (int i = 0; i < 10; ++i) {
    items.push_back({{"control_type", "Button"}, {"name", "Item " + std::to_string(i)}, {"patterns", {"Invoke"}}});
  }
  const Json tree = {{"control_type", "Window"},
                     {"name", "W"},
                     {"children", Json::array({{{"control_type", "Group"}, {"name", "G"}, {"children", items}}})}};
  load(one_window_desktop({{"id", "w"}, {"uia", tree}}));

  WalkBudget query = budget(true, 3);
  const UiaTreeWalk capped = walk("w", query, 25, "ITEM");
  EXPECT_EQ(capped.tree_text,
            "- Window \"W\"\n"
            "  - Group \"G\"\n"
            "    - [0] Button \"Item 0\" [actions=[invoke]]\n"
            "    - [1] Button \"Item 1\" [actions=[invoke]]\n"
            "    - [2] Button \"Item 2\" [actions=[invoke]]\n");
  EXPECT_EQ(capped.elements.size(), 5u);
  EXPECT_EQ(query.nodes_admitted, 5u) << "three matches, five visits";
  EXPECT_EQ(query.matches, 3u);
  EXPECT_EQ(query.refusals, 7u);
  EXPECT_EQ(query.stop, WalkStop::cap);
  EXPECT_FALSE(capped.elements_complete);

  // A budget that does not count matches: the projection is not capped.
  WalkBudget plain = budget(false, 12);
  const UiaTreeWalk uncounted = walk("w", plain, 25, "item 1|W");
  EXPECT_EQ(uncounted.tree_text, "- Window \"W\"\n  - Group \"G\"\n    - [1] Button \"Item 1\" [actions=[invoke]]\n");
  EXPECT_EQ(plain.matches, 0u);
  EXPECT_EQ(plain.stop, WalkStop::none) << "twelve elements under a cap of twelve";

  WalkBudget blank = budget(true, 3);
  EXPECT_EQ(walk("w", blank, 25, "  ").tree_text, "") << "a blank query is not installed, nor matched";
  EXPECT_EQ(blank.matches, 0u);
}

TEST_F(TreeWalkTest, OwnerPidNeedsAThreadAndAProcess) {
  load(kFallbackFixture);
  const WindowId main = desktop_->window("main");
  EXPECT_EQ(window_owner_pid(*desktop_, main), 7u);
  fault(Call::thread_process, FaultTarget::window(main), FaultAction::null_result());
  EXPECT_EQ(window_owner_pid(*desktop_, main), std::nullopt) << "thread and process read as 0";
  desktop_->faults().clear();
  ASSERT_TRUE(desktop_->destroy_window(main));
  EXPECT_EQ(window_owner_pid(*desktop_, main), std::nullopt);
}

// COM state belongs to a thread: these walks run on threads of their own.
TEST_F(TreeWalkTest, JoinsTheMultithreadedApartmentAndNeverLeavesIt) {
  load(kPathsFixture);
  const auto run = [&] {
    WalkBudget plain = budget();
    return walk_window_accessibility_tree(*desktop_, desktop_->window("plain"), std::nullopt, 25, plain).tree_text;
  };
  using platform::Apartment;
  using platform::sim::ComState;
  std::string first;
  std::string second;
  ComState fresh;
  std::thread([&] {
    first = run();
    second = run();
    fresh = SimDesktop::thread_com_state();
  }).join();
  EXPECT_EQ(first, kThroughUia);
  EXPECT_EQ(second, kThroughUia);
  EXPECT_EQ(fresh, (ComState{Apartment::multithreaded, 2, 0})) << "joined, and never uninitialised";

  std::string in_sta;
  ComState sta;
  std::thread([&] {
    (void)desktop_->accessibility().initialize_com(Apartment::single_threaded);
    in_sta = run();
    sta = SimDesktop::thread_com_state();
  }).join();
  EXPECT_EQ(in_sta, kThroughUia) << "a single-threaded apartment is accepted";
  EXPECT_EQ(sta, (ComState{Apartment::single_threaded, 1, 0}));
}

TEST_F(TreeWalkTest, RecordsAreReleasedOnAnotherThread) {
  load(kRowsFixture);
  UiaTreeWalk result = walk("form");
  ASSERT_FALSE(result.elements.empty());
  std::thread([records = std::move(result.elements)]() mutable { release_element_records(records); }).join();
  EXPECT_EQ(desktop_->live_accessibility_references(), start_all_);
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
