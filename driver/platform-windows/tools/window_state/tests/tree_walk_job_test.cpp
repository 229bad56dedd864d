#include "driver/platform-windows/tools/window_state/tree_walk_job.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "driver/core/session/registry.h"
#include "driver/core/snapshot/element_token.h"
#include "driver/core/snapshot/snapshot_store.h"
#include "driver/platform-windows/tools/window_state/element_rows.h"
#include "platform/sim/desktop.h"

namespace zor::driver::platform_windows::tools::window_state {
namespace {

using namespace std::chrono_literals;
using core::snapshot::SnapshotRow;
using core::window_state::TruncationReason;
using platform::WindowId;
using platform::sim::Call;
using platform::sim::FaultAction;
using platform::sim::FaultRule;
using platform::sim::FaultTarget;
using platform::sim::SimDesktop;

constexpr WindowId kForm{0x100};

// Three rows with an index (OK, Name, Link) and three without (the window,
// the status text, the document).
std::string job_fixture(bool minimized) {
  return std::string(R"({
  "processes": [{"pid": 7, "image": "C:\\app.exe"}],
  "windows": [
    {"id": "form", "hwnd": 256, "class": "Form", "title": "Form", "pid": 7, "rect": [0, 0, 400, 300],
     "minimized": )") +
         (minimized ? "true" : "false") + R"(,
     "uia": {"id": 1, "control_type": "Window", "name": "Form", "children": [
       {"id": 2, "control_type": "Button", "name": "OK", "patterns": ["Invoke"], "rect": [10, 10, 60, 30]},
       {"id": 3, "control_type": "Text", "name": "Status", "rect": [10, 40, 200, 60]},
       {"id": 4, "control_type": "Edit", "name": "Name", "value": "Ana", "patterns": ["Value"]},
       {"id": 5, "control_type": "Document", "name": "Page", "children": [
         {"id": 6, "control_type": "Hyperlink", "name": "Link", "patterns": ["Invoke"]}]}
     ]}}
  ]})";
}

std::unique_ptr<SimDesktop> job_desktop(ManualClock& clock, bool minimized = false) {
  auto desktop = SimDesktop::from_text(job_fixture(minimized), clock);
  EXPECT_TRUE(desktop.has_value()) << (desktop ? "" : desktop.error());
  return desktop ? std::move(*desktop) : nullptr;
}

TreeWalkRequest read_of(WindowId window) {
  return TreeWalkRequest{std::nullopt, 5000, 250, window, 25};
}

TEST(TreeWalkBudget, FromTheRequest) {
  ManualClock clock;
  const struct {
    const char* what;
    std::optional<std::string> query;
    std::uint64_t timeout_ms;
    std::chrono::nanoseconds limit;
    bool query_mode;
  } cases[] = {
      {"1500 ms: one second and 500,000,000 ns", std::nullopt, 1500, 1s + 500'000'000ns, false},
      {"0 ms", std::nullopt, 0, 0ns, false},
      {"an empty query projects nothing", std::string(""), 10, 10ms, false},
      {"a blank query projects nothing", std::string(" \t\u00a0"), 10, 10ms, false},
      {"a query", std::string("ok|name"), 10, 10ms, true},
      {"a limit past what nanoseconds hold", std::nullopt, UINT64_MAX, std::chrono::nanoseconds::max(), false},
  };
  for (const auto& c : cases) {
    TreeWalkRequest request{c.query, c.timeout_ms, 77, kForm, 25};
    const core::query::WalkBudget budget = tree_walk_budget(clock, request);
    EXPECT_EQ(budget.time_limit, c.limit) << c.what;
    EXPECT_EQ(budget.query_mode, c.query_mode) << c.what;
    EXPECT_EQ(budget.node_cap, 77u) << c.what;
    EXPECT_FALSE(budget.started_at.has_value()) << c.what;
    EXPECT_EQ(budget.nodes_admitted + budget.refusals + budget.matches, 0u) << c.what;
    EXPECT_EQ(budget.stop, core::query::WalkStop::none) << c.what;
  }
}

