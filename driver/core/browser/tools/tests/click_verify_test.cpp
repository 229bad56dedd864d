#include "driver/core/browser/tools/click_verify.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/clock.h"
#include "driver/core/browser/engine/tests/scripted_browser.h"
#include "driver/core/browser/tools/click.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;
namespace outputs = contract::outputs;

// The two page functions are sent byte for byte; an editor that reflows
// either changes its length.
TEST(ClickPageFunctions, KeepTheirExactBytes) {
  EXPECT_EQ(kClickPageStateFunction.size(), 767u);
  EXPECT_EQ(std::count(kClickPageStateFunction.begin(), kClickPageStateFunction.end(), '\n'), 18);  // 19 lines
  EXPECT_TRUE(kClickPageStateFunction.starts_with("function() {\n  const bounded = value =>"));
  EXPECT_TRUE(kClickPageStateFunction.ends_with("      : null\n  };\n}"));
  EXPECT_EQ(kClickPageStateFunction.find('\t'), std::string_view::npos);
  EXPECT_EQ(kClickPageStateFunction.find('\r'), std::string_view::npos);

  EXPECT_EQ(kDomClickFunction.size(), 2717u);
  EXPECT_EQ(kDomClickFunction.find('\n'), std::string_view::npos);
  EXPECT_TRUE(kDomClickFunction.starts_with("async function() { const el = this;"));
  EXPECT_TRUE(kDomClickFunction.ends_with("return { pageMutations: press.mutations + release.mutations }; }"));
}

Json state_with(std::string inner_text, Json pressed = nullptr) {
  Json state = Json::object();
  state["ariaPressed"] = std::move(pressed);
  state["ariaSelected"] = nullptr;
  state["ariaChecked"] = nullptr;
  state["ariaExpanded"] = nullptr;
  state["ariaCurrent"] = nullptr;
  state["ariaDisabled"] = nullptr;
  state["disabled"] = false;
  state["checked"] = nullptr;
  state["value"] = nullptr;
  state["innerText"] = std::move(inner_text);
  state["href"] = "http://127.0.0.1/page";
  return state;
}

TEST(PageStatesDiffer, ByCountMissingMemberTypeOrValueNeverByOrder) {
  const Json base = state_with("Save");
  Json reordered = Json::object();
  std::vector<std::pair<std::string, Json>> members;
  for (const auto& [key, value] : base.items()) members.emplace_back(key, value);
  std::reverse(members.begin(), members.end());
  for (auto& [key, value] : members) reordered[key] = value;

  Json extra = base;
  extra["more"] = 1;
  Json renamed = Json::object();
  for (const auto& [key, value] : base.items()) renamed[key == "href" ? "hrefs" : key] = value;
  Json number = base;
  number["disabled"] = 0;
  Json text_true = base;
  text_true["disabled"] = "false";
  Json cased = state_with("save");
  Json integral = base;
  integral["value"] = 1;
  Json fractional = base;
  fractional["value"] = 1.0;

  struct Case {
    const char* name;
    const Json& before;
    const Json& after;
    bool differ;
  };
  const std::vector<Case> cases = {
      {"same", base, base, false},
      {"members in another order", base, reordered, false},
      {"one more member", base, extra, true},
      {"one fewer member", extra, base, true},
      {"a member renamed", base, renamed, true},
      {"false against 0", base, number, true},
      {"false against \"false\"", base, text_true, true},
      {"text in another case", base, cased, true},
      {"1 against 1.0", integral, fractional, true},
  };
  for (const auto& c : cases) EXPECT_EQ(page_states_differ(c.before, c.after), c.differ) << c.name;
}

// A page whose state a test scripts per reading; each reading may take time
// on the manual clock.
struct ScriptedReadings {
  ManualClock& clock;
  std::function<std::optional<Json>(std::chrono::nanoseconds since_start)> answer;
  std::chrono::nanoseconds latency{0};
  std::vector<std::chrono::nanoseconds> bounds;
  Clock::Steady start = clock.now();

  PageStateReader reader() {
    return [this](std::chrono::nanoseconds bound) {
      bounds.push_back(bound);
      const auto at = clock.now() - start;
      clock.advance(latency);
      return answer(at);
    };
  }
};

