#include "driver/core/args/ui_tree_revision.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "common/clock.h"
#include "driver/core/args/members.h"
#include "driver/core/window_state/revision_tracker.h"

namespace zor::driver::core::args {
namespace {

std::string revision_wire(const contract::ToolResult& result) { return contract::tool_result_to_mcp_text(result); }

// A clock whose wall time is `micros` microseconds after 1970.
ManualClock wall_clock_at(std::uint64_t micros) {
  return ManualClock(Clock::System(std::chrono::microseconds(micros)));
}

// A window as the guard's tests read it: recorded once, with its snapshot ids.
struct ReadWindow {
  std::uint64_t pid;
  std::uint64_t window_id;
  std::vector<std::string> snapshot_ids;
};

// Records one read of each window (one per snapshot id, the same tree) and
// answers each window's revision.
std::vector<std::uint64_t> record_reads(window_state::TreeRevisionTracker& tracker,
                                        const std::vector<ReadWindow>& windows) {
  std::vector<std::uint64_t> revisions;
  for (const ReadWindow& window : windows) {
    std::uint64_t revision = 0;
    const window_state::ReadScope scope{.max_depth = 8, .query = std::nullopt, .max_elements = 200};
    if (window.snapshot_ids.empty()) {
      revision = tracker.record_tree_revision(window.pid, window.window_id, scope, "- [0] Button\n", std::nullopt);
    }
    for (const std::string& id : window.snapshot_ids) {
      revision = tracker.record_tree_revision(window.pid, window.window_id, scope, "- [0] Button\n", id);
    }
    revisions.push_back(revision);
  }
  return revisions;
}

TEST(ParseUiTreeRevision, ReadsNonNegativeIntegersOnly) {
  struct Case {
    const char* arguments;
    std::optional<std::uint64_t> revision;
    const char* detail_end;  // a refusal, when set
  };
  const Case cases[] = {
      {R"({"ui_tree_revision":0})", 0, nullptr},
      {R"({"ui_tree_revision":1760000000000000})", 1760000000000000u, nullptr},
      {R"({"ui_tree_revision":18446744073709551615})", 18446744073709551615u, nullptr},
      {R"({"x":1})", std::nullopt, nullptr},
      {R"([{"ui_tree_revision":-1}])", std::nullopt, nullptr},
      {R"("ui_tree_revision")", std::nullopt, nullptr},
      {R"({"ui_tree_revision":-1})", std::nullopt, "got -1"},
      {R"({"ui_tree_revision":2.5})", std::nullopt, "got 2.5"},
      {R"({"ui_tree_revision":"7"})", std::nullopt, R"(got "7")"},
      {R"({"ui_tree_revision":null})", std::nullopt, "got null"},
      {R"({"ui_tree_revision":3.0})", std::nullopt, "got 3.0"},
      {R"({"ui_tree_revision":1e3})", std::nullopt, "got 1000.0"},
      {R"({"ui_tree_revision":18446744073709551616})", std::nullopt, "got 1.8446744073709552e+19"},
      {R"({"ui_tree_revision":true})", std::nullopt, "got true"},
      {R"({"ui_tree_revision":[7]})", std::nullopt, "got [7]"},
      {R"({"ui_tree_revision":{"revision":7}})", std::nullopt, R"(got {"revision":7})"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_ui_tree_revision("click", Json::parse(c.arguments));
    if (c.detail_end == nullptr) {
      ASSERT_TRUE(parsed) << c.arguments;
      EXPECT_EQ(*parsed, c.revision) << c.arguments;
      continue;
    }
    ASSERT_FALSE(parsed) << c.arguments;
    const std::string detail = std::string("ui_tree_revision must be a non-negative integer, ") + c.detail_end;
    Json structured = Json::object();
    structured["code"] = "invalid_arguments";
    structured["tool"] = "click";
    structured["detail"] = detail;
    EXPECT_EQ(revision_wire(parsed.error()),
              compact(Json{{"content", Json::array({Json{{"type", "text"}, {"text", "click: " + detail}}})},
                           {"isError", true},
                           {"structuredContent", structured}}))
        << c.arguments;
  }
  // Built in code, a signed value reads the same.
  EXPECT_EQ(parse_ui_tree_revision("click", Json{{"ui_tree_revision", std::int64_t{9}}}).value(), 9u);
}

TEST(CheckUiTreeRevision, FindsTheWindowAndComparesItsRevision) {
  ManualClock clock = wall_clock_at(1'760'000'000'000'000);
  window_state::TreeRevisionTracker tracker(clock);
  const std::vector<std::uint64_t> revisions = record_reads(tracker, {
                                                                         {42, 7, {"s0000002a"}},
                                                                         {43, 9, {"s000000ff", "s00000100"}},
                                                                         {42, 0, {}},
                                                                     });
  const std::uint64_t r42 = revisions[0];
  const std::uint64_t r43 = revisions[1];
  const std::uint64_t r42_0 = revisions[2];
  // First reads within one microsecond: one sequence, one apart.
  ASSERT_EQ(r42, 1'760'000'000'000'000u);
  ASSERT_EQ(r43, r42 + 1);
  ASSERT_EQ(r42_0, r42 + 2);
  struct Case {
    const char* arguments;
    std::uint64_t revision;
    const char* reason;  // nullptr: the call goes on
    std::optional<std::uint64_t> current;
  };
  const Case cases[] = {
      {R"({"pid":42,"window_id":7})", r42, nullptr, std::nullopt},
      // pid and window_id win over a token of another window.
      {R"({"pid":42,"window_id":7,"element_token":"s000000ff:3"})", r42, nullptr, std::nullopt},
      {R"({"pid":42,"window_id":7,"element_token":"s000000ff:3"})", r43, "changed", r42},
      // A window id of 0 with a pid is still a window.
      {R"({"pid":42,"window_id":0,"element_token":"s000000ff:3"})", r42_0, nullptr, std::nullopt},
      // A negative pid is a window, but no read records one.
      {R"({"pid":-5,"window_id":3,"element_token":"s0000002a:1"})", r42, "no_revision", std::nullopt},
      // Without a usable window_id (or pid), the token names the window.
      {R"({"pid":42,"element_token":"s00000100:1"})", r43, nullptr, std::nullopt},
      {R"({"pid":42,"window_id":-1,"element_token":"s00000100:1"})", r43, nullptr, std::nullopt},
      {R"({"pid":42,"window_id":7.0,"element_token":"s00000100:1"})", r43, nullptr, std::nullopt},
      {R"({"pid":"42","window_id":7,"element_token":"s00000100:1"})", r43 + 1, "changed", r43},
      {R"({"pid":9223372036854775808,"window_id":7,"element_token":"s0000002a:1"})", r42, nullptr, std::nullopt},
      {R"({"pid":9223372036854775808,"window_id":7})", r42, "unknown_window", std::nullopt},
      {R"({"window_id":7})", r42, "unknown_window", std::nullopt},
      // Forgotten, malformed or not a text: no window.
      {R"({"element_token":"s12345678:1"})", r42, "unknown_window", std::nullopt},
      {R"({"element_token":"s2a:1"})", r42, "unknown_window", std::nullopt},
      {R"({"element_token":"s0000002A:1"})", r42, "unknown_window", std::nullopt},
      {R"({"element_token":"s0000002a"})", r42, "unknown_window", std::nullopt},
      {R"({"element_token":42})", r42, "unknown_window", std::nullopt},
      {R"([42,7])", r42, "unknown_window", std::nullopt},
      // A window the driver holds no revision for.
      {R"({"pid":44,"window_id":2})", 0, "no_revision", std::nullopt},
      {R"({"pid":42,"window_id":8})", r42, "no_revision", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto refusal = check_ui_tree_revision("click", c.revision, Json::parse(c.arguments), tracker);
    if (c.reason == nullptr) {
      EXPECT_FALSE(refusal) << c.arguments;
      continue;
    }
    ASSERT_TRUE(refusal) << c.arguments;
    const Json& inner = refusal->structured_content->at("refusal");
    EXPECT_EQ(inner.at("reason"), c.reason) << c.arguments;
    EXPECT_EQ(inner.at("expected"), c.revision) << c.arguments;
    EXPECT_EQ(inner.at("current"), c.current ? Json(*c.current) : Json(nullptr)) << c.arguments;
  }
}

TEST(CheckUiTreeRevision, FollowsTheTrackerAsReadsComeIn) {
  ManualClock clock = wall_clock_at(1'000);
  window_state::TreeRevisionTracker tracker(clock);
  const window_state::ReadScope scope{.max_depth = 8, .query = std::nullopt, .max_elements = 200};
  const Json by_token = Json::parse(R"({"element_token":"s0000002a:4"})");
  EXPECT_EQ(check_ui_tree_revision("click", 1'000, by_token, tracker)->structured_content->at("refusal").at("reason"),
            "unknown_window");
  const std::uint64_t first = tracker.record_tree_revision(42, 7, scope, "- [0] Button \"OK\"\n", "s0000002a");
  EXPECT_FALSE(check_ui_tree_revision("click", first, by_token, tracker));
  // The same tree under a new snapshot keeps the revision and the old token.
  EXPECT_EQ(tracker.record_tree_revision(42, 7, scope, "- [0] Button \"OK\"\n", "s0000002b"), first);
  EXPECT_FALSE(check_ui_tree_revision("click", first, by_token, tracker));
  // A read that saw a change moves the window on: the planned action is refused.
  clock.advance(std::chrono::seconds(1));
  const std::uint64_t second = tracker.record_tree_revision(42, 7, scope, "- [0] Button \"Cancel\"\n", "s0000002c");
  ASSERT_GT(second, first);
  const auto refusal = check_ui_tree_revision("click", first, by_token, tracker);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->structured_content->at("refusal").at("reason"), "changed");
  EXPECT_EQ(refusal->structured_content->at("refusal").at("current"), second);
}

TEST(CheckUiTreeRevision, RefusalTexts) {
  ManualClock clock = wall_clock_at(1760000000000123u);
  window_state::TreeRevisionTracker table(clock);
  ASSERT_EQ(record_reads(table, {{42, 7, {"s0000002a"}}}), std::vector<std::uint64_t>{1760000000000123u});
  const auto refused = [&](const char* arguments, std::uint64_t revision) {
    return revision_wire(check_ui_tree_revision("type_text", revision, Json::parse(arguments), table).value());
  };
  EXPECT_EQ(refused(R"({"pid":42,"window_id":7})", 1760000000000100u),
            R"({"content":[{"type":"text","text":"type_text refused: the window's tree changed since )"
            R"(ui_tree_revision 1760000000000100 (now 1760000000000123). Read it again with get_window_state )"
            R"((since: <snapshot_id>) and plan the action from that read."}],"isError":true,"structuredContent":)"
            R"({"status":"refused","refusal":{"code":"stale_revision","message":"type_text refused: the window's )"
            R"(tree changed since ui_tree_revision 1760000000000100 (now 1760000000000123). Read it again with )"
            R"(get_window_state (since: <snapshot_id>) and plan the action from that read.","reason":"changed",)"
            R"("expected":1760000000000100,"current":1760000000000123}}})");
  EXPECT_EQ(refused(R"({"text":"a"})", 0),
            R"({"content":[{"type":"text","text":"type_text refused: ui_tree_revision 0 names no window. Pass )"
            R"(pid and window_id, or an element_token from a get_window_state read this driver still )"
            R"(remembers."}],"isError":true,"structuredContent":{"status":"refused","refusal":{"code":)"
            R"("stale_revision","message":"type_text refused: ui_tree_revision 0 names no window. Pass pid and )"
            R"(window_id, or an element_token from a get_window_state read this driver still remembers.",)"
            R"("reason":"unknown_window","expected":0,"current":null}}})");
  EXPECT_EQ(refused(R"({"pid":1,"window_id":1})", 18446744073709551615u),
            R"({"content":[{"type":"text","text":"type_text refused: this driver has no ui_tree_revision for )"
            R"(the window. Read it with get_window_state and plan the action from that read."}],"isError":true,)"
            R"("structuredContent":{"status":"refused","refusal":{"code":"stale_revision","message":"type_text )"
            R"(refused: this driver has no ui_tree_revision for the window. Read it with get_window_state and )"
            R"(plan the action from that read.","reason":"no_revision","expected":18446744073709551615,)"
            R"("current":null}}})");
}

