#include "driver/core/browser/prepare/consent_flow.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/clock.h"

namespace zor::driver::core::browser {
namespace {

using namespace std::chrono_literals;

// A connection step that ends at a set instant of the manual clock.
class ScriptedStep final : public ConnectionStep {
 public:
  ScriptedStep(const Clock& clock, std::optional<std::chrono::nanoseconds> after, ClaimOutcome outcome)
      : clock_(clock), start_(clock.now()), after_(after), outcome_(std::move(outcome)) {}
  std::optional<ClaimOutcome> poll() override {
    if (after_ && clock_.now() >= start_ + *after_) return outcome_;
    return std::nullopt;
  }

 private:
  const Clock& clock_;
  const Clock::Steady start_;
  const std::optional<std::chrono::nanoseconds> after_;
  const ClaimOutcome outcome_;
};

// What one attempt's consent action does, in times from its start.
struct ActionScript {
  std::optional<std::chrono::nanoseconds> acts_at;
  std::optional<std::chrono::nanoseconds> ends_at;  // none: never finishes
  ConsentActionResult result = ConsentReport::confirmed;
};

class ScriptedAction final : public ConsentAction {
 public:
  ScriptedAction(const Clock& clock, std::shared_ptr<std::atomic<bool>> acted, ActionScript script, bool& abandoned)
      : clock_(clock), start_(clock.now()), acted_(std::move(acted)), script_(std::move(script)), abandoned_(abandoned) {}
  std::optional<ConsentActionResult> poll() override {
    const auto now = clock_.now();
    if (script_.acts_at && now >= start_ + *script_.acts_at) acted_->store(true);
    if (script_.ends_at && now >= start_ + *script_.ends_at) return script_.result;
    return std::nullopt;
  }
  void abandon() override { abandoned_ = true; }

 private:
  const Clock& clock_;
  const Clock::Steady start_;
  std::shared_ptr<std::atomic<bool>> acted_;
  ActionScript script_;
  bool& abandoned_;
};

struct Harness {
  ManualClock clock;
  std::vector<Clock::Steady> attempt_starts;
  std::vector<std::uint8_t> ordinals;
  bool abandoned = false;
  ActionScript script;
  RaceRandom random = [](std::size_t) { return std::size_t{0}; };

  ConsentActionStarter starter() {
    return [this](std::shared_ptr<std::atomic<bool>> acted, std::int64_t, std::uint64_t, std::uint8_t ordinal) {
      attempt_starts.push_back(clock.now());
      ordinals.push_back(ordinal);
      return std::make_unique<ScriptedAction>(clock, std::move(acted), script, abandoned);
    };
  }
  ConsentRunResult run(ConnectionStep& step, std::chrono::nanoseconds budget = kConsentWaitBudget,
                       std::stop_token stop = {}) {
    ConsentRunParams params;
    params.pid = 10;
    params.window_id = 20;
    params.wait_budget = budget;
    params.stop = std::move(stop);
    return run_claim_with_consent(step, starter(), params, clock, random);
  }
};

ClaimOutcome connected() { return ClaimOutcome{true, {}, {}}; }
ClaimOutcome failed(std::string text) { return ClaimOutcome{false, std::move(text), {}}; }

TEST(ConsentFlowTest, ConnectionWithinTheQuietWindowNeedsNoConsentAction) {
  for (const auto after : {0ms, 300ms, 490ms}) {
    Harness h;
    ScriptedStep step(h.clock, after, connected());
    auto run = h.run(step);
    ASSERT_TRUE(run.has_value()) << after.count();
    EXPECT_TRUE(run->claim.connected);
    EXPECT_FALSE(run->prompt_shown);
    EXPECT_TRUE(h.attempt_starts.empty());
  }
}

TEST(ConsentFlowTest, FailureInTheQuietWindowIsAFailedClaimWithoutPrompt) {
  Harness h;
  ScriptedStep step(h.clock, 100ms, failed("CDP connect to ws://127.0.0.1:9/x timed out"));
  auto run = h.run(step);
  ASSERT_TRUE(run.has_value());
  EXPECT_FALSE(run->claim.connected);
  EXPECT_FALSE(run->prompt_shown);
}

TEST(ConsentFlowTest, PersonAllowingDuringAnAttemptConnectsWithPromptShown) {
  Harness h;  // the action never acts: the person answers instead
  ScriptedStep step(h.clock, 2s, connected());
  auto run = h.run(step);
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->claim.connected);
  EXPECT_TRUE(run->prompt_shown);
  EXPECT_TRUE(h.abandoned);
  ASSERT_EQ(h.attempt_starts.size(), 1u);
  EXPECT_EQ(h.ordinals[0], 1);
}

TEST(ConsentFlowTest, NobodyAnsweringEndsAtTheBudget) {
  Harness h;
  const auto begin = h.clock.now();
  ScriptedStep step(h.clock, std::nullopt, {});
  auto run = h.run(step);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, BrowserRefusalKind::consent_required);
  EXPECT_EQ(run.error().message,
            "the browser's \"Allow remote debugging?\" prompt was not answered within 120 s; the driver closed its "
            "pending connection and the prompt, and changed nothing else");
  EXPECT_EQ(compact(*run.error().detail),
            R"({"reason":"browser_consent_unanswered","waited_for_person_ms":120000,"driver_cause":null})");
  // Attempts of 4 s back to back from 0.5 s: the one ending at 120.5 s is the
  // first to end at or past the deadline.
  EXPECT_EQ(h.attempt_starts.size(), 30u);
  EXPECT_EQ(h.clock.now() - begin, 120500ms);
}

