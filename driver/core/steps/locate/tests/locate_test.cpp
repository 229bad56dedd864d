#include "driver/core/steps/locate/locate.h"

#include <gtest/gtest.h>

#include <thread>

#include "driver/core/steps/locate/tests/scripted_reads.h"

namespace zor::driver::core::steps::locate {
namespace {

using namespace std::chrono_literals;
using testing::numbered_rows;
using testing::published_rows;
using testing::ScriptedRead;

ElementLocator parsed_locator(const char* json) {
  auto parsed = parse_element_locator(Json::parse(json));
  EXPECT_TRUE(parsed.has_value()) << json;
  return parsed.value_or(ElementLocator{});
}

const SearchWindow kWindow{"Sheet.exe", "Book1", 7, 42, true};

WindowRead read_of(const char* rows, std::string markdown = {}) {
  return WindowRead{kWindow, published_rows(Json::parse(rows)).get<Json::array_t>(), std::move(markdown)};
}

TEST(LocateInWindowRead, ChoosingAmongMatches) {
  struct Case {
    const char* rows;
    const char* locator;
    std::optional<std::string_view> for_tool;
    const char* token;  // the chosen row's, or the error code
  };
  const char* kLabelAndField = R"([{"role":"statictext","label":"Name","element_token":"s"},
                                   {"role":"textfield","label":"Name","element_token":"f"}])";
  const std::vector<Case> cases = {
      {kLabelAndField, R"({"name":"name"})", "type_text", "f"},
      {kLabelAndField, R"({"name":"name"})", "set_value", "f"},
      {kLabelAndField, R"({"name":"name"})", "click", "f"},
      {kLabelAndField, R"({"name":"name"})", std::nullopt, "ambiguous"},
      {kLabelAndField, R"({"name":"name","nth":0})", "type_text", "s"},
      // A role as written prefers rows whose own role is that word.
      {R"([{"role":"pushbutton","label":"OK","element_token":"p"},{"role":"button","label":"OK","element_token":"b"}])",
       R"({"role":"button"})", std::nullopt, "b"},
      {R"([{"role":"pushbutton","label":"OK","element_token":"p"},{"role":"pushbutton","label":"OK","element_token":"q"}])",
       R"({"role":"button","nth":1})", std::nullopt, "q"},
      {R"([{"role":"button","label":"OK"}])", R"({"role":"button"})", std::nullopt, "not_addressable"},
      {R"([{"role":"button","label":"OK","element_token":7}])", R"({"role":"button"})", std::nullopt, "not_addressable"},
  };
  for (const Case& c : cases) {
    auto found = locate_in_window_read(read_of(c.rows), parsed_locator(c.locator), c.for_tool);
    const std::string got = found ? found->element.value("element_token", "?") : found.error().code;
    EXPECT_EQ(got, c.token) << c.locator << " " << c.for_tool.value_or("-");
    if (found) {
      EXPECT_EQ(found->window, kWindow);
    } else {
      EXPECT_EQ(found.error().window, kWindow);
    }
  }
}

TEST(LocateInWindowRead, Messages) {
  const char* kButtons = R"([{"role":"button","label":"Save","element_token":"a"},
                             {"role":"button","label":"Save","element_token":"b","enabled":false}])";
  auto ambiguous = locate_in_window_read(read_of(kButtons), parsed_locator(R"({"role":"button","name":"Save"})"), "click");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().message,
            "2 elements match button \"Save\" in Sheet.exe window 42 \"Book1\"; add `nth` or a more exact name: "
            "nth 0: [0] button \"Save\"; nth 1: [1] button \"Save\" disabled");
  auto beyond = locate_in_window_read(read_of(kButtons), parsed_locator(R"({"role":"button","nth":3})"), "click");
  EXPECT_EQ(beyond.error(), (LocateError{"not_found", "nth 3 asked but only 2 button (nth 3) in Sheet.exe window 42 \"Book1\"", kWindow}));
  auto unaddressable = locate_in_window_read(read_of(R"([{"role":"tab","label":"Sheet2"}])"), parsed_locator(R"({"name":"Sheet2"})"), {});
  EXPECT_EQ(unaddressable.error().message, "[0] tab \"Sheet2\" in Sheet.exe window 42 \"Book1\" has no element_token to act on");

  const std::string long_tab(100, 'x');
  auto display_only = locate_in_window_read(read_of("[]", "- [1] button Close\n- tab Sheet2 " + long_tab + "\n"),
                                            parsed_locator(R"({"role":"tab","name":"sheet2"})"), "click");
  ASSERT_FALSE(display_only);
  EXPECT_EQ(display_only.error().code, "not_addressable");
  EXPECT_EQ(display_only.error().message,
            "tab \"sheet2\" is in Sheet.exe window 42 \"Book1\" as `tab Sheet2 " + std::string(69, 'x') +
                "\u2026` but has no element index (it exposes no accessibility actions), so it cannot be targeted by "
                "name or token. Click it by pixel x,y read from the window's screenshot; toolkits that ignore "
                "background clicks also need delivery_mode:\"foreground\". For a tab or sheet tab the app's own "
                "shortcut (press_key ctrl+pagedown for the next sheet) or invoke_menu works without a pixel click");

  auto missing = locate_in_window_read(read_of(R"([{"role":"button","label":"Save file"}])"),
                                       parsed_locator(R"({"role":"button","name":"Open file"})"), "click");
  EXPECT_EQ(missing.error().message, "no button \"Open file\" in Sheet.exe window 42 \"Book1\"; nearest: [0] button \"Save file\"");
}

