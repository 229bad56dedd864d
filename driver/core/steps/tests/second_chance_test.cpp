// A refused step's second chance: one retry in the foreground, a stale
// element token found again, a menu-bar click sent as invoke_menu.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/core/steps/delivery_fallback.h"
#include "driver/core/steps/stale_target.h"
#include "driver/core/steps/step_runner.h"
#include "driver/core/steps/tests/step_fixture.h"

namespace zor::driver::core::steps {
namespace {

using namespace std::chrono_literals;
using locate::testing::published_rows;
using locate::testing::ScriptedRead;
using testing::confirmed_click;
using testing::refused_click;

// The label nested calls carry: the batch's, scoped to the runtime.
const std::string kScopedSession = std::string(pipeline::entry_testing::kScopedPrefix) + "steps";

constexpr const char* kForegroundSentence = "Retry with delivery_mode:\"foreground\"";

contract::ToolResult result_of(std::vector<std::string> texts, std::optional<Json> structured = std::nullopt) {
  contract::ToolResult result;
  for (std::string& text : texts) result.content.push_back(contract::TextContent{std::move(text), std::nullopt});
  result.structured_content = std::move(structured);
  result.is_error = true;
  return result;
}

// A refusal recommending the foreground at "/refusal/escalation/recommended".
contract::ToolResult background_refused(std::string text = "The app ignored background input.") {
  return refused_click(std::move(text), Json::parse(R"({"status":"refused","refusal":{"code":"background_ignored",
      "message":"m","escalation":{"recommended":"foreground"}}})"));
}

// The menus of a window as the listing writes them, with the AX names.
constexpr const char* kMenuListing =
    "# Book1\n"
    "- [0] AXMenuBar \"Application\"\n"
    "  - [1] AXMenuBarItem \"File\"\n"
    "    - [2] AXMenu\n"
    "      - [3] AXMenuItem \"New\"\n"
    "      - [11] AXMenuItem \"Save\"\n"
    "  - [5] AXMenuBarItem \"Edit\"\n"
    "- [6] AXButton \"OK\"\n"
    "- [7] AXGroup \"Tools\"\n"
    "  - [8] AXMenuItem \"Save\"\n"
    "- [9] AXButton (Save (all))\n";

class SecondChance : public testing::StepRunnerFixture {
 protected:
  SecondChance() {
    batch.reads = &reads;
    record_read("s7", kMenuListing);
  }

  void record_read(std::string snapshot_id, std::string listing, std::uint64_t pid = 7, std::uint64_t window_id = 42) {
    reads.record_window_read(window_state::WindowReadRecord{{}, std::move(snapshot_id), std::move(listing), clock.now(),
                                                            pid, window_id});
  }

  void add_invoke_menu() {
    invoke_menu_tool = add_action("invoke_menu", {"pid", "window_id", "path", "delivery_mode"}, [this](const Json& arguments) {
      std::function<contract::ToolResult()> next;
      {
        std::lock_guard lock(answers_mutex);
        sent_log.push_back(arguments);
        if (!click_answers.empty()) {
          next = std::move(click_answers.front());
          click_answers.pop_front();
        }
      }
      return next ? next() : confirmed_click("Invoked.");
    });
  }

  // The window's fresh read after the change.
  void fresh_rows(const char* rows) {
    table[42] = {ScriptedRead{published_rows(Json::parse(rows)), ""}};
  }