TEST(ConsentFlowTest, OtherSpaceBudgetEndsAfterOneUnactedAttempt) {
  Harness h;
  ScriptedStep step(h.clock, std::nullopt, {});
  auto run = h.run(step, 0s);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, BrowserRefusalKind::consent_required);
  EXPECT_NE(run.error().message.find("not answered within 4 s;"), std::string::npos) << run.error().message;
  EXPECT_EQ(compact(*run.error().detail),
            R"({"reason":"browser_consent_unanswered","waited_for_person_ms":0,"driver_cause":null})");
  EXPECT_EQ(h.attempt_starts.size(), 1u);
}

TEST(ConsentFlowTest, RouteUnavailableEndsTheRunAtOnce) {
  Harness h;
  h.script = {std::nullopt, 50ms, std::unexpected(new_browser_error(BrowserRefusalKind::route_unavailable, "gone"))};
  ScriptedStep step(h.clock, std::nullopt, {});
  auto run = h.run(step);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().message, "gone");
  EXPECT_EQ(h.attempt_starts.size(), 1u);
}

// A connection the browser holds for ever, whose poll asks the run to stop
// once `at` has passed since it started.
class StoppingStep final : public ConnectionStep {
 public:
  StoppingStep(const Clock& clock, std::chrono::nanoseconds at, std::stop_source stop)
      : clock_(clock), at_(clock.now() + at), stop_(std::move(stop)) {}
  std::optional<ClaimOutcome> poll() override {
    if (clock_.now() >= at_) stop_.request_stop();
    return std::nullopt;
  }

 private:
  const Clock& clock_;
  const Clock::Steady at_;
  std::stop_source stop_;
};

// An abandoned attachment: the run ends at its next poll with the stop's
// refusal, abandoning an action that has not acted, but never one that has
// (that one is waited for first).
TEST(ConsentFlowTest, AStoppedRunEndsAtItsNextPollAfterAnyActionThatActed) {
  struct Row {
    const char* name;
    std::chrono::nanoseconds stop_at;
    ActionScript script;
    std::size_t attempts;
    bool abandoned;
    std::chrono::nanoseconds ended_at;
  };
  const Row rows[] = {
      // The stop is seen at the poll one tick (10 ms) after it came.
      {"in the quiet window", 200ms, {}, 0, false, 210ms},
      {"in an attempt, nothing acted", 1500ms, {}, 1, true, 1510ms},
      // The attempt starts at 0.5 s, its action acts at 1.1 s and ends at
      // 3.5 s; the stop at 1.2 s waits for it.
      {"after the action acted", 1200ms, {600ms, 3s, ConsentReport::confirmed}, 1, false, 3500ms},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.script = row.script;
    const auto begin = h.clock.now();
    std::stop_source stop;
    StoppingStep step(h.clock, row.stop_at, stop);
    auto run = h.run(step, kConsentWaitBudget, stop.get_token());
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().kind, BrowserRefusalKind::route_unavailable);
    EXPECT_EQ(run.error().message,
              "the existing-profile attachment was stopped while it claimed the approved browser connection");
    EXPECT_EQ(h.attempt_starts.size(), row.attempts);
    EXPECT_EQ(h.abandoned, row.abandoned);
    EXPECT_EQ(h.clock.now() - begin, row.ended_at);
  }
}

TEST(ConsentFlowTest, PersonCancellingIsDeclinedWithTheStoredCause) {
  Harness h;
  // Every attempt: no prompt found after 50 ms; the browser closes the
  // pending connection at 1 s (the person pressed Cancel).
  h.script = {std::nullopt, 50ms,
              std::unexpected(new_browser_error(BrowserRefusalKind::wrong_target_refused,
                                                "no exact Chromium remote-debugging consent prompt appeared for "
                                                "reconnect attempt 1"))};
  ScriptedStep step(h.clock, 1s, failed("the approved browser socket closed before it was claimed"));
  auto run = h.run(step);
  ASSERT_FALSE(run.has_value());
  EXPECT_EQ(run.error().kind, BrowserRefusalKind::consent_revoked);
  EXPECT_EQ(run.error().message,
            "the browser closed the pending DevTools connection without approving it, so the remote-debugging "
            "prompt was cancelled or dismissed");
  EXPECT_EQ(compact(*run.error().detail),
            R"({"reason":"browser_consent_declined","connection_error":"the approved browser socket closed before it was claimed",)"
            R"("driver_cause":{"code":"browser_wrong_target_refused","message":"no exact Chromium remote-debugging consent prompt appeared for reconnect attempt 1"}})");
}