TEST(LocateInWindowRead, SpreadsheetHint) {
  const std::string hint =
      ". If `B12` is a spreadsheet cell, only the visible cells are in the tree. Click the Name Box (the combo box "
      "named after the current cell, for example \"A1\"), type_text the address and a newline (\"B12\\n\"), then "
      "type_text the value and press_key tab or return. A window with a dialog open (Tip of the Day, Confirmation) "
      "refuses keys until that dialog is answered";
  auto b12 = locate_in_window_read(read_of("[]"), parsed_locator(R"({"name":" B12 "})"), {});
  EXPECT_EQ(b12.error().message, "no element \"B12\" in Sheet.exe window 42 \"Book1\"; the window has no readable elements" + hint);
  struct Case {
    const char* name;
    bool hinted;
  };
  for (const Case& c : std::vector<Case>{{"AA7", true}, {"OK", true}, {"abc1234567", true}, {"A01", false}, {"ABCD1", false},
                                         {"B12C", false}, {"A12345678", false}, {"1A", false}}) {
    ElementLocator locator;
    locator.name = c.name;
    auto error = locate_in_window_read(read_of("[]"), locator, {}).error();
    EXPECT_EQ(error.message.find("is a spreadsheet cell") != std::string::npos, c.hinted) << c.name;
  }
}

TEST(LocatorQueryArguments, KeysTakenEvenOnRefusal) {
  Json arguments = Json::parse(R"({"role":"button","name":"OK","label":"OK","nth":1,"app":"a","window":"w",
                                   "pid":4.5,"window_id":9,"text":"x"})");
  auto refused = parse_locator_query(arguments);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "give `name` or `label`, not both");
  EXPECT_EQ(arguments, Json::parse(R"({"pid":4.5,"window_id":9,"text":"x"})"));

  Json fine = Json::parse(R"({"name":" Save ","app":"mail","pid":4.5,"window_id":-1,"x":1})");
  auto query = parse_locator_query(fine);
  ASSERT_TRUE(query) << query.error();
  EXPECT_EQ(query->locator.name, "Save");
  EXPECT_EQ(query->target, (SearchTarget{std::nullopt, std::nullopt, "mail", std::nullopt}));
  EXPECT_EQ(fine, Json::parse(R"({"pid":4.5,"window_id":-1,"x":1})"));
  Json direct = Json::parse(R"({"pid":-3,"window_id":18446744073709551615})");
  EXPECT_EQ(parse_locator_query(direct)->target, (SearchTarget{-3, 18446744073709551615ull, std::nullopt, std::nullopt}));
  Json not_object = Json::array();
  EXPECT_TRUE(parse_locator_query(not_object));
}

TEST(ScriptHelpers, MsArgumentAndErrorRecord) {
  EXPECT_EQ(*script_ms_argument(Json::parse(R"({"ms":-4})")), -4);
  EXPECT_EQ(script_ms_argument(Json::parse(R"({"x":1})")), nullptr);
  EXPECT_EQ(script_ms_argument(Json::parse("[1]")), nullptr);
  EXPECT_EQ(script_call_error("target by role/name OR by `x`, not both", "invalid_args"),
            (ScriptCallError{"target by role/name OR by `x`, not both", "invalid_args"}));
}

class Location : public testing::ScriptedDesktop {
 protected:
  std::expected<LocatedElement, LocateError> locate(const char* target, const char* locator,
                                                    std::chrono::milliseconds timeout,
                                                    std::optional<std::string> for_tool = "click") {
    auto parsed = parse_search_target(Json::parse(target));
    EXPECT_TRUE(parsed) << target;
    return match_locator(LocateRequest{context, batch, parsed.value_or(SearchTarget{}), parsed_locator(locator),
                                       std::move(for_tool), timeout});
  }
};