TEST(AwaitTargetStateChange, OutcomesOnTheManualClock) {
  const Json before = state_with("Off", "false");
  const Json changed = state_with("On", "true");
  struct Case {
    const char* name;
    std::function<std::optional<Json>(std::chrono::nanoseconds)> page;
    std::chrono::nanoseconds latency;
    ClickOutcome outcome;
    std::size_t readings;           // 0: not checked
    std::chrono::nanoseconds spent;  // on the clock, from the first reading
  };
  const std::vector<Case> cases = {
      {"changed at the first reading", [&](auto) { return changed; }, 0ms, ClickOutcome::target_changed, 1, 0ms},
      {"changed after 300 ms", [&](auto at) { return at >= 300ms ? changed : before; }, 0ms,
       ClickOutcome::target_changed, 13, 300ms},
      // Readings at 0, 25, ..., 375 ms: the 25 ms pause after the last
      // reaches 400 ms.
      {"never changed", [&](auto) { return before; }, 0ms, ClickOutcome::target_unchanged, 16, 400ms},
      {"changed after 600 ms is not seen", [&](auto at) { return at >= 600ms ? changed : before; }, 0ms,
       ClickOutcome::target_unchanged, 16, 400ms},
      // A slow page: 100 ms per reading, so readings at 0, 125, 250, 375.
      {"slow readings", [&](auto) { return before; }, 100ms, ClickOutcome::target_unchanged, 4, 500ms},
      {"first equal, second gives none", [&](auto at) { return at == 0ms ? std::optional(before) : std::nullopt; },
       0ms, ClickOutcome::readback_unavailable, 2, 25ms},
      {"first reading gives none", [&](auto) { return std::nullopt; }, 0ms, ClickOutcome::readback_unavailable, 1,
       0ms},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    ScriptedReadings page{clock, c.page, c.latency};
    const auto flags = await_target_state_change(before, page.reader(), clock);
    EXPECT_EQ(click_outcome_of(flags), c.outcome) << c.name;
    EXPECT_EQ(flags, click_outcome_flags(c.outcome)) << c.name;
    EXPECT_EQ(page.bounds.size(), c.readings) << c.name;
    EXPECT_TRUE(std::all_of(page.bounds.begin(), page.bounds.end(), [](auto bound) { return bound == 400ms; }))
        << c.name;
    EXPECT_EQ(clock.now() - page.start, c.spent) << c.name;
  }

  // No before-state: nothing is read.
  ManualClock clock;
  ScriptedReadings page{clock, [&](auto) { return changed; }};
  EXPECT_EQ(click_outcome_of(await_target_state_change(std::nullopt, page.reader(), clock)),
            ClickOutcome::readback_unavailable);
  EXPECT_TRUE(page.bounds.empty());
}

TEST(ClickEffectRecord, EachOutcomeItsRecordAndText) {
  struct Case {
    ClickOutcome outcome;
    ClickVerificationFlags flags;
    outputs::ActionEffect effect;
    std::optional<std::string> evidence;
    std::optional<std::string> escalation;
    std::string summary;
  };
  const std::string p = "clicked (10, 20) in tab-1";
  const std::vector<Case> cases = {
      {ClickOutcome::outside_change, {true, true, 0}, outputs::ActionEffect::confirmed,
       "the click's own handlers changed the page outside the target", std::nullopt,
       p + "; its own handlers changed the page outside the target"},
      {ClickOutcome::target_changed, {true, false, 0}, outputs::ActionEffect::confirmed,
       "bounded semantic target state changed", std::nullopt,
       p + "; bounded semantic readback confirmed a target-state change"},
      {ClickOutcome::target_unchanged, {true, false, 2}, outputs::ActionEffect::unverifiable,
       "bounded semantic target state remained unchanged",
       "bounded semantic target state remained unchanged; application effect is unverifiable",
       p + "; bounded semantic target state remained unchanged; application effect is unverifiable. Refresh page "
           "state and verify the expected postcondition"},
      {ClickOutcome::readback_unavailable, {false, false, 2}, outputs::ActionEffect::unverifiable, std::nullopt,
       "semantic target readback was unavailable",
       p + "; application effect not verified because semantic target readback was unavailable. Refresh page state "
           "and verify the expected postcondition"},
  };
  for (const auto& c : cases) {
    const auto name = static_cast<int>(c.outcome);
    EXPECT_EQ(click_outcome_flags(c.outcome), c.flags) << name;
    EXPECT_EQ(click_outcome_summary(c.outcome, p), c.summary) << name;
    for (const auto route : {ActionTransport::browser_cdp_input_mouse, ActionTransport::browser_cdp_runtime_function}) {
      const ActionRecord record =
          click_effect_record(c.flags, std::nullopt, route, InputDeliveryMode::foreground);
      EXPECT_EQ(record.effect, c.effect) << name;
      EXPECT_EQ(record.transport, route) << name;
      EXPECT_EQ(record.requested_delivery, outputs::ActionDeliveryMode::not_applicable) << name;
      EXPECT_EQ(record.actual_delivery, std::optional(outputs::ActionDeliveryMode::foreground)) << name;
      EXPECT_FALSE(record.delivered_count) << name;
      if (c.evidence) {
        ASSERT_EQ(record.evidence.size(), 1u) << name;
        EXPECT_EQ(record.evidence[0].kind, outputs::ActionRecordEvidenceKind::browser_readback) << name;
        EXPECT_EQ(record.evidence[0].detail, *c.evidence) << name;
      } else {
        EXPECT_TRUE(record.evidence.empty()) << name;
      }
      if (c.escalation) {
        ASSERT_TRUE(record.escalation) << name;
        EXPECT_EQ(record.escalation->kind, outputs::ActionRecordEscalationKind::retry_with_page_action) << name;
        EXPECT_EQ(record.escalation->detail, c.escalation) << name;
      } else {
        EXPECT_FALSE(record.escalation) << name;
      }
    }
  }
  const auto background = click_effect_record(click_outcome_flags(ClickOutcome::target_changed),
                                              InputDeliveryMode::background, ActionTransport::browser_cdp_input_mouse,
                                              InputDeliveryMode::background);
  EXPECT_EQ(background.requested_delivery, outputs::ActionDeliveryMode::background);
  EXPECT_EQ(background.actual_delivery, std::optional(outputs::ActionDeliveryMode::background));
}