  window_state::WindowReadStore reads{clock};
  std::shared_ptr<testing::ActionStub> invoke_menu_tool;
};

TEST(ForegroundFallback, Eligibility) {
  struct Case {
    const char* name;
    contract::ToolResult result;
    bool eligible;
  };
  const std::vector<Case> cases = {
      {"recommended under refusal", background_refused(), true},
      {"recommended at the top", result_of({"no"}, Json::parse(R"({"escalation":{"recommended":"foreground"}})")), true},
      {"not refused", [] {
         auto result = background_refused();
         result.is_error = false;
         return result;
       }(),
       false},
      {"effect confirmed whatever the text",
       result_of({kForegroundSentence}, Json::parse(R"({"effect":"confirmed","escalation":{"recommended":"foreground"}})")),
       false},
      {"effect not text", result_of({kForegroundSentence}, Json::parse(R"({"effect":1})")), false},
      {"effect none", result_of({"x"}, Json::parse(R"({"effect":"none","escalation":{"recommended":"foreground"}})")), true},
      {"effect no_drop", result_of({kForegroundSentence}, Json::parse(R"({"effect":"no_drop"})")), true},
      {"a delivery member", result_of({kForegroundSentence}, Json::parse(R"({"effect":"refused","delivery":{"mode":"background"}})")), false},
      {"the sentence in the second text item only", result_of({"Refused.", kForegroundSentence}), false},
      {"the other sentence", result_of({"No. Retry this action with delivery_mode:\"foreground\" to go on."}), true},
      {"the top pointer says something else, the text recommends",
       result_of({std::string("Refused. ") + kForegroundSentence},
                 Json::parse(R"({"escalation":{"recommended":"background"},"refusal":{"escalation":{"recommended":"none"}}})")),
       true},
      {"the top pointer wins over the refusal's",
       result_of({"Refused."}, Json::parse(R"({"escalation":{"recommended":"background"},"refusal":{"escalation":{"recommended":"foreground"}}})")),
       false},
      {"nothing recommends", result_of({"Refused."}, Json::parse(R"({"refusal":{"code":"x"}})")), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_foreground_fallback_eligible(c.result), c.eligible) << c.name;

  struct Mode {
    const char* arguments;
    bool chooses;
  };
  for (const Mode& m : std::vector<Mode>{{R"({"delivery_mode":"Background"})", true},
                                          {R"({"delivery_mode":"FOREGROUND"})", true},
                                          {R"({"delivery_mode":"auto"})", false},
                                          {R"({"delivery_mode":7})", false},
                                          {R"({})", false}}) {
    EXPECT_EQ(step_chooses_delivery_mode(Json::parse(m.arguments)), m.chooses) << m.arguments;
  }

  tool::ToolRegistry registry;
  const auto decide = [&](std::string_view tool, bool fallback) {
    return decide_foreground_fallback(background_refused(), Json::object(), tool, &registry, fallback);
  };
  EXPECT_EQ(decide("click", true), ForegroundDecision::none) << "unregistered";
  registry.register_tool(std::make_unique<testing::ActionStub>("scroll", std::vector<std::string>{"pid"},
                                                               [](const Json&) { return confirmed_click("x"); }));
  registry.register_tool(std::make_unique<testing::ActionStub>("click", std::vector<std::string>{"delivery_mode"},
                                                               [](const Json&) { return confirmed_click("x"); }));
  EXPECT_EQ(decide("scroll", true), ForegroundDecision::none) << "no delivery_mode property";
  EXPECT_EQ(decide("click", true), ForegroundDecision::retry);
  EXPECT_EQ(decide("click", false), ForegroundDecision::resend_hint);
  EXPECT_EQ(decide_foreground_fallback(background_refused(), Json::parse(R"({"delivery_mode":"Background"})"), "click",
                                       &registry, true),
            ForegroundDecision::none);
  EXPECT_EQ(foreground_resend_hint(3),
            " To run it, send the batch again from step 3 with \"delivery_mode\":\"foreground\" on this step, or set "
            "\"foreground_fallback\":true on run_steps (the window is activated and the pointer may move).");
}

TEST_F(SecondChance, ForegroundRetryOrHint) {
  struct Case {
    const char* name;
    const char* step;
    bool fallback;
    std::vector<std::function<contract::ToolResult()>> answers;
    std::size_t calls;
    std::string report;
    std::string line;
    std::string retried;  // the retry's arguments, or "-"
  };
  const std::vector<Case> cases = {
      {"chosen in the step", R"({"click":{"x":1,"y":2,"delivery_mode":"Background"}})", true, {[] { return background_refused(); }},
       1, R"({"index":1,"tool":"click","ok":false,"message":"The app ignored background input.","phase":"action"})",
       "2. click ERROR (action): The app ignored background input.", "-"},
      {"hint", R"({"click":{"x":1,"y":2}})", false, {[] { return background_refused(); }}, 1,
       R"({"index":1,"tool":"click","ok":false,"message":"The app ignored background input. To run it, send the batch again from step 2 with \"delivery_mode\":\"foreground\" on this step, or set \"foreground_fallback\":true on run_steps (the window is activated and the pointer may move).","phase":"action"})",
       "2. click ERROR (action): The app ignored background input. To run it, send the batch again from step 2 with "
       "\"delivery_mode\":\"foreground\" on this step, or set \"foreground_fallback\":true on run_steps (the window is "
       "activated and the pointer may move).",
       "-"},
      {"retried and done", R"({"click":{"x":1,"y":2}})", true,
       {[] { return background_refused(); }, [] { return confirmed_click("Clicked in front."); }}, 2,
       R"({"index":1,"tool":"click","delivery_fallback":"foreground","ok":true,"message":"Clicked in front."})",
       "2. click ok: Clicked in front.; background delivery was refused, so it ran in the foreground",
       R"({"x":1,"y":2,"session":")" + kScopedSession + R"(","delivery_mode":"foreground"})"},
      // The retry's own failure is reported, and it is not retried again.
      {"retried and refused", R"({"click":{"x":1,"y":2}})", true,
       {[] { return background_refused(); },
        [] {
          return refused_click("Still nothing.\nmore",
                               Json::parse(R"({"code":"no_effect","hint":"look","next_call":{"tool":"zoom"},"escalation":{"recommended":"foreground"}})"));
        }},
       2,
       R"({"index":1,"tool":"click","delivery_fallback":"foreground","ok":false,"message":"background delivery was refused, and the foreground retry failed: Still nothing.","code":"no_effect","hint":"look","next_call":{"tool":"zoom"},"phase":"action"})",
       "2. click ERROR (action): background delivery was refused, and the foreground retry failed: Still nothing.",
       R"({"x":1,"y":2,"session":")" + kScopedSession + R"(","delivery_mode":"foreground"})"},
      // A tool without a delivery mode is never retried.
      {"no delivery_mode property", R"({"press_key":{"key":"a","pid":7}})", true,
       {[] { return refused_click(std::string("Ignored. ") + kForegroundSentence); }}, 1,
       R"({"index":1,"tool":"press_key","ok":false,"message":"Ignored. Retry with delivery_mode:\"foreground\"","phase":"action"})",
       "2. press_key ERROR (action): Ignored. Retry with delivery_mode:\"foreground\"", "-"},
  };
  // press_key of this table takes no delivery mode.
  add_action("press_key", {"pid", "key"}, [this](const Json& arguments) {
    std::function<contract::ToolResult()> next;
    {
      std::lock_guard lock(answers_mutex);
      sent_log.push_back(arguments);
      if (!click_answers.empty()) {
        next = std::move(click_answers.front());
        click_answers.pop_front();
      }
    }
    return next ? next() : confirmed_click("ok");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    batch.foreground_fallback = c.fallback;
    click_answers.assign(c.answers.begin(), c.answers.end());
    const std::size_t before = sent().size();
    auto outcome = run(c.step, 1);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(compact(outcome->report), c.report);
    EXPECT_EQ(outcome->line, c.line);
    ASSERT_EQ(sent().size() - before, c.calls);
    EXPECT_EQ(c.calls > 1 ? compact(sent().back()) : "-", c.retried);
  }
}

