#include <gtest/gtest.h>

#include "driver/core/query/element_query.h"

namespace zor::driver::core::query {
namespace {

using namespace std::chrono_literals;

TEST(EffectiveCapsTest, ChoosesFromArgumentsModesAndSavedDefaults) {
  struct Case {
    const char* name;
    Json arguments;
    bool full_output;
    bool observation_only;
    std::optional<std::uint64_t> saved;
    std::uint64_t elements;
    std::uint64_t depth;
  };
  const Case cases[] = {
      {"nothing", Json::object(), false, false, std::nullopt, 250, 25},
      {"saved defaults", Json::object(), false, false, 40, 40, 40},
      {"full output ignores saved defaults", Json::object(), true, false, 40, 5000, 25},
      {"observation only ignores saved defaults", Json::object(), false, true, 40, 5000, 25},
      {"zero counts as one", Json{{"max_elements", 0}, {"max_depth", 0}}, false, false, std::nullopt, 1, 1},
      {"given values win", Json{{"max_elements", 17}, {"max_depth", 3}}, true, true, 40, 17, 3},
      {"negative falls back", Json{{"max_elements", -3}, {"max_depth", -1}}, false, false, 40, 40, 40},
      {"fraction falls back", Json{{"max_elements", 2.5}, {"max_depth", 2.0}}, false, false, std::nullopt, 250, 25},
      {"text falls back", Json{{"max_elements", "9"}}, false, false, std::nullopt, 250, 25},
      {"query widens the cap and fixes the depth", Json{{"query", "ok"}}, false, false, 40, 5000, 25},
      {"blank query is no query", Json{{"query", "   \u3000"}}, false, false, 40, 40, 40},
      {"query that is not text", Json{{"query", 5}}, false, false, 40, 40, 40},
      {"largest integer", Json{{"max_elements", UINT64_MAX}}, false, false, std::nullopt, UINT64_MAX, 25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(effective_max_elements(c.full_output, c.arguments, c.saved, c.observation_only), c.elements);
    EXPECT_EQ(effective_max_depth(c.full_output, c.arguments, c.saved, c.observation_only), c.depth);
  }
}

TEST(QueryTermsTest, SplitsAtBarsAndLowerCases) {
  using Terms = std::vector<std::string>;
  EXPECT_EQ(query_terms("OK|Cancel"), (Terms{"ok", "cancel"}));
  EXPECT_EQ(query_terms(" Save As |  | \u00c9DIT "), (Terms{"save as", "\u00e9dit"}));
  EXPECT_EQ(query_terms("|"), (Terms{"|"}));
  EXPECT_EQ(query_terms(" | "), (Terms{" | "}));
  EXPECT_EQ(query_terms("STRASSE"), (Terms{"strasse"}));
}

class WalkBudgetTest : public ::testing::Test {
 protected:
  ManualClock clock;
};

TEST_F(WalkBudgetTest, CountsNodesAgainstTheCapIncludingNodesAlreadyUsed) {
  WalkBudget budget(clock, false, 3, 1s);
  budget.nodes_already_used = 1;
  EXPECT_FALSE(walk_budget_expired(budget)) << "nothing walked yet";
  EXPECT_TRUE(walk_budget_admit(budget));
  EXPECT_TRUE(walk_budget_admit(budget));
  EXPECT_FALSE(walk_budget_admit(budget));
  EXPECT_EQ(budget.stop, WalkStop::cap);
  EXPECT_EQ(budget.nodes_admitted, 2u);
  EXPECT_EQ(budget.refusals, 1u);
}

TEST_F(WalkBudgetTest, CapStopBecomesTimeStopOnceTheLimitPasses) {
  WalkBudget budget(clock, false, 1, 500ms);
  EXPECT_TRUE(walk_budget_admit(budget));
  EXPECT_FALSE(walk_budget_admit(budget));
  EXPECT_EQ(budget.stop, WalkStop::cap);
  clock.advance(499ms);
  EXPECT_FALSE(walk_budget_admit(budget));
  EXPECT_EQ(budget.stop, WalkStop::cap);
  EXPECT_FALSE(walk_budget_expired(budget));
  clock.advance(1ms);
  EXPECT_TRUE(walk_budget_expired(budget));
  EXPECT_FALSE(walk_budget_admit(budget));
  EXPECT_EQ(budget.stop, WalkStop::time_limit);
  EXPECT_EQ(budget.refusals, 3u);
  // A query window reset does not undo a time stop.
  budget.query_mode = true;
  walk_budget_begin_window(budget);
  EXPECT_EQ(budget.stop, WalkStop::time_limit);
}

TEST_F(WalkBudgetTest, QueryModeCountsMatchesPerWindow) {
  WalkBudget budget(clock, true, 2, 10s);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(walk_budget_admit(budget)) << "nodes do not count in query mode";
  }
  budget.matches = 2;
  EXPECT_FALSE(walk_budget_admit(budget));
  EXPECT_EQ(budget.stop, WalkStop::cap);
  walk_budget_begin_window(budget);
  EXPECT_EQ(budget.matches, 0u);
  EXPECT_EQ(budget.stop, WalkStop::none);
  EXPECT_TRUE(walk_budget_admit(budget));

  budget.stop = WalkStop::stopped;
  EXPECT_FALSE(walk_budget_admit(budget));
  walk_budget_begin_window(budget);
  EXPECT_EQ(budget.stop, WalkStop::stopped) << "only a cap stop starts over";
}

TEST(RowLineMatchesQueryTest, LooksAtEveryLineLowerCased) {
  struct Case {
    const char* row;
    bool matches;
  };
  const std::vector<std::string> terms = query_terms("Save|\u00c9dit");
  const Case cases[] = {
      {"- [0] Button \"SAVE\"", true},
      {"- [1] MenuItem \"\u00c9DIT\"", true},
      {"- Text \"title\"\nsecond line: save", true},
      {"- Text \"sa\r\nve\"", false},  // a term does not span lines
      {"- Text \"sa\\nve\"", false},   // an escaped line feed is two characters
      {"- Text \"nothing\"\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(row_line_matches_query(terms, c.row), c.matches);
  }
}

TEST(FilterRowsTest, WritesMatchesUnderTheirAncestors) {
  const std::vector<WalkedRow> rows = {
      {0, "window Main\n"},
      {1, "pane Body\n"},
      {2, "group Buttons\n"},
      {3, "button OK\nhelp: press OK to close\nother line\n"},
      {3, "button ok again\n"},
      {2, "text Nothing\n"},
      {1, "pane Footer\r\n"},
      {3, "link Cancel\r\n"},  // depth 2 is missing: no entry for it
  };
  const auto result = filter_rows_by_query(rows, query_terms("OK|cancel"), 10);
  EXPECT_EQ(result.text,
            "window Main\n"
            "  pane Body\n"
            "    group Buttons\n"
            "      button OK\n"
            "help: press OK to close\n"
            "      button ok again\n"
            "  pane Footer\n"
            "      link Cancel\n");
  EXPECT_FALSE(result.cut);
}

TEST(FilterRowsTest, AMatchOnALaterLineStillWritesTheRowsFirstLine) {
  const std::vector<WalkedRow> rows = {
      {0, "root\n"},
      {1, "image Logo\r\nalt: OK sign\r\nplain\r\nmore ok"},  // the last line has no line feed
  };
  EXPECT_EQ(filter_rows_by_query(rows, query_terms("ok"), 5).text, "root\n  image Logo\nalt: OK sign\nmore ok\n");
}

TEST(FilterRowsTest, StopsAtTheMatchCapAndReportsTheCut) {
  const std::vector<WalkedRow> rows = {{0, "root\n"}, {1, "a match\n"}, {1, "plain\n"}, {1, "b match\n"}};
  const auto one = filter_rows_by_query(rows, {"match"}, 1);
  EXPECT_EQ(one.text, "root\n  a match\n");
  EXPECT_TRUE(one.cut);
  const auto two = filter_rows_by_query(rows, {"match"}, 2);
  EXPECT_EQ(two.text, "root\n  a match\n  b match\n");
  EXPECT_FALSE(two.cut) << "no match beyond the cap";
  const auto none = filter_rows_by_query(rows, {"match"}, 0);
  EXPECT_EQ(none.text, "");
  EXPECT_TRUE(none.cut);
  EXPECT_EQ(filter_rows_by_query(rows, {"absent"}, 0).cut, false);

  ManualClock clock;
  WalkBudget budget(clock, true, 1, 1s);
  note_query_cut(budget, one);
  EXPECT_EQ(budget.stop, WalkStop::cap);
  budget.stop = WalkStop::time_limit;
  note_query_cut(budget, one);
  EXPECT_EQ(budget.stop, WalkStop::time_limit);
}

TEST(FilterRowsTest, MatchesWithFullUnicodeLowerCase) {
  const std::vector<WalkedRow> rows = {{0, "\xc3\x89TAT \xce\x9f\xce\xa3\n"}, {0, "other\n"}};
  EXPECT_EQ(filter_rows_by_query(rows, query_terms("\xc3\xa9tat"), 5).text, "\xc3\x89TAT \xce\x9f\xce\xa3\n");
  EXPECT_EQ(filter_rows_by_query(rows, query_terms("\xce\xbf\xcf\x82"), 5).text, "\xc3\x89TAT \xce\x9f\xce\xa3\n")
      << "a final capital sigma lower-cases to the final form";
}

}  // namespace
}  // namespace zor::driver::core::query