// The reading against a scripted browser: only an object at result.value is
// a state, and the bound ends a reading the browser does not answer.
TEST(ReadBoundedPageState, OnlyAnObjectIsAStateAndTheBoundEndsTheWait) {
  ManualClock clock;
  testing::ScriptedBrowser browser(clock);
  struct Case {
    const char* name;
    testing::Scripted reply;
    bool state;
  };
  const std::vector<Case> cases = {
      {"an object", testing::result_of(Json{{"result", {{"type", "object"}, {"value", state_with("x")}}}}), true},
      {"an empty object", testing::result_of(Json{{"result", {{"value", Json::object()}}}}), true},
      {"a string", testing::result_of(Json{{"result", {{"type", "string"}, {"value", "{}"}}}}), false},
      {"a number", testing::result_of(Json{{"result", {{"value", 7}}}}), false},
      {"an array", testing::result_of(Json{{"result", {{"value", Json::array({1})}}}}), false},
      {"null", testing::result_of(Json{{"result", {{"value", nullptr}}}}), false},
      {"no value", testing::result_of(Json{{"result", {{"type", "undefined"}}}}), false},
      {"no result", testing::result_of(Json::object()), false},
      {"an exception", testing::result_of(Json{{"result", {{"type", "object"}}}, {"exceptionDetails", {{"text", "x"}}}}),
       false},
      {"an error", testing::error_of(-32000, "Cannot find context with specified id"), false},
  };
  for (const auto& c : cases) {
    browser.on("Runtime.callFunctionOn", c.reply);
    const auto state = read_bounded_page_state(browser.connection(), "S1", "obj-1", 400ms, {});
    EXPECT_EQ(state.has_value(), c.state) << c.name;
  }
  const Json request = browser.received().back();
  EXPECT_EQ(request["sessionId"], "S1");
  EXPECT_EQ(compact(request["params"]),
            compact(Json{{"objectId", "obj-1"},
                         {"functionDeclaration", std::string(kClickPageStateFunction)},
                         {"returnByValue", true}}));

  // Silence: the reading ends at its bound and its pending entry goes.
  browser.on("Runtime.callFunctionOn", testing::silence());
  std::optional<std::optional<Json>> silent;
  {
    std::jthread reading([&] { silent = read_bounded_page_state(browser.connection(), "S1", "obj-1", 400ms, {}); });
    clock.await_waiters(1);
    clock.advance(399ms);
    clock.await_waiters(1);  // still waiting
    clock.advance(1ms);
  }
  ASSERT_TRUE(silent.has_value());
  EXPECT_FALSE(silent->has_value());
  EXPECT_EQ(browser.connection().awaiting_replies(), 0u);
}

}  // namespace
}  // namespace zor::driver::core::browser