// The indexed records become rows that hold their elements; the others'
// references are released at once; the rows release the rest when they go.
TEST(TreeWalkJob, RowsHoldTheIndexedElementsOnly) {
  ManualClock clock;
  auto desktop = job_desktop(clock);
  ASSERT_TRUE(desktop);
  const auto children = desktop->faults().add(
      {.call = Call::get_cached_children, .target = FaultTarget::element(5), .action = FaultAction::delay(30ms)});
  TreeWalkOutcome outcome = walk_window_tree_job(*desktop, read_of(kForm));
  EXPECT_EQ(desktop->faults().hits(children), 1u);
  EXPECT_TRUE(outcome.walk.elements_complete);
  EXPECT_NE(outcome.walk.tree_text.find("- [0] Button \"OK\""), std::string::npos) << outcome.walk.tree_text;
  ASSERT_EQ(outcome.walk.elements.size(), 6u);
  ASSERT_EQ(outcome.rows.size(), 3u);
  EXPECT_EQ(desktop->live_element_references(), 3);
  for (const auto& record : outcome.walk.elements) {
    const auto* element = std::get_if<platform::ElementRef>(&record.element);
    ASSERT_NE(element, nullptr);
    EXPECT_FALSE(*element) << record.role << ": the record still holds its element";
  }
  for (const SnapshotRow& row : outcome.rows) {
    ASSERT_FALSE(row.empty());
    const auto* element = std::get_if<platform::ElementRef>(&row->element);
    ASSERT_NE(element, nullptr);
    EXPECT_TRUE(*element);
    EXPECT_FALSE(row->read_while_minimized);
    EXPECT_EQ(row->msaa_role, std::nullopt);
  }
  ASSERT_TRUE(outcome.rows[0]->bounds.has_value());
  EXPECT_EQ(outcome.rows[0]->bounds->left, 10);
  EXPECT_EQ(outcome.rows[0]->bounds->right, 60);
  // The texts stay for the element and observation rows.
  EXPECT_EQ(outcome.walk.elements[2].name, "Status");
  EXPECT_EQ(outcome.walk.elements[3].value, "Ana");

  EXPECT_EQ(outcome.truncation.timeout_ms, 5000u);
  EXPECT_EQ(outcome.truncation.walk_elapsed_ms, 30u);
  EXPECT_EQ(outcome.truncation.nodes_visited, 6u);
  EXPECT_EQ(outcome.truncation.nodes_pending, 0u);
  EXPECT_EQ(outcome.truncation.reason, std::nullopt);

  outcome.rows.clear();
  EXPECT_EQ(desktop->live_element_references(), 0);
}