TEST(ConsentFlowTest, QuickAttemptsArePacedAtLeast250msApart) {
  Harness h;
  h.script = {std::nullopt, 40ms,
              std::unexpected(new_browser_error(BrowserRefusalKind::consent_required, "no prompt yet"))};
  ScriptedStep step(h.clock, 1200ms, connected());
  auto run = h.run(step);
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->prompt_shown);
  ASSERT_GE(h.attempt_starts.size(), 2u);
  for (std::size_t i = 1; i < h.attempt_starts.size(); ++i) {
    EXPECT_GE(h.attempt_starts[i] - h.attempt_starts[i - 1], 250ms) << i;
  }
}

TEST(ConsentFlowTest, AllowPressedThenSocketDroppedIsAFailedClaimWithPromptShown) {
  Harness h;
  h.script = {100ms, 150ms, ConsentReport::confirmed};
  ScriptedStep step(h.clock, 700ms, failed("websocket closed"));
  auto run = h.run(step);
  ASSERT_TRUE(run.has_value());
  EXPECT_FALSE(run->claim.connected);
  EXPECT_EQ(run->claim.failure, "websocket closed");
  EXPECT_TRUE(run->prompt_shown);
  EXPECT_FALSE(h.abandoned);
}

TEST(ConsentFlowTest, ActedActionOutcomes) {
  struct Case {
    const char* name;
    ActionScript script;
    std::optional<std::chrono::milliseconds> step_after;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"refused after the attempt deadline", {1s, 5s, std::unexpected(new_browser_error(BrowserRefusalKind::wrong_target_refused, "the exact browser consent action failed: lost"))},
       std::nullopt, "the exact browser consent action failed: lost (consent attempt deadline expired)"},
      {"refused before it", {1s, 2s, std::unexpected(new_browser_error(BrowserRefusalKind::wrong_target_refused, "the exact browser consent action failed: lost"))},
       std::nullopt, "the exact browser consent action failed: lost"},
      {"not confirmed", {1s, 2s, ConsentReport::not_confirmed}, std::nullopt,
       "browser consent action did not produce a confirmed outcome"},
      {"confirmed late, never settling", {1s, 5s, ConsentReport::confirmed}, std::nullopt,
       "browser reconnect did not settle after confirmed consent"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.script = c.script;
    ScriptedStep step(h.clock, c.step_after, connected());
    auto run = h.run(step);
    ASSERT_FALSE(run.has_value()) << c.name;
    EXPECT_EQ(run.error().message, c.message) << c.name;
    EXPECT_EQ(h.attempt_starts.size(), 1u) << c.name;
    EXPECT_FALSE(h.abandoned) << c.name;
  }
}

TEST(ConsentFlowTest, ConnectionEndingWhileAnActedActionRunsWaitsForTheAction) {
  Harness h;
  h.script = {600ms, 3s, ConsentReport::confirmed};
  ScriptedStep step(h.clock, 1500ms, connected());
  const auto begin = h.clock.now();
  auto run = h.run(step);
  ASSERT_TRUE(run.has_value());
  EXPECT_TRUE(run->claim.connected);
  EXPECT_TRUE(run->prompt_shown);
  EXPECT_FALSE(h.abandoned);
  EXPECT_GE(h.clock.now() - begin, 3500ms);
}

TEST(ConsentFlowTest, RefusalBuilders) {
  EXPECT_NE(consent_unanswered_refusal(4999ms, std::nullopt).message.find("within 4 s;"), std::string::npos);
  EXPECT_NE(consent_unanswered_refusal(5s, std::nullopt).message.find("within 5 s"), std::string::npos);
  EXPECT_EQ(compact(*consent_unanswered_refusal(std::chrono::nanoseconds(1'999'999'999), std::nullopt).detail),
            R"({"reason":"browser_consent_unanswered","waited_for_person_ms":1999,"driver_cause":null})");

  struct Case {
    std::optional<Json> detail;
    std::expected<bool, BrowserRefusal> closed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, true, R"({"abandoned_consent_prompt":{"closed":true}})"},
      {Json("text"), false, R"({"cause":"text","abandoned_consent_prompt":{"closed":false}})"},
      {Json::object({{"reason", "x"}}),
       std::unexpected(new_browser_error(BrowserRefusalKind::wrong_target_refused, "no")),
       R"({"reason":"x","abandoned_consent_prompt":{"closed":false,"error":{"code":"browser_wrong_target_refused","message":"no"}}})"},
  };
  for (const auto& c : cases) {
    BrowserRefusal refusal{"m", c.detail, BrowserRefusalKind::consent_required};
    EXPECT_EQ(compact(*record_abandoned_consent_prompt(refusal, c.closed).detail), c.expected);
  }
}

}  // namespace
}  // namespace zor::driver::core::browser
