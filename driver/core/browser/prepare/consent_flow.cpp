#include "driver/core/browser/prepare/consent_flow.h"

#include <array>
#include <mutex>
#include <thread>
#include <utility>

#include "driver/core/browser/cdp/endpoints.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/grants/sockets.h"
#include "driver/core/browser/tool_state.h"

namespace zor::driver::core::browser {
namespace {

constexpr std::string_view kDeadlineSuffix = " (consent attempt deadline expired)";

Json consent_cause_json(const std::optional<BrowserRefusal>& cause) {
  return cause ? refusal_to_json(*cause) : Json(nullptr);
}

// The order in which a poll looks at `N` branches.
template <std::size_t N>
std::array<std::size_t, N> consent_race_order(const RaceRandom& random) {
  std::array<std::size_t, N> order{};
  for (std::size_t i = 0; i < N; ++i) order[i] = i;
  for (std::size_t i = N; i > 1; --i) std::swap(order[i - 1], order[random(i) % i]);
  return order;
}

BrowserRefusal claim_stopped_refusal() {
  return new_browser_error(BrowserRefusalKind::route_unavailable, kClaimStoppedText);
}

// How one attempt ended: the connection's outcome (confirmed or not), or a
// refusal.
struct AttemptEnd {
  std::optional<ClaimOutcome> outcome;
  bool confirmed = false;
  std::optional<BrowserRefusal> refusal;
};

class AttemptRunner {
 public:
  AttemptRunner(ConnectionStep& step, ConsentAction& action, const std::atomic<bool>& acted, Clock& clock,
                const RaceRandom& random, std::chrono::nanoseconds tick, Clock::Steady started, std::stop_token stop)
      : step_(step), action_(action), acted_(acted), clock_(clock), random_(random), tick_(tick),
        deadline_(started + kConsentAttemptLimit), stop_(std::move(stop)) {}

  AttemptEnd run() {
    for (;;) {
      if (stop_.stop_requested() && !acted()) {
        action_.abandon();
        return AttemptEnd{std::nullopt, false, claim_stopped_refusal()};
      }
      for (const auto branch : consent_race_order<3>(random_)) {
        if (branch == 0) {
          if (auto outcome = step_.poll()) {
            if (!acted()) {
              action_.abandon();
              return AttemptEnd{std::move(outcome), false, std::nullopt};
            }
            known_ = std::move(outcome);
            return handle(wait_action());
          }
        } else if (branch == 1) {
          if (auto result = action_.poll()) return handle(std::move(*result));
        } else if (clock_.now() >= deadline_) {
          if (!acted()) {
            action_.abandon();
            return AttemptEnd{std::nullopt, false, consent_unanswered_refusal(std::chrono::nanoseconds(0), std::nullopt)};
          }
          return handle(wait_action());
        }
      }
      clock_.sleep_for(tick_);
    }
  }

 private:
  bool acted() const { return acted_.load(std::memory_order_acquire); }

  ConsentActionResult wait_action() {
    for (;;) {
      if (auto result = action_.poll()) return std::move(*result);
      clock_.sleep_for(tick_);
    }
  }

  // The connection's outcome; none when `until` passed or the run was
  // stopped first (`stopped_` says which).
  std::optional<ClaimOutcome> wait_step(std::optional<Clock::Steady> until) {
    for (;;) {
      if (auto outcome = step_.poll()) return outcome;
      if (stop_.stop_requested()) {
        stopped_ = true;
        return std::nullopt;
      }
      if (until && clock_.now() >= *until) return std::nullopt;
      clock_.sleep_for(tick_);
    }
  }

  AttemptEnd handle(ConsentActionResult result) {
    const bool expired = clock_.now() >= deadline_;
    if (!result) {
      BrowserRefusal refusal = std::move(result.error());
      if (expired && acted()) refusal.message += kDeadlineSuffix;
      return AttemptEnd{std::nullopt, false, std::move(refusal)};
    }
    if (!acted()) {
      auto outcome = known_ ? std::move(known_) : wait_step(std::nullopt);
      if (!outcome) return AttemptEnd{std::nullopt, false, claim_stopped_refusal()};
      return AttemptEnd{std::move(outcome), *result == ConsentReport::confirmed, std::nullopt};
    }
    if (*result == ConsentReport::not_confirmed) {
      return AttemptEnd{std::nullopt, false,
                        new_browser_error(BrowserRefusalKind::wrong_target_refused,
                                          "browser consent action did not produce a confirmed outcome")};
    }
    if (known_) return AttemptEnd{std::move(known_), true, std::nullopt};
    std::optional<Clock::Steady> limit;
    if (expired) limit = clock_.now() + kConsentSettleLimit;
    auto outcome = wait_step(limit);
    if (!outcome && stopped_) return AttemptEnd{std::nullopt, false, claim_stopped_refusal()};
    if (!outcome) {
      return AttemptEnd{std::nullopt, false,
                        new_browser_error(BrowserRefusalKind::wrong_target_refused,
                                          "browser reconnect did not settle after confirmed consent")};
    }
    return AttemptEnd{std::move(outcome), true, std::nullopt};
  }