// Before and after the walk: a window minimised at either look marks every
// row; a window minimised before is not asked again.
TEST(TreeWalkJob, MinimisedBeforeOrAfterMarksEveryRow) {
  const struct {
    const char* what;
    bool minimized;
    bool first_look_says_no;
    std::size_t looks;
    bool marked;
  } cases[] = {
      {"never minimised", false, false, 2, false},
      {"minimised before the walk", true, false, 1, true},
      {"minimised only after the walk", true, true, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ManualClock clock;
    auto desktop = job_desktop(clock, c.minimized);
    ASSERT_TRUE(desktop);
    // The first rule added decides a call; each counts the calls it acted on.
    std::optional<platform::sim::RuleId> says_no;
    if (c.first_look_says_no) {
      says_no = desktop->faults().add({.call = Call::is_minimized,
                                       .target = FaultTarget::window(kForm),
                                       .nth = 1,
                                       .action = FaultAction::null_result()});
    }
    const auto looks = desktop->faults().add(
        {.call = Call::is_minimized, .target = FaultTarget::window(kForm), .action = FaultAction::delay(0ns)});
    const TreeWalkOutcome outcome = walk_window_tree_job(*desktop, read_of(kForm));
    EXPECT_EQ(desktop->faults().hits(looks) + (says_no ? desktop->faults().hits(*says_no) : 0), c.looks);
    ASSERT_EQ(outcome.rows.size(), 3u);
    for (const SnapshotRow& row : outcome.rows) {
      EXPECT_EQ(row->read_while_minimized, c.marked);
    }
  }
}

// A failed walk is its error line with no rows and no references left; it
// never consulted its budget, so no time is reported although the clock
// moved during the failed cache builds.
TEST(TreeWalkJob, AFailedWalkIsItsErrorText) {
  ManualClock clock;
  auto desktop = job_desktop(clock);
  ASSERT_TRUE(desktop);
  desktop->faults().add({.call = Call::build_updated_cache,
                         .action = FaultAction::fail_hresult(platform::hresult::access_denied)});
  const auto before = clock.now();
  TreeWalkOutcome outcome = walk_window_tree_job(*desktop, read_of(kForm));
  EXPECT_GT(clock.now(), before);
  EXPECT_EQ(outcome.walk.tree_text,
            "BuildUpdatedCache failed after 3 attempts: Access is denied. (0x80070005)");
  EXPECT_TRUE(outcome.walk.elements.empty());
  EXPECT_FALSE(outcome.walk.elements_complete);
  EXPECT_TRUE(outcome.rows.empty());
  EXPECT_EQ(outcome.truncation.walk_elapsed_ms, 0u);
  EXPECT_EQ(outcome.truncation.nodes_visited, 0u);
  EXPECT_EQ(outcome.truncation.reason, std::nullopt);
  EXPECT_EQ(desktop->live_element_references(), 0);
}

// The element cap stops the walk: the report names the node budget.
TEST(TreeWalkJob, TheElementCapTruncates) {
  ManualClock clock;
  auto desktop = job_desktop(clock);
  ASSERT_TRUE(desktop);
  TreeWalkRequest request = read_of(kForm);
  request.max_elements = 3;
  const TreeWalkOutcome outcome = walk_window_tree_job(*desktop, request);
  EXPECT_FALSE(outcome.walk.elements_complete);
  EXPECT_EQ(outcome.truncation.reason, TruncationReason::node_budget);
  EXPECT_EQ(outcome.truncation.nodes_visited, 3u);
  EXPECT_GT(outcome.truncation.nodes_pending, 0u);
  EXPECT_EQ(outcome.rows.size(), 1u);
}

// The null window is not asked about; its walk fails like any other.
TEST(TreeWalkJob, TheNullWindowIsNotAskedWhetherMinimised) {
  ManualClock clock;
  auto desktop = job_desktop(clock);
  ASSERT_TRUE(desktop);
  const auto looks =
      desktop->faults().add({.call = Call::is_minimized, .action = FaultAction::delay(0ns)});
  const TreeWalkOutcome outcome = walk_window_tree_job(*desktop, read_of(WindowId{}));
  EXPECT_EQ(desktop->faults().hits(looks), 0u);
  EXPECT_TRUE(outcome.rows.empty());
  EXPECT_FALSE(outcome.walk.tree_text.empty());
}

// The job's rows recorded in the store: numbering, replacement, the
// 8-per-session eviction and a session that has ended.
TEST(TreeWalkJob, RecordedThroughTheStore) {
  ManualClock clock;
  auto desktop = job_desktop(clock);
  ASSERT_TRUE(desktop);
  core::session::SessionRegistry sessions(clock);
  core::snapshot::SnapshotStore store("test", sessions);
  const auto record = [&](std::uint64_t window, std::optional<std::string> session) {
    TreeWalkOutcome outcome = walk_window_tree_job(*desktop, read_of(kForm));
    return store.record_window_snapshot(7, window, std::move(outcome.rows), std::move(session),
                                        core::snapshot::FrameInput{});
  };
  const auto first = record(kForm.value, "a");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->retired.empty());
  // The store's tokens are the element rows' tokens.
  {
    TreeWalkOutcome outcome = walk_window_tree_job(*desktop, read_of(kForm));
    const auto elements = window_element_json_rows(outcome.walk.elements, first->snapshot_number);
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[2]["element_token"], core::snapshot::format_snapshot_id(first->snapshot_number) + ":2");
    EXPECT_EQ(elements[2]["label"], "Link");
    EXPECT_EQ(elements[2]["in_web_content"], true);
    // Each row keeps what the read noted: only the link lies in web content.
    ASSERT_EQ(outcome.rows.size(), 3u);
    for (std::size_t row = 0; row < 3; ++row) {
      ASSERT_FALSE(outcome.rows[row].empty()) << row;
      EXPECT_EQ(outcome.rows[row]->in_web_content, row == 2) << row;
      EXPECT_EQ(outcome.rows[row]->in_web_content, elements[row].contains("in_web_content")) << row;
    }
  }
  const auto second = record(kForm.value, "a");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->snapshot_number, first->snapshot_number + 1);
  EXPECT_EQ(second->retired, std::vector<std::uint32_t>{first->snapshot_number});
  // The replaced record's elements went with it.
  EXPECT_EQ(desktop->live_element_references(), 3);

  // Nine windows of one pid in one session: the ninth evicts the oldest.
  std::vector<std::uint32_t> numbers{second->snapshot_number};
  for (std::uint64_t w = 1; w <= 7; ++w) {
    numbers.push_back(record(kForm.value + w, "a")->snapshot_number);
  }
  EXPECT_EQ(desktop->live_element_references(), 8 * 3);
  const auto ninth = record(kForm.value + 8, "a");
  ASSERT_TRUE(ninth.has_value());
  EXPECT_EQ(ninth->retired, std::vector<std::uint32_t>{numbers.front()});
  EXPECT_EQ(desktop->live_element_references(), 8 * 3);
  // Another session's read is not counted against session "a".
  EXPECT_TRUE(record(kForm.value, "b")->retired.empty());

  // A session that has ended records nothing, keeps its earlier snapshot
  // and releases the new rows.
  const auto earlier = record(kForm.value, "ended");
  ASSERT_TRUE(earlier.has_value());
  {
    auto locked = sessions.lock();
    ASSERT_TRUE(locked.bind_session_call(core::session::binding_code::create, "ended", "pub", "t", false,
                                         core::session::transport_kind::daemon, core::session::client_kind::direct,
                                         std::nullopt));
  }
  ASSERT_TRUE(sessions.finish_session_end("ended", 0, true, std::nullopt, std::nullopt));
  const std::int64_t held = desktop->live_element_references();
  EXPECT_FALSE(record(kForm.value, "ended").has_value());
  EXPECT_EQ(desktop->live_element_references(), held);
  const auto kept = store.find_window_snapshot(7, kForm.value, "ended");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->snapshot_number, earlier->snapshot_number);
}

