#include "driver/platform-windows/uia/internal/native_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "driver/platform-windows/uia/com.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::uia {
namespace {

using namespace std::chrono_literals;
using core::query::WalkBudget;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr const char* kUnavailable =
    "a native UIA level could not be read: An event was unable to invoke any of the subscribers (0x80040201)";
constexpr const char* kNoObject =
    "a native UIA level could not be read: The operation completed successfully. (0x00000000)";
constexpr const char* kOverBudget = "the native UIA tree exceeded the element budget";

// A browser-like window: a toolbar with two buttons, the page as a document
// with content of its own, and a status bar after it.
//   1 Window "Browser"
//     2 ToolBar "Tools"
//       3 Button "Back"
//       4 Button "Reload"
//     5 Document "Page"
//       6 Hyperlink "Inside the page"
//     7 StatusBar "Status"
//       8 Text "Done"
constexpr const char* kBrowserFixture = R"({
  "processes": [{"pid": 7, "image": "C:\\browser.exe"}],
  "windows": [
    {"id": "browser", "class": "Frame", "title": "Browser", "pid": 7, "rect": [0, 0, 800, 600],
     "uia": {"id": 1, "control_type": "Window", "name": "Browser", "children": [
       {"id": 2, "control_type": "ToolBar", "name": "Tools", "children": [
         {"id": 3, "control_type": "Button", "name": "Back", "patterns": ["Invoke"]},
         {"id": 4, "control_type": "Button", "name": "Reload", "patterns": ["Invoke"]}]},
       {"id": 5, "control_type": "Document", "name": "Page", "children": [
         {"id": 6, "control_type": "Hyperlink", "name": "Inside the page", "patterns": ["Invoke"]}]},
       {"id": 7, "control_type": "StatusBar", "name": "Status", "children": [
         {"id": 8, "control_type": "Text", "name": "Done"}]}]}}
  ]})";

// A chain of `levels` named buttons below a window element.
Json chain_fixture(int levels) {
  Json node = {{"control_type", "Button"}, {"name", "L" + std::to_string(levels)}, {"patterns", {"Invoke"}}};
  for (int level = levels - 1; level >= 1; --level) {
    Json outer = {{"control_type", "Button"}, {"name", "L" + std::to_string(level)}, {"patterns", {"Invoke"}}};
    outer["children"] = Json::array({std::move(node)});
    node = std::move(outer);
  }
  Json root = {{"id", 1}, {"control_type", "Window"}, {"name", "L0"}, {"children", Json::array({std::move(node)})}};
  return Json{{"processes", Json::array({Json{{"pid", 7}, {"image", "C:\\app.exe"}}})},
              {"windows", Json::array({Json{{"id", "browser"},
                                            {"class", "Frame"},
                                            {"title", "Deep"},
                                            {"pid", 7},
                                            {"uia", std::move(root)}}})}};
}

class NativeTreeTest : public ::testing::Test {
 protected:
  void load(const Json& fixture) {
    auto loaded = SimDesktop::from_json(fixture, clock_);
    ASSERT_TRUE(loaded) << loaded.error();
    desktop_ = std::move(*loaded);
  }
  void load(const char* fixture) { load(Json::parse(fixture)); }

  void TearDown() override {
    // Nothing the walk or the setup obtained outlives them.
    if (desktop_) {
      EXPECT_EQ(desktop_->live_accessibility_references(), 0);
    }
  }

  platform::sim::RuleId fault(Call call, std::uint64_t element, FaultAction action,
                              std::optional<std::uint32_t> nth = std::nullopt) {
    return desktop_->faults().add(FaultRule{call, FaultTarget::element(element), nth, action});
  }

  struct Read {
    std::expected<void, std::string> result;
    std::vector<std::string> names;
    std::vector<std::size_t> depths;
    std::uint64_t admitted = 0;
  };