TEST_F(Location, DirectWindowWithoutAListing) {
  table[42] = {ScriptedRead{published_rows(Json::parse(R"([{"role":"button","label":"OK","element_token":"ok"}])"))}};
  auto found = locate(R"({"pid":7,"window_id":42})", R"({"name":"ok"})", 1000ms);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->window, (SearchWindow{std::nullopt, std::nullopt, 7, 42, true}));
  EXPECT_EQ(found->element.at("element_token"), "ok");
  EXPECT_EQ(list_calls(), 0u);
  const auto seen = reads_tool->calls();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].arguments, Json::parse(std::string(R"({"pid":7,"window_id":42,"full_output":true,"include_screenshot":false,"session":")") + std::string(
                                           pipeline::entry_testing::kScopedPrefix) + R"(steps"})"));

  // A refused read ends at once, however long the timeout.
  table[42] = {ScriptedRead{Json::array(), "", true}};
  auto refused = locate(R"({"pid":7,"window_id":42})", R"({"name":"ok"})", 5000ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (LocateError{"read_failed", "get_window_state: Access is denied.",
                                          SearchWindow{std::nullopt, std::nullopt, 7, 42, true}}));
  EXPECT_TRUE(moving.waits.empty());
  EXPECT_EQ(list_calls(), 0u);
}

TEST_F(Location, CandidateWindows) {
  for (std::uint64_t id = 1; id <= 6; ++id) {
    windows.push_back(testing::listed_window(5, id, "mail.exe", "Mail", id == 2 || id == 5));
    table[id] = {ScriptedRead{numbered_rows(1)}};
  }
  auto missing = locate(R"({"app":"mail"})", R"({"name":"Send"})", 0ms);
  ASSERT_FALSE(missing);
  EXPECT_EQ(read_log, (std::vector<std::string>{"2 full", "5 full"}));
  EXPECT_EQ(missing.error().message,
            "no element \"Send\" in mail.exe window 2 \"Mail\" (searched 2 windows of the app)");
  for (Json& window : windows) window["is_on_screen"] = false;
  read_log.clear();
  (void)locate(R"({"app":"mail"})", R"({"name":"Send"})", 0ms);
  EXPECT_EQ(read_log, (std::vector<std::string>{"1 full", "2 full", "3 full", "4 full"}));

  auto single = resolve_single_window(context, *parse_search_target(Json::parse(R"({"app":"mail"})")));
  ASSERT_TRUE(single);
  EXPECT_EQ(single->window_id, 1u);
}

TEST_F(Location, RememberedErrorIsTheLongerRead) {
  windows = Json::array({testing::listed_window(5, 1, "mail.exe", "Inbox", true),
                         testing::listed_window(5, 2, "mail.exe", "Drafts", true)});
  table[1] = {ScriptedRead{numbered_rows(10)}};
  table[2] = {ScriptedRead{numbered_rows(20)}};
  auto longer = locate(R"({"app":"mail"})", R"({"role":"link"})", 0ms);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().code, "not_found");
  EXPECT_EQ(longer.error().message, "no link in mail.exe window 2 \"Drafts\" (searched 2 windows of the app)");
  EXPECT_EQ(longer.error().window->window_id, 2u);
  // A timeout of 0: one attempt, no wait.
  EXPECT_EQ(read_log.size(), 2u);
  EXPECT_TRUE(moving.waits.empty());

  table[2] = {ScriptedRead{numbered_rows(10)}};
  auto equal = locate(R"({"app":"mail"})", R"({"role":"link"})", 0ms);
  EXPECT_EQ(equal.error().message, "no link in mail.exe window 1 \"Inbox\" (searched 2 windows of the app)");
  // One window: no suffix.
  auto one = locate(R"({"app":"mail","window":"Inbox"})", R"({"role":"link"})", 0ms);
  EXPECT_EQ(one.error().message, "no link in mail.exe window 1 \"Inbox\"");
}