  ConnectionStep& step_;
  ConsentAction& action_;
  const std::atomic<bool>& acted_;
  Clock& clock_;
  const RaceRandom& random_;
  const std::chrono::nanoseconds tick_;
  const Clock::Steady deadline_;
  const std::stop_token stop_;
  bool stopped_ = false;
  std::optional<ClaimOutcome> known_;
};

// The end of a run from a connection outcome.
ConsentRunResult consent_run_from_outcome(ClaimOutcome outcome, bool confirmed, const std::optional<BrowserRefusal>& cause) {
  if (outcome.connected || confirmed) return ConsentRunOutcome{std::move(outcome), true};
  return std::unexpected(consent_declined_refusal(outcome.failure, cause));
}

}  // namespace

Json& refusal_detail_object(BrowserRefusal& refusal) {
  if (!refusal.detail) {
    refusal.detail = Json::object();
  } else if (!refusal.detail->is_object()) {
    Json wrapped = Json::object();
    wrapped["cause"] = std::move(*refusal.detail);
    refusal.detail = std::move(wrapped);
  }
  return *refusal.detail;
}

BrowserRefusal consent_declined_refusal(std::string_view connection_error,
                                        const std::optional<BrowserRefusal>& driver_cause) {
  BrowserRefusal refusal = new_browser_error(
      BrowserRefusalKind::consent_revoked,
      "the browser closed the pending DevTools connection without approving it, so the remote-debugging prompt was "
      "cancelled or dismissed");
  Json detail = Json::object();
  detail["reason"] = "browser_consent_declined";
  detail["connection_error"] = std::string(connection_error);
  detail["driver_cause"] = consent_cause_json(driver_cause);
  refusal.detail = std::move(detail);
  return refusal;
}

BrowserRefusal consent_unanswered_refusal(std::chrono::nanoseconds waited,
                                          const std::optional<BrowserRefusal>& driver_cause) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(waited).count();
  const auto shown = whole < 5 ? 4 : whole;
  BrowserRefusal refusal = new_browser_error(
      BrowserRefusalKind::consent_required,
      "the browser's \"Allow remote debugging?\" prompt was not answered within " + std::to_string(shown) +
          " s; the driver closed its pending connection and the prompt, and changed nothing else");
  Json detail = Json::object();
  detail["reason"] = "browser_consent_unanswered";
  detail["waited_for_person_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
  detail["driver_cause"] = consent_cause_json(driver_cause);
  refusal.detail = std::move(detail);
  return refusal;
}

BrowserRefusal record_abandoned_consent_prompt(BrowserRefusal refusal,
                                               const std::expected<bool, BrowserRefusal>& closed) {
  Json record = Json::object();
  record["closed"] = closed ? *closed : false;
  if (!closed) record["error"] = refusal_to_json(closed.error());
  refusal_detail_object(refusal)["abandoned_consent_prompt"] = std::move(record);
  return refusal;
}

ConsentRunResult run_claim_with_consent(ConnectionStep& step, const ConsentActionStarter& start_action,
                                        const ConsentRunParams& params, Clock& clock,
                                        const RaceRandom& random) {
  // The quiet window: the connection alone.
  const auto quiet_end = clock.now() + kConsentQuietWindow;
  for (bool done = false; !done;) {
    if (params.stop.stop_requested()) return std::unexpected(claim_stopped_refusal());
    for (const auto branch : consent_race_order<2>(random)) {
      if (branch == 0) {
        if (auto outcome = step.poll()) return ConsentRunOutcome{std::move(*outcome), false};
      } else if (clock.now() >= quiet_end) {
        done = true;
        break;
      }
    }
    if (!done) clock.sleep_for(params.poll_tick);
  }

  const auto deadline = clock.now() + params.wait_budget;
  std::optional<BrowserRefusal> cause;
  for (;;) {
    if (params.stop.stop_requested()) return std::unexpected(claim_stopped_refusal());
    auto acted = std::make_shared<std::atomic<bool>>(false);
    const auto started = clock.now();
    AttemptEnd end;
    {
      auto action = start_action(acted, params.pid, params.window_id, params.ordinal);
      if (!action) {
        end.refusal = new_browser_error(BrowserRefusalKind::route_unavailable,
                                        "the platform has no browser consent action");
      } else {
        end = AttemptRunner(step, *action, *acted, clock, random, params.poll_tick, started, params.stop).run();
      }
    }
    if (end.outcome) return consent_run_from_outcome(std::move(*end.outcome), end.confirmed, cause);

    BrowserRefusal refusal = std::move(*end.refusal);
    if (params.wait_budget <= std::chrono::nanoseconds(0) || acted->load(std::memory_order_acquire) ||
        refusal.kind == BrowserRefusalKind::route_unavailable) {
      return std::unexpected(std::move(refusal));
    }
    if (refusal.kind != BrowserRefusalKind::consent_required) cause = std::move(refusal);
    if (clock.now() >= deadline) return std::unexpected(consent_unanswered_refusal(params.wait_budget, cause));
    if (clock.now() - started >= kConsentAttemptPacing) continue;
    // The pause between attempts, still watching the connection.
    const auto pause_end = clock.now() + kConsentAttemptPacing;
    for (bool done = false; !done;) {
      if (params.stop.stop_requested()) return std::unexpected(claim_stopped_refusal());
      for (const auto branch : consent_race_order<2>(random)) {
        if (branch == 0) {
          if (auto outcome = step.poll()) return consent_run_from_outcome(std::move(*outcome), false, cause);
        } else if (clock.now() >= pause_end) {
          done = true;
          break;
        }
      }
      if (!done) clock.sleep_for(params.poll_tick);
    }
  }
}

namespace {

// Runs `work` on a thread of its own; the result is polled. Dropping it
// requests the stop and joins.
template <typename Result>
class ThreadedPoll {
 public:
  template <typename Work>
  explicit ThreadedPoll(Work work) : shared_(std::make_shared<Shared>()) {
    thread_ = std::jthread([shared = shared_, work = std::move(work)](std::stop_token stop) mutable {
      Result result = work(stop);
      std::lock_guard lock(shared->mutex);
      shared->result = std::move(result);
    });
  }
  std::optional<Result> poll() {
    std::lock_guard lock(shared_->mutex);
    return shared_->result;
  }
  void stop() { thread_.request_stop(); }