TEST(StaleTarget, TokenParts) {
  struct Case {
    const char* token;
    std::optional<ElementTokenParts> parts;
  };
  const std::vector<Case> cases = {
      {"s7:+11", ElementTokenParts{"s7", 11}},
      {"s7:11", ElementTokenParts{"s7", 11}},
      {"a:b:3", std::nullopt},
      {"s7:007", ElementTokenParts{"s7", 7}},
      {":4", ElementTokenParts{"", 4}},
      {"s7:-1", std::nullopt},
      {"s7:", std::nullopt},
      {"s7:+", std::nullopt},
      {"s7", std::nullopt},
      {"s7: 1", std::nullopt},
      {"s7:1x", std::nullopt},
      {"s7:18446744073709551615", ElementTokenParts{"s7", 18446744073709551615ULL}},
      {"s7:18446744073709551616", std::nullopt},
      {"s7:99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(split_element_token(c.token), c.parts) << c.token;
}

TEST(StaleTarget, WhichRefusalsAreStale) {
  struct Case {
    const char* name;
    contract::ToolResult result;
    bool stale;
  };
  const std::vector<Case> cases = {
      {"structured code whatever the text", result_of({"Something else."}, Json::parse(R"({"code":"stale_element_token"})")), true},
      {"outside the window", result_of({"x"}, Json::parse(R"({"code":"element_outside_target_window"})")), true},
      {"refusal code without a top-level one",
       result_of({"x"}, Json::parse(R"({"status":"refused","refusal":{"code":"stale_element_token"}})")), true},
      {"a top-level code of another word is judged by the text",
       result_of({"No."}, Json::parse(R"({"code":"blocked","refusal":{"code":"stale_element_token"}})")), false},
      {"the text then decides", result_of({"the element_token is stale now"}, Json::parse(R"({"code":"blocked"})")), true},
      {"an error number in the first line", result_of({"UIA failed (-25202)"}), true},
      {"only in the second line", result_of({"UIA failed\n-25202"}), false},
      {"the name in the text", result_of({"refused: element_outside_target_window"}), true},
      {"a code that is not text", result_of({"No."}, Json::parse(R"({"code":5})")), false},
      {"nothing", result_of({"No."}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_stale_target_refusal(c.result), c.stale) << c.name;
}

TEST(StaleTarget, ListingRows) {
  struct Case {
    const char* line;
    std::optional<ListingRow> row;
  };
  const std::vector<Case> cases = {
      {"  - [4] AXMenuItem \"Save\"  ", ListingRow{"AXMenuItem", "Save"}},
      {"- [9] AXButton (Save (all)) extra", ListingRow{"AXButton", "Save (all)"}},
      {"- [9] button   \" Open \" value", ListingRow{"button", "Open"}},
      {"- [9] button (unclosed", std::nullopt},
      {"- [9] button \"unclosed", std::nullopt},
      {"- [9] button \"  \"", std::nullopt},
      {"- [9] button Save", std::nullopt},
      {"- [9] button", std::nullopt},
      {"- text \"Save\"", std::nullopt},
      {"* [9] button \"Save\"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_listing_row(c.line), c.row) << c.line;
}

TEST_F(SecondChance, SnapshotRowsExpireAfterNineHundredSeconds) {
  record_read("s9", "- [1] button \"A\"\n  - [11] button \"B\"\n- [111] button \"C\"\n", 8, 80);
  EXPECT_EQ(lookup_snapshot_row(reads, "s9", 11), (SnapshotRow{"- [11] button \"B\"", 8, 80}));
  EXPECT_EQ(lookup_snapshot_row(reads, "s9", 2), std::nullopt);
  EXPECT_EQ(lookup_snapshot_row(reads, "s8", 1), std::nullopt);
  clock.advance(900s);
  EXPECT_TRUE(lookup_snapshot_row(reads, "s9", 1).has_value());
  clock.advance(1s);
  EXPECT_EQ(lookup_snapshot_row(reads, "s9", 1), std::nullopt);
  EXPECT_EQ(reads.size(), 0u) << "the lookup drops what expired";
}

TEST_F(SecondChance, MenuBarClickRunsAsInvokeMenu) {
  add_invoke_menu();
  click_answers = {[] { return refused_click("Not in the window.", Json::parse(R"({"code":"element_outside_target_window"})")); },
                   [] { return confirmed_click("Invoked File > Save."); }};
  auto outcome = run(R"({"click":{"element_token":"s7:11","pid":70,"window_id":420}})");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(compact(outcome->report),
            R"({"index":0,"tool":"click","refound":"s7:11 is a menu-bar item, so it ran as invoke_menu File > Save","ok":true,"message":"Invoked File > Save."})");
  EXPECT_EQ(outcome->line,
            "1. click ok: Invoked File > Save.; s7:11 is a menu-bar item, so it ran as invoke_menu File > Save");
  ASSERT_EQ(invoke_menu_tool->calls().size(), 1u);
  EXPECT_EQ(compact(invoke_menu_tool->calls()[0]), R"({"pid":70,"window_id":420,"path":["File","Save"],"session":")" + kScopedSession + R"("})");

  // Without the step's pid and window_id, the read's; a menu-bar item alone
  // is a path of one.
  batch.inherited_scope = {};
  click_answers = {[] { return refused_click("x", Json::parse(R"({"code":"stale_element_token"})")); }};
  ASSERT_TRUE(run(R"({"click":{"element_token":"s7:5"}})").has_value());
  ASSERT_EQ(invoke_menu_tool->calls().size(), 2u);
  EXPECT_EQ(compact(invoke_menu_tool->calls()[1]), R"({"pid":7,"window_id":42,"path":["Edit"],"session":")" + kScopedSession + R"("})");
}

TEST_F(SecondChance, MenuRerouteNeedsTheWholeMenuBarChain) {
  const contract::ToolResult stale = result_of({"x"}, Json::parse(R"({"code":"stale_element_token"})"));
  const auto reroute = [&](const char* token) {
    auto call = menu_bar_reroute(reads, Json{{"element_token", token}}, stale);
    return call ? compact(call->arguments["path"]) : std::string("-");
  };
  EXPECT_EQ(reroute("s7:11"), R"(["File","Save"])");
  EXPECT_EQ(reroute("s7:+3"), R"(["File","New"])");
  EXPECT_EQ(reroute("s7:2"), "-") << "a menu is not a menu item";
  EXPECT_EQ(reroute("s7:6"), "-") << "a button";
  EXPECT_EQ(reroute("s7:8"), "-") << "a parent of another role";
  EXPECT_EQ(reroute("s7:12"), "-") << "no such row";
  record_read("s1", "- [0] AXWindow \"W\"\n  - [1] AXMenuItem \"Open\"\n");
  EXPECT_EQ(reroute("s1:1"), "-");
  record_read("s2", "  - [1] AXMenuBarItem \"File\"\n    - [2] AXMenuItem \"Open\"\n");
  EXPECT_EQ(reroute("s2:2"), "-") << "the first line reached without a menu bar";
  record_read("s3", "- [0] AXMenuBar\n  - [1] AXMenuBarItem\n    - [2] AXMenuItem \"Open\"\n");
  EXPECT_EQ(reroute("s3:2"), "-") << "a menu item without a label";
  // Rows named as this build's listings name them (the desktop's control
  // types) reroute as the AX names do: roles compare as the locator
  // normalises them.
  record_read("s4", "- [0] MenuBar \"Application\"\n  - [1] MenuItem \"File\"\n    - [2] Menu\n"
                    "      - [3] MenuItem \"Open\"\n  - [4] menu_item \"Edit\"\n");
  EXPECT_EQ(reroute("s4:3"), R"(["File","Open"])");
  EXPECT_EQ(reroute("s4:4"), R"(["Edit"])");
  EXPECT_EQ(reroute("s4:2"), "-") << "a menu is not a menu item";
  // Only a refused call whose refusal is stale.
  EXPECT_FALSE(menu_bar_reroute(reads, Json{{"element_token", "s7:11"}}, result_of({"No."})));
  auto fine = stale;
  fine.is_error = false;
  EXPECT_FALSE(menu_bar_reroute(reads, Json{{"element_token", "s7:11"}}, fine));
  EXPECT_FALSE(menu_bar_reroute(reads, Json{{"element_token", 11}}, stale));
  clock.advance(901s);
  EXPECT_EQ(reroute("s7:11"), "-") << "the read expired";
}

TEST_F(SecondChance, AStaleTokenIsFoundAgainUnderTheSameLabel) {
  struct Case {
    const char* name;
    const char* rows;  // the window's read after the change
    std::string refound;  // the note, or "-" when the first refusal stands
    std::string resent;   // the second click's arguments, or "-"
  };
  const std::string kNote =
      "element s7:8 went stale (the window changed); found the same AXMenuItem \"Save\" again as ";
  const std::vector<Case> cases = {
      {"found once", R"([{"role":"menuitem","label":"Save","element_token":"s8:3"},{"role":"button","label":"Cancel","element_token":"s8:4"}])",
       kNote + "[0] menuitem \"Save\"", R"({"element_token":"s8:3","pid":7,"window_id":42,"session":")" + kScopedSession + R"("})"},
      {"surrounding white space", R"([{"role":"menuitem","label":"  Save ","element_token":"s8:3"}])",
       kNote + "[0] menuitem \"  Save \"", R"({"element_token":"s8:3","pid":7,"window_id":42,"session":")" + kScopedSession + R"("})"},
      {"letter case differs", R"([{"role":"menuitem","label":"save","element_token":"s8:3"}])", "-", "-"},
      {"two matches", R"([{"role":"menuitem","label":"Save","element_token":"s8:3"},{"role":"menuitem","label":"Save","element_token":"s8:5"}])",
       "-", "-"},
      {"no token", R"([{"role":"menuitem","label":"Save"}])", "-", "-"},
      {"a token that is not text", R"([{"role":"menuitem","label":"Save","element_token":3}])", "-", "-"},
      {"gone", R"([])", "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_rows(c.rows);
    served.clear();
    click_answers = {[] { return refused_click("The element_token is stale.", Json::parse(R"({"code":"blocked"})")); },
                     [] { return confirmed_click("Clicked."); }};
    const std::size_t before = clicks().size();
    auto outcome = run(R"({"click":{"element_token":"s7:8","element_index":8,"pid":7,"window_id":42}})");
    ASSERT_TRUE(outcome.has_value());
    if (c.refound == "-") {
      EXPECT_EQ(compact(outcome->report),
                R"({"index":0,"tool":"click","ok":false,"message":"The element_token is stale.","code":"blocked","phase":"action"})");
      EXPECT_EQ(clicks().size() - before, 1u);
    } else {
      EXPECT_EQ(outcome->report.value("refound", ""), c.refound);
      EXPECT_TRUE(outcome->ok);
      EXPECT_EQ(outcome->line, "1. click ok: Clicked.; " + c.refound);
      ASSERT_EQ(clicks().size() - before, 2u);
      EXPECT_EQ(compact(clicks().back()), c.resent);
    }
  }
}

TEST_F(SecondChance, ARecoveryThatFailsAgainSaysWhatItTried) {
  fresh_rows(R"([{"role":"menuitem","label":"Save","element_token":"s8:3"}])");
  batch.foreground_fallback = true;
  // The re-sent click is refused as stale and recommends the foreground:
  // the foreground retry may still run once, and nothing more.
  click_answers = {[] { return refused_click("stale", Json::parse(R"({"code":"stale_element_token"})")); },
                   [] {
                     return refused_click("stale again",
                                          Json::parse(R"({"code":"stale_element_token","escalation":{"recommended":"foreground"}})"));
                   },
                   [] { return refused_click("stale once more", Json::parse(R"({"code":"stale_element_token","escalation":{"recommended":"foreground"}})")); }};
  auto outcome = run(R"({"click":{"element_token":"s7:8","pid":7,"window_id":42}})");
  ASSERT_TRUE(outcome.has_value());
  ASSERT_EQ(clicks().size(), 3u);
  EXPECT_EQ(compact(clicks()[2]),
            R"({"element_token":"s8:3","pid":7,"window_id":42,"session":")" + kScopedSession + R"(","delivery_mode":"foreground"})");
  EXPECT_EQ(outcome->report.value("message", ""),
            "element s7:8 went stale (the window changed); found the same AXMenuItem \"Save\" again as [0] menuitem "
            "\"Save\", but: background delivery was refused, and the foreground retry failed: stale once more");
  EXPECT_EQ(outcome->report.value("delivery_fallback", ""), "foreground");
  std::vector<std::string> keys;
  for (const auto& [key, value] : outcome->report.items()) keys.push_back(key);
  // The pipeline's advice for a stale token comes with the retry's refusal.
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "tool", "refound", "delivery_fallback", "ok", "message", "code",
                                            "hint", "next_call", "phase"}));
}

TEST_F(SecondChance, AReroutedClickIsJudgedAndRetriedAsInvokeMenu) {
  add_invoke_menu();
  batch.foreground_fallback = true;
  click_answers = {[] { return refused_click("x", Json::parse(R"({"code":"stale_element_token"})")); },
                   [] { return background_refused("Menu ignored background input."); },
                   [] { return confirmed_click("Invoked."); }};
  auto outcome = run(R"({"click":{"element_token":"s7:11","pid":7,"window_id":42}})");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->ok) << outcome->line;
  EXPECT_TRUE(clicks().size() == 1u);
  ASSERT_EQ(invoke_menu_tool->calls().size(), 2u);
  EXPECT_EQ(compact(invoke_menu_tool->calls()[1]),
            R"({"pid":7,"window_id":42,"path":["File","Save"],"session":")" + kScopedSession + R"(","delivery_mode":"foreground"})");
  EXPECT_EQ(outcome->line,
            "1. click ok: Invoked.; background delivery was refused, so it ran in the foreground; s7:11 is a menu-bar "
            "item, so it ran as invoke_menu File > Save");
}

TEST_F(SecondChance, WithoutInvokeMenuTheRerouteIsRefusedLikeAnyUnknownTool) {
  click_answers = {[] { return refused_click("x", Json::parse(R"({"code":"stale_element_token"})")); }};
  auto outcome = run(R"({"click":{"element_token":"s7:11","pid":7,"window_id":42}})");
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->ok);
  EXPECT_EQ(outcome->report.value("message", ""),
            "s7:11 is a menu-bar item, so it ran as invoke_menu File > Save, but: Unknown tool: invoke_menu");
  EXPECT_EQ(outcome->report.value("refound", ""), "s7:11 is a menu-bar item, so it ran as invoke_menu File > Save");
  EXPECT_EQ(clicks().size(), 1u);
}

TEST_F(SecondChance, NoRecoveryWithoutATokenRowOrInTime) {
  fresh_rows(R"([{"role":"menuitem","label":"Save","element_token":"s8:3"}])");
  const auto stale = [] { return refused_click("stale", Json::parse(R"({"code":"stale_element_token"})")); };
  for (const char* step : {R"({"click":{"element_token":"s7:-1","pid":7,"window_id":42}})",
                           R"({"click":{"element_token":"s7:","pid":7,"window_id":42}})",
                           R"({"click":{"element_token":"s7","pid":7,"window_id":42}})",
                           R"({"click":{"element_token":"s7:6","pid":7,"window_id":42}})",
                           R"({"click":{"element_token":"s5:8","pid":7,"window_id":42}})",
                           R"({"click":{"x":1,"y":1,"pid":7,"window_id":42}})"}) {
    SCOPED_TRACE(step);
    click_answers = {stale};
    const std::size_t before = clicks().size();
    auto outcome = run(step);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->report.contains("refound"));
    EXPECT_EQ(clicks().size() - before, 1u);
  }
  // [6] is a button "OK" that the fresh read no longer shows (looking for
  // it waited). [8] is found 900 s after its read, not one second later.
  record_read("s7", kMenuListing);
  clock.advance(900s);
  click_answers = {stale};
  auto fresh = run(R"({"click":{"element_token":"s7:8","pid":7,"window_id":42}})");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_TRUE(fresh->report.contains("refound"));
  record_read("s7", kMenuListing);
  clock.advance(901s);
  click_answers = {stale};
  auto late = run(R"({"click":{"element_token":"s7:8","pid":7,"window_id":42}})");
  ASSERT_TRUE(late.has_value());
  EXPECT_FALSE(late->report.contains("refound"));
}

}  // namespace
}  // namespace zor::driver::core::steps