  // Builds the window's element with an element-and-children request, as
  // the walk's callers do, and walks it.
  Read read(std::uint64_t cap = 5000) {
    Read out;
    EXPECT_TRUE(ensure_com_mta(*desktop_));
    const std::int64_t elements_before = desktop_->live_element_references();
    {
      // Each step checked before the next uses it: a failure reads as
      // nothing instead of a use of what is not there.
      const auto failed = [&out](const char* step) {
        ADD_FAILURE() << step << " failed";
        out.result = std::unexpected(std::string(step) + " failed");
        return out;
      };
      auto automation = desktop_->accessibility().create_automation();
      if (!(automation && *automation)) return failed("create_automation");
      auto built = build_element_cache_request(**automation);
      if (!built) return failed("build_element_cache_request");
      const platform::CacheRequestRef request = built->request;
      EXPECT_TRUE(request->set_tree_scope(platform::tree_scope::element | platform::tree_scope::children));
      auto view = (*automation)->control_view_condition();
      EXPECT_TRUE(view && request->set_tree_filter(*view));
      auto window = (*automation)->element_from_handle(desktop_->window("browser"));
      if (!(window && *window)) return failed("element_from_handle");
      auto root = (*window)->build_updated_cache(request);
      if (!(root && *root)) return failed("build_updated_cache");

      WalkBudget budget(clock_, false, cap, 10s);
      NativeTreeRows rows;
      out.result = read_native_uia_tree_budgeted(desktop_->errors(), *root, request, 0, std::nullopt, rows, budget);
      out.admitted = budget.nodes_admitted;
      for (const auto& record : rows.elements) {
        out.names.push_back(record.name.value_or("?"));
        out.depths.push_back(record.depth);
      }
      EXPECT_EQ(rows.lines.size(), rows.elements.size());
      // One reference per record, and no child the walk obtained besides.
      EXPECT_EQ(desktop_->live_element_references() - elements_before,
                static_cast<std::int64_t>(rows.elements.size()) + 2)
          << "the window element and its cached copy are the setup's";
      release_element_records(rows.elements);
    }
    EXPECT_EQ(desktop_->live_element_references(), elements_before);
    return out;
  }

  ManualClock clock_;
  std::unique_ptr<SimDesktop> desktop_;
};

TEST_F(NativeTreeTest, ReadsTheNativeControlsAndStopsAtTheDocument) {
  load(kBrowserFixture);
  const Read result = read();
  ASSERT_TRUE(result.result) << result.result.error();
  // The page's record is kept; its content is not read, and the walk goes
  // on with the document's next sibling.
  EXPECT_EQ(result.names, (std::vector<std::string>{"Browser", "Tools", "Back", "Reload", "Page", "Status", "Done"}));
  EXPECT_EQ(result.depths, (std::vector<std::size_t>{0, 1, 2, 2, 1, 1, 2}));
  EXPECT_EQ(result.admitted, 7u);
}

TEST_F(NativeTreeTest, RowsKeepTheirParentsNumbers) {
  load(kBrowserFixture);
  ASSERT_TRUE(ensure_com_mta(*desktop_));
  auto automation = desktop_->accessibility().create_automation();
  auto built = build_element_cache_request(**automation);
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->request->set_tree_scope(platform::tree_scope::element | platform::tree_scope::children));
  auto window = (*automation)->element_from_handle(desktop_->window("browser"));
  auto root = (*window)->build_updated_cache(built->request);
  ASSERT_TRUE(root && *root);
  WalkBudget budget(clock_, false, 5000, 10s);
  NativeTreeRows rows;
  rows.counter = 4;  // numbering goes on from where the caller's list stands
  ASSERT_TRUE(read_native_uia_tree_budgeted(desktop_->errors(), *root, built->request, 3, 9, rows, budget));
  ASSERT_EQ(rows.elements.size(), 7u);
  EXPECT_EQ(rows.elements[0].depth, 3u);
  EXPECT_EQ(rows.elements[0].parent_index, 9u) << "the root row inherits the caller's parent";
  EXPECT_EQ(rows.elements[2].element_index, 4u);  // "Back"
  EXPECT_EQ(rows.elements[3].element_index, 5u);  // "Reload"
  EXPECT_EQ(rows.elements[2].parent_index, 9u) << "no row above it has a number of its own";
  EXPECT_EQ(rows.counter, 6u);
  release_element_records(rows.elements);
}

TEST_F(NativeTreeTest, ElementsBelowDepth25AreLeftOutWithoutError) {
  struct Case {
    int levels;
    std::size_t records;
  };
  for (const Case c : {Case{24, 25}, Case{25, 26}, Case{26, 26}, Case{30, 26}}) {
    SCOPED_TRACE(c.levels);
    load(chain_fixture(c.levels));
    const Read result = read();
    ASSERT_TRUE(result.result) << result.result.error();
    ASSERT_EQ(result.names.size(), c.records);
    EXPECT_EQ(result.depths.back(), c.records - 1);
    // The depth is checked before the budget is asked.
    EXPECT_EQ(result.admitted, c.records);
  }
}

TEST_F(NativeTreeTest, DepthIsCheckedBeforeTheBudget) {
  // Exactly as many elements as there are readable levels: the levels below
  // 25 would exceed the budget if they cost any.
  load(chain_fixture(30));
  const Read result = read(26);
  ASSERT_TRUE(result.result) << result.result.error();
  EXPECT_EQ(result.names.size(), 26u);
}

