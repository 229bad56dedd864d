#include "driver/core/steps/locate/checks.h"

#include <gtest/gtest.h>

#include "driver/core/steps/locate/tests/scripted_reads.h"

namespace zor::driver::core::steps::locate {
namespace {

using namespace std::chrono_literals;
using testing::listed_window;
using testing::numbered_rows;
using testing::published_rows;
using testing::ScriptedRead;

ElementQuery check_of(const char* json) {
  auto parsed = parse_element_query(Json::parse(json), 0);
  EXPECT_TRUE(parsed.has_value()) << json << ": " << parsed.error();
  return parsed.value_or(ElementQuery{});
}

const SearchWindow kChecked{"notes.exe", "Notes", 7, 42, true};

// The description, or the error's code and message.
std::string judged(const char* rows, std::string markdown, const char* query) {
  const WindowRead read{kChecked, published_rows(Json::parse(rows)).get<Json::array_t>(), std::move(markdown)};
  auto outcome = judge_window_read(read, check_of(query));
  return outcome ? *outcome : outcome.error().code + ": " + outcome.error().message;
}

TEST(ElementChecks, Presence) {
  const std::string long_line = "- statictext Total " + std::string(130, '9');
  const std::string markdown = "# Notes\n- [0] button Save\n" + long_line + "\n- tab Sheet2\n";
  const char* kRows = R"([{"role":"button","label":"Save","element_token":"s"},{"role":"textfield","label":"Body","value":"hello"}])";
  struct Case {
    const char* query;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      // Text alone: a line holds, described cut at 120.
      {R"({"text":"total"})", long_line.substr(0, 120) + "\u2026"},
      {R"({"text":"total 99"})", long_line.substr(0, 120) + "\u2026"},
      // Role, name and text: the row alone decides.
      {R"({"role":"button","name":"save","text":"not anywhere"})", "[0] button \"Save\""},
      {R"({"role":"link","name":"total","text":"total"})",
       "not_found: no link \"total\" with text \"total\" in notes.exe window 42 \"Notes\""},
      // A name fitting only a display-only line holds without expectations…
      {R"({"name":"sheet2"})", "- tab Sheet2"},
      // …and has no addressable row to test with them.
      {R"({"name":"sheet2","enabled":true})",
       "unexpected_state: element \"sheet2\" is shown, enabled expected in notes.exe window 42 \"Notes\", found no addressable match"},
      // nth plays no part without expectations; with them it picks the row.
      {R"({"role":"button","name":"Save","nth":2})", "[0] button \"Save\""},
      {R"({"role":"button","name":"Save","nth":2,"enabled":true})",
       "unexpected_state: button \"Save\" (nth 2) is shown, enabled expected in notes.exe window 42 \"Notes\", found no addressable match"},
      {R"({"name":"Body","value":" hello "})", "[1] textfield \"Body\" value=\"hello\""},
      {R"({"name":"Body","value":"Hello"})",
       "unexpected_state: element \"Body\" is shown, value \"Hello\" expected in notes.exe window 42 \"Notes\", found [1] textfield \"Body\" value=\"hello\""},
      {R"({"name":"Body","value_contains":"ELL"})", "[1] textfield \"Body\" value=\"hello\""},
      {R"({"name":"nothing"})", "not_found: no element \"nothing\" in notes.exe window 42 \"Notes\""},
      {R"({"name":"Save","gone":true})", "still_present: element \"Save\" is still shown in notes.exe window 42 \"Notes\": [0] button \"Save\""},
      {R"({"text":"sheet2","gone":true})", "still_present: element with text \"sheet2\" is still shown in notes.exe window 42 \"Notes\": - tab Sheet2"},
      {R"({"name":"Open","gone":true})", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(judged(kRows, markdown, c.query), c.outcome) << c.query;
  }
}

TEST(ElementChecks, Expectations) {
  struct Case {
    const char* row;
    const char* query;
    bool holds;
  };
  const std::vector<Case> cases = {
      // A switch's value decides over its "selected"; a button's boolean counts.
      {R"({"role":"switch","value":" ON ","selected":false})", R"({"role":"switch","selected":true})", true},
      {R"({"role":"AXCheckBox","value":"unchecked","selected":true})", R"({"role":"checkbox","selected":false})", true},
      {R"({"role":"button","value":"On","selected":false})", R"({"role":"button","selected":true})", false},
      {R"({"role":"button","value":"On"})", R"({"role":"button","selected":true})", true},
      {R"({"role":"button","value":"maybe"})", R"({"role":"button","selected":false})", true},
      {R"({"role":"button","selected":true})", R"({"role":"button","selected":true})", true},
      // No "enabled": passes true, fails false.
      {R"({"role":"button"})", R"({"role":"button","enabled":true})", true},
      {R"({"role":"button"})", R"({"role":"button","enabled":false})", false},
      {R"({"role":"button","enabled":false})", R"({"role":"button","enabled":false})", true},
      {R"({"role":"button","enabled":"false"})", R"({"role":"button","enabled":false})", false},
      // Every expectation set must hold; a missing value reads as empty.
      {R"({"role":"textfield","value":"Total 42","enabled":false})", R"({"role":"textfield","value_contains":"total","enabled":true})", false},
      {R"({"role":"textfield","value":7})", R"({"role":"textfield","value_contains":"7"})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_meets_expectations(Json::parse(c.row), check_of(c.query)), c.holds) << c.row << " " << c.query;
  }
}

class Checks : public testing::ScriptedDesktop {
 protected:
  std::expected<CheckOutcome, LocateError> check(const char* query, const char* fallback = R"({"app":"notes"})") {
    return locate_element(context, batch, check_of(query), *parse_search_target(Json::parse(fallback)));
  }
};

TEST_F(Checks, GoneOverClosedAndOpenWindows) {
  auto closed = check(R"({"name":"Save","gone":true,"timeout_ms":1000})");
  ASSERT_TRUE(closed) << closed.error().message;
  EXPECT_EQ(closed->description, "app \"notes\" is closed");
  EXPECT_EQ(closed->window, std::nullopt);
  EXPECT_TRUE(moving.waits.empty());

  for (std::uint64_t id = 1; id <= 3; ++id) windows.push_back(listed_window(5, id, "notes.exe", "Notes", true));
  const Json save = published_rows(Json::parse(R"([{"role":"button","label":"Save","element_token":"s"}])"));
  table[1] = {ScriptedRead{numbered_rows(2)}};
  table[2] = {ScriptedRead{save}, ScriptedRead{save}, ScriptedRead{numbered_rows(2)}};
  table[3] = {ScriptedRead{Json::array(), "", true}};
  // Still shown in the second window: that window's failure at once, then
  // tried again until it is gone.
  const Clock::Steady start = clock.now();
  auto gone = check(R"({"name":"Save","gone":true,"timeout_ms":1000})");
  ASSERT_TRUE(gone) << gone.error().message;
  EXPECT_EQ(read_log, (std::vector<std::string>{"1 full", "2 full", "1 full", "2 full", "1 full", "2 full", "3 full"}));
  EXPECT_EQ(gone->window, (SearchWindow{"notes.exe", "Notes", 5, 1, true}));
  EXPECT_EQ(gone->description, std::nullopt);
  EXPECT_EQ(gone->elapsed, 200ms);
  EXPECT_EQ(moving.waits, (std::vector<Clock::Steady>{start + 100ms, start + 200ms}));

  served.clear();
  auto still = check(R"({"name":"Save","gone":true,"timeout_ms":150})");
  ASSERT_FALSE(still);
  EXPECT_EQ(still.error(), (LocateError{"still_present",
                                        "element \"Save\" is still shown in notes.exe window 2 \"Notes\": [0] button "
                                        "\"Save\" (checked for 100 ms)",
                                        SearchWindow{"notes.exe", "Notes", 5, 2, true}}));
  // Without `gone` the unreadable third window fails the check at once.
  auto unread = check(R"({"name":"Nothing","timeout_ms":1000})");
  EXPECT_EQ(unread.error().code, "read_failed");
}

TEST_F(Checks, TargetsDeadlineSuffixAndTheLongerRead) {
  windows = Json::array({listed_window(5, 1, "notes.exe", "Notes", true), listed_window(5, 2, "notes.exe", "Other", true),
                         listed_window(6, 3, "mail.exe", "Mail", true)});
  table[1] = {ScriptedRead{numbered_rows(3)}};
  table[2] = {ScriptedRead{numbered_rows(4)}};
  table[3] = {ScriptedRead{published_rows(Json::parse(R"([{"role":"button","label":"Send","element_token":"s"}])"))}};
  // The query's own target wins over the fallback.
  auto own = check(R"({"name":"Send","app":"mail"})");
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_EQ(own->window->window_id, 3u);
  EXPECT_EQ(own->description, "[0] button \"Send\"");
  EXPECT_EQ(own->elapsed, 0ms);

  // A timeout of 0 still says how long it checked.
  auto missing = check(R"({"name":"Send"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no element \"Send\" in notes.exe window 2 \"Other\" (searched 2 windows of the app) (checked for 0 ms)");
  read_time = 10ms;
  auto later = check(R"({"name":"Send","timeout_ms":250})", R"({"pid":5,"window_id":1})");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "no element \"Send\" in window 1 (checked for 230 ms)");
  EXPECT_EQ(moving.waits.size(), 2u);
  read_time = 0ms;
  moving.waits.clear();
  auto edge = check(R"({"name":"Send","timeout_ms":200})", R"({"pid":5,"window_id":1})");
  EXPECT_EQ(edge.error().message, "no element \"Send\" in window 1 (checked for 200 ms)");
  EXPECT_EQ(moving.waits.size(), 2u);
  // Waiting cannot mend a failed listing.
  moving.waits.clear();
  auto none = check(R"({"name":"Send","timeout_ms":1000})", "{}");
  EXPECT_EQ(none.error().code, "no_window");
  EXPECT_TRUE(moving.waits.empty());
}

}  // namespace
}  // namespace zor::driver::core::steps::locate