 private:
  struct Shared {
    std::mutex mutex;
    std::optional<Result> result;
  };
  std::shared_ptr<Shared> shared_;
  std::jthread thread_;
};

class PlatformConsentAction final : public ConsentAction {
 public:
  PlatformConsentAction(std::shared_ptr<BrowserPlatformAdapter> platform, std::shared_ptr<std::atomic<bool>> acted,
                        std::int64_t pid, std::uint64_t window, std::uint8_t ordinal)
      : work_([platform = std::move(platform), acted = std::move(acted), pid, window,
               ordinal](std::stop_token stop) -> ConsentActionResult {
          auto done = platform->prompt_existing_profile_reconnect(acted, pid, window, ordinal, stop);
          if (!done) return std::unexpected(std::move(done.error()));
          return ConsentReport::confirmed;
        }) {}
  std::optional<ConsentActionResult> poll() override { return work_.poll(); }
  void abandon() override { work_.stop(); }

 private:
  ThreadedPoll<ConsentActionResult> work_;
};

class ApprovedConnectionStep final : public ConnectionStep {
 public:
  ApprovedConnectionStep(BrowserEngine& engine, std::string url, std::uint64_t generation)
      : work_([state = engine.state, connect = engine.connect, probe = engine.liveness, url = std::move(url),
               generation](std::stop_token stop) -> ClaimOutcome {
          if (!ws_endpoint_port(url)) return ClaimOutcome{false, "existing-profile endpoint has no loopback port", {}};
          const CdpCallWait wait{stop, state->clock.now() + kApprovedConnectLimit};
          // The shared table's connect lock is held inside this call only,
          // never across the probe below.
          auto socket = obtain_grant_socket(state->endpoints, state->grants.claims, state->clock, connect, probe, url,
                                            0, generation, wait, kApprovedConnectLimit);
          if (!socket) return ClaimOutcome{false, socket.error(), {}};
          auto reply = cdp_send_command(**socket, "Target.getTargets", Json::object(), std::nullopt,
                                        kApprovedProbeLimit, CdpCallWait{stop, std::nullopt});
          if (!reply) {
            return ClaimOutcome{false, "the approved browser socket did not answer its liveness probe: " + reply.error().text,
                                {}};
          }
          return ClaimOutcome{true, {}, std::move(*socket)};
        }) {}
  std::optional<ClaimOutcome> poll() override { return work_.poll(); }

 private:
  ThreadedPoll<ClaimOutcome> work_;
};

}  // namespace

ConsentActionStarter platform_consent_action_starter(std::shared_ptr<BrowserPlatformAdapter> platform) {
  return [platform = std::move(platform)](std::shared_ptr<std::atomic<bool>> acted, std::int64_t pid,
                                          std::uint64_t window, std::uint8_t ordinal) -> std::unique_ptr<ConsentAction> {
    return std::make_unique<PlatformConsentAction>(platform, std::move(acted), pid, window, ordinal);
  };
}

std::unique_ptr<ConnectionStep> claim_approved_connection(BrowserEngine& engine, std::string endpoint_url,
                                                          std::uint64_t generation) {
  return std::make_unique<ApprovedConnectionStep>(engine, std::move(endpoint_url), generation);
}

}  // namespace zor::driver::core::browser