TEST_F(NativeTreeTest, ABudgetOfNElementsGivesNRecordsThenTheBudgetError) {
  const std::vector<std::string> order = {"Browser", "Tools", "Back", "Reload", "Page", "Status", "Done"};
  for (std::uint64_t cap : {0u, 1u, 3u, 6u}) {
    SCOPED_TRACE(cap);
    load(kBrowserFixture);
    const Read result = read(cap);
    ASSERT_FALSE(result.result);
    EXPECT_EQ(result.result.error(), kOverBudget);
    EXPECT_EQ(result.names, std::vector<std::string>(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(cap)));
  }
  load(kBrowserFixture);
  EXPECT_TRUE(read(7).result) << "a budget of exactly the tree's size suffices";
}

TEST_F(NativeTreeTest, AChildThatCannotBeTakenOrRefreshedFailsTheWalk) {
  struct Case {
    const char* name;
    Call call;
    std::uint64_t element;
    std::optional<std::uint32_t> nth;
    FaultAction action;
    std::string error;
    std::vector<std::string> names;
  };
  const FaultAction invalid_arg = FaultAction::fail_hresult(platform::hresult::invalid_arg);
  const Case cases[] = {
      // GetElement is aimed at the array's parent; its second call is the
      // second child.
      {"GetElement fails", Call::element_array_get, 1, 2, invalid_arg,
       "a native UIA level could not be read: The parameter is incorrect. (0x80070057)",
       {"Browser", "Tools", "Back", "Reload"}},
      {"GetElement answers no element", Call::element_array_get, 2, 2, FaultAction::null_result(), kNoObject,
       {"Browser", "Tools", "Back"}},
      {"the refresh fails", Call::build_updated_cache, 7, std::nullopt, invalid_arg,
       "a native UIA level could not be read: The parameter is incorrect. (0x80070057)",
       {"Browser", "Tools", "Back", "Reload", "Page"}},
      {"the refresh answers no element", Call::build_updated_cache, 3, std::nullopt, FaultAction::null_result(),
       kNoObject, {"Browser", "Tools"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(kBrowserFixture);
    fault(c.call, c.element, c.action, c.nth);
    const Read result = read();
    ASSERT_FALSE(result.result);
    EXPECT_EQ(result.result.error(), c.error);
    EXPECT_EQ(result.names, c.names);
  }
}

TEST_F(NativeTreeTest, AChildLostBetweenTheArrayReadAndGetElementFailsTheWalk) {
  load(kBrowserFixture);
  // The window's cache lists the status bar; the application then removes
  // it, so the array still hands it out but refreshing it fails.
  ASSERT_TRUE(ensure_com_mta(*desktop_));
  const platform::sim::RuleId held = desktop_->faults().add(
      FaultRule{Call::element_array_get, FaultTarget::element(1), 3, FaultAction::block()});
  std::optional<Read> result;
  std::thread walker([&] { result = read(); });
  ASSERT_TRUE(desktop_->faults().wait_until_blocked(held, 1, 30s));
  ASSERT_TRUE(desktop_->remove_element(7));
  desktop_->faults().release(held);
  walker.join();
  ASSERT_TRUE(result);
  ASSERT_FALSE(result->result);
  EXPECT_EQ(result->result.error(), kUnavailable);
  // The siblings before it were read completely, the page included.
  EXPECT_EQ(result->names, (std::vector<std::string>{"Browser", "Tools", "Back", "Reload", "Page"}));
}

TEST_F(NativeTreeTest, UnreadableChildrenAreNoError) {
  struct Case {
    const char* name;
    Call call;
    std::uint64_t element;
    FaultAction action;
  };
  const FaultAction fails = FaultAction::fail_hresult(platform::hresult::invalid_arg);
  const Case cases[] = {
      {"GetCachedChildren fails", Call::get_cached_children, 2, fails},
      {"GetCachedChildren answers no array", Call::get_cached_children, 2, FaultAction::null_result()},
      {"Length fails", Call::element_array_length, 2, fails},
      {"Length answers 0", Call::element_array_length, 2, FaultAction::null_result()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    load(kBrowserFixture);
    fault(c.call, c.element, c.action);
    const Read result = read();
    ASSERT_TRUE(result.result) << result.result.error();
    EXPECT_EQ(result.names, (std::vector<std::string>{"Browser", "Tools", "Page", "Status", "Done"}));
  }
}

}  // namespace
}  // namespace zor::driver::platform_windows::uia