TEST(CheckUiTreeRevision, AnEqualRevisionLetsTheCallThroughWithoutTheKey) {
  ManualClock clock = wall_clock_at(100);
  window_state::TreeRevisionTracker table(clock);
  ASSERT_EQ(record_reads(table, {{42, 7, {"s0000002a"}}}), std::vector<std::uint64_t>{100});
  Json arguments = Json::parse(R"({"ui_tree_revision":100,"element_token":"s0000002a:4","text":"hi"})");
  const auto revision = parse_ui_tree_revision("type_text", arguments);
  ASSERT_TRUE(revision && *revision);
  take_member(arguments, "ui_tree_revision");  // as admission does
  EXPECT_FALSE(check_ui_tree_revision("type_text", **revision, arguments, table));
  EXPECT_EQ(compact(arguments), R"({"text":"hi","element_token":"s0000002a:4"})");
}

// Nothing in this program records reads, so the process's tracker knows no
// window: every guarded call is refused.
TEST(CheckUiTreeRevision, TheProcessTrackerRefusesWindowsNeverRead) {
  const auto by_window = check_ui_tree_revision("click", 1, Json::parse(R"({"pid":42,"window_id":7})"));
  ASSERT_TRUE(by_window);
  EXPECT_EQ(by_window->structured_content->at("refusal").at("reason"), "no_revision");
  const auto by_token = check_ui_tree_revision("click", 1, Json::parse(R"({"element_token":"s0000002a:4"})"));
  ASSERT_TRUE(by_token);
  EXPECT_EQ(by_token->structured_content->at("refusal").at("reason"), "unknown_window");
}

TEST(ElementTokenSnapshotId, OnlyTheTokenForm) {
  struct Case {
    const char* token;
    std::optional<std::string> snapshot_id;
  };
  const Case cases[] = {
      {"s0000002a:7", "s0000002a"},
      {"sdeadbeef:0", "sdeadbeef"},
      {"s0000002a:18446744073709551616123", "s0000002a"},  // the row is not read
      {"s0000002a:", std::nullopt},
      {"s0000002a", std::nullopt},
      {"s0000002A:7", std::nullopt},
      {"s000002a:7", std::nullopt},
      {"s00000002a:7", std::nullopt},
      {"S0000002a:7", std::nullopt},
      {"s0000002a:7a", std::nullopt},
      {"s0000002a:-7", std::nullopt},
      {"s0000002a:+7", std::nullopt},
      {" s0000002a:7", std::nullopt},
      {"s0000002g:7", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(element_token_snapshot_id(c.token), c.snapshot_id) << c.token;
  }
  EXPECT_FALSE(element_token_snapshot_id(std::string_view("s0000002a:7\0", 12)));
}

}  // namespace
}  // namespace zor::driver::core::args