TEST_F(Location, WaitsOnlyWhereWaitingHelps) {
  windows = Json::array({testing::listed_window(5, 1, "mail.exe", "Inbox", true)});
  table[1] = {ScriptedRead{published_rows(Json::parse(R"([{"role":"button","label":"Send","element_token":"a"},
                                                          {"role":"button","label":"Send","element_token":"b"}])"))}};
  auto ambiguous = locate(R"({"app":"mail"})", R"({"name":"Send"})", 5000ms);
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().code, "ambiguous");
  EXPECT_NE(ambiguous.error().message.find("nth 0: [0] button \"Send\"; nth 1: [1] button \"Send\""), std::string::npos);
  EXPECT_EQ(read_log.size(), 1u);
  EXPECT_TRUE(moving.waits.empty());

  // nth beyond the matches: the list may grow, so it waits to the deadline.
  read_time = 20ms;
  read_log.clear();
  const Clock::Steady start = clock.now();
  auto beyond = locate(R"({"app":"mail"})", R"({"name":"Send","nth":3})", 300ms);
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().code, "not_found");
  // Reads end at 20, 140, 260 ms; the next would start at 360.
  EXPECT_EQ(read_times, (std::vector<Clock::Steady>{read_times[0], start + 20ms, start + 140ms, start + 260ms}));
  EXPECT_EQ(beyond.error().message,
            "nth 3 asked but only 2 element \"Send\" (nth 3) in mail.exe window 1 \"Inbox\" (waited 260 ms)");
  EXPECT_EQ(moving.waits, (std::vector<Clock::Steady>{start + 120ms, start + 240ms}));

  // An attempt that may start exactly at the deadline is made.
  moving.waits.clear();
  read_time = 0ms;
  const Clock::Steady edge = clock.now();
  auto at_edge = locate(R"({"app":"mail"})", R"({"name":"Send","nth":3})", 200ms);
  EXPECT_EQ(moving.waits, (std::vector<Clock::Steady>{edge + 100ms, edge + 200ms}));
  EXPECT_TRUE(at_edge.error().message.ends_with(" (waited 200 ms)")) << at_edge.error().message;

  // The batch deadline cuts a longer timeout.
  moving.waits.clear();
  batch.deadline = clock.now() + 150ms;
  read_time = 0ms;
  (void)locate(R"({"app":"mail"})", R"({"name":"Send","nth":3})", 10000ms);
  EXPECT_EQ(moving.waits.size(), 1u);
}

TEST_F(Location, FoundInTheThirdRead) {
  windows = Json::array({testing::listed_window(5, 1, "mail.exe", "Inbox", true)});
  const Json late = published_rows(Json::parse(R"([{"role":"button","label":"Send","element_token":"s"}])"));
  table[1] = {ScriptedRead{numbered_rows(2)}, ScriptedRead{numbered_rows(3)}, ScriptedRead{late}};
  const Clock::Steady start = clock.now();
  auto found = locate(R"({"app":"mail"})", R"({"role":"button","name":"Send"})", 1000ms);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->element, late[0]);
  EXPECT_EQ(found->window, (SearchWindow{"mail.exe", "Inbox", 5, 1, true}));
  EXPECT_EQ(moving.waits, (std::vector<Clock::Steady>{start + 100ms, start + 200ms}));
  // Every attempt lists the windows afresh.
  EXPECT_EQ(list_calls(), 3u);
}

TEST_F(Location, BaselineReadOncePerWindowPerBatch) {
  windows = Json::array({testing::listed_window(5, 1, "mail.exe", "Inbox", true),
                         testing::listed_window(5, 2, "mail.exe", "Drafts", true)});
  table[1] = {ScriptedRead{numbered_rows(1)}};
  table[2] = {ScriptedRead{numbered_rows(1)}};
  (void)locate(R"({"app":"mail"})", R"({"role":"link"})", 0ms);
  EXPECT_EQ(read_log, (std::vector<std::string>{"1 full", "2 full"}));

  batch.baseline_max_elements = 300;
  read_log.clear();
  (void)locate(R"({"app":"mail"})", R"({"role":"link"})", 0ms);
  (void)locate(R"({"app":"mail"})", R"({"role":"link"})", 0ms);
  EXPECT_EQ(read_log, (std::vector<std::string>{"1 baseline", "1 full", "2 baseline", "2 full", "1 full", "2 full"}));
  const auto seen = reads_tool->calls();
  const Json& baseline = seen[seen.size() - 6].arguments;
  EXPECT_EQ(baseline.at("max_elements"), 300);
  EXPECT_EQ(baseline.at("include_screenshot"), false);
  EXPECT_FALSE(baseline.contains("full_output"));
  EXPECT_TRUE(batch.has_read_window(5, 2));
  EXPECT_FALSE(batch.has_read_window(5, 3));
}

TEST_F(Location, StoppingTheCallEndsTheWait) {
  // The plain manual clock: the wait blocks until the call is stopped.
  driver.clock = &clock;
  windows = Json::array({testing::listed_window(5, 1, "mail.exe", "Inbox", true)});
  table[1] = {ScriptedRead{numbered_rows(1)}};
  std::expected<LocatedElement, LocateError> outcome = std::unexpected(LocateError{});
  std::thread locating([&] { outcome = locate(R"({"app":"mail"})", R"({"role":"link"})", 10000ms); });
  clock.await_waiters(1);
  stop_source.request_stop();
  locating.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "no link in mail.exe window 1 \"Inbox\"");
  EXPECT_EQ(read_log.size(), 1u);
}

}  // namespace
}  // namespace zor::driver::core::steps::locate