// Snapshot numbers come from one process-wide counter: 42 reads in a row
// get 42 consecutive numbers, whose ids count in hexadecimal (the first
// read of a process is "s00000001", its 42nd "s0000002a").
TEST(TreeWalkJob, SnapshotNumbersCountUp) {
  ManualClock clock;
  auto desktop = job_desktop(clock);
  ASSERT_TRUE(desktop);
  core::session::SessionRegistry sessions(clock);
  core::snapshot::SnapshotStore store("numbers", sessions);
  std::vector<std::uint32_t> numbers;
  for (int i = 0; i < 42; ++i) {
    TreeWalkOutcome outcome = walk_window_tree_job(*desktop, read_of(kForm));
    const auto recorded =
        store.record_window_snapshot(7, kForm.value, std::move(outcome.rows), "s", core::snapshot::FrameInput{});
    ASSERT_TRUE(recorded.has_value());
    numbers.push_back(recorded->snapshot_number);
  }
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i], numbers[0] + i);
  }
  EXPECT_EQ(core::snapshot::format_snapshot_id(numbers[0] - numbers[0] + 1), "s00000001");
  EXPECT_EQ(core::snapshot::format_snapshot_id(numbers[41] - numbers[0] + 1), "s0000002a");
  // Each read replaced the one before it: one record, three live rows.
  EXPECT_EQ(store.record_count(), 1u);
  EXPECT_EQ(desktop->live_element_references(), 3);
}

}  // namespace
}  // namespace zor::driver::platform_windows::tools::window_state
