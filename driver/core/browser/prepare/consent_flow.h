#pragma once

// The browser's own "Allow remote debugging?" prompt while the driver claims
// the approved DevTools connection of the person's browser.
//
// A run keeps one pending connection step and polls it, the consent action
// and the timers on the state's `Clock` (every `poll_tick`), picking the
// branch order of every poll from the injected random source. The first
// 500 ms belong to the connection alone; after that each attempt asks the
// platform to press the exact Allow of the prompt (4 s per attempt, attempts
// at least 250 ms apart, the wait budget checked when an attempt refuses).
// Once the platform's action has acted on the prompt it is never abandoned
// and no other attempt starts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/platform_adapter.h"
#include "driver/core/browser/refusal.h"

namespace zor::driver::core::browser {

struct BrowserEngine;

inline constexpr std::chrono::milliseconds kConsentQuietWindow{500};
inline constexpr std::chrono::seconds kConsentAttemptLimit{4};
inline constexpr std::chrono::seconds kConsentSettleLimit{4};
inline constexpr std::chrono::milliseconds kConsentAttemptPacing{250};
inline constexpr std::chrono::seconds kConsentWaitBudget{120};
inline constexpr std::chrono::seconds kApprovedConnectLimit{150};
inline constexpr std::chrono::seconds kApprovedProbeLimit{20};

// How a connection step ended.
struct ClaimOutcome {
  bool connected = false;
  std::string failure;  // when not connected
  std::shared_ptr<CdpConnection> connection;
};

// One pending claim of the approved connection; `poll` answers once it has
// ended (and keeps answering the same).
class ConnectionStep {
 public:
  virtual ~ConnectionStep() = default;
  virtual std::optional<ClaimOutcome> poll() = 0;
};

// What the platform's consent action reports.
enum class ConsentReport : std::uint8_t { confirmed, not_confirmed };
using ConsentActionResult = std::expected<ConsentReport, BrowserRefusal>;

// One pending consent action; `abandon` asks it to stop (it is only called
// while the acted flag is clear).
class ConsentAction {
 public:
  virtual ~ConsentAction() = default;
  virtual std::optional<ConsentActionResult> poll() = 0;
  virtual void abandon() = 0;
};

// Starts the consent action of one attempt: (acted flag, pid, window, ordinal).
using ConsentActionStarter = std::function<std::unique_ptr<ConsentAction>(
    std::shared_ptr<std::atomic<bool>>, std::int64_t, std::uint64_t, std::uint8_t)>;

// A value in [0, n) for the race's branch order.
using RaceRandom = std::function<std::size_t(std::size_t n)>;

struct ConsentRunParams {
  std::int64_t pid = 0;
  std::uint64_t window_id = 0;
  std::uint8_t ordinal = 1;
  std::chrono::nanoseconds wait_budget = kConsentWaitBudget;
  std::chrono::nanoseconds poll_tick = std::chrono::milliseconds(10);
  // The attachment's stop: the run ends with `kClaimStoppedText` at its
  // next poll, abandoning its consent action unless that has acted (an
  // action that acted is waited for first).
  std::stop_token stop;
};

inline constexpr std::string_view kClaimStoppedText =
    "the existing-profile attachment was stopped while it claimed the approved browser connection";

// A run's result when it did not refuse.
struct ConsentRunOutcome {
  ClaimOutcome claim;
  bool prompt_shown = false;
};
using ConsentRunResult = std::expected<ConsentRunOutcome, BrowserRefusal>;

// One run of the claim with consent over a connection step started by the
// caller. The caller drops the step once the run ended without taking its
// connection, which stops it and gives back its claim.
ConsentRunResult run_claim_with_consent(ConnectionStep& step, const ConsentActionStarter& start_action,
                                        const ConsentRunParams& params, Clock& clock,
                                        const RaceRandom& random);

// "browser_consent_revoked" with {"reason": "browser_consent_declined",
// "connection_error", "driver_cause"}.
BrowserRefusal consent_declined_refusal(std::string_view connection_error,
                                        const std::optional<BrowserRefusal>& driver_cause);
// "browser_consent_required" with {"reason": "browser_consent_unanswered",
// "waited_for_person_ms", "driver_cause"}; the message names the waited whole
// seconds, or 4 below 5.
BrowserRefusal consent_unanswered_refusal(std::chrono::nanoseconds waited,
                                          const std::optional<BrowserRefusal>& driver_cause);
// Adds "abandoned_consent_prompt": {"closed": b} (or {"closed": false,
// "error": refusal}) from the platform's closing of a prompt left behind.
BrowserRefusal record_abandoned_consent_prompt(BrowserRefusal refusal,
                                               const std::expected<bool, BrowserRefusal>& closed);

// The detail made an object: absent -> {}, another value -> {"cause": value}.
Json& refusal_detail_object(BrowserRefusal& refusal);

// The platform's consent action over the adapter's blocking prompt
// operation, run on its own thread (success = confirmed).
ConsentActionStarter platform_consent_action_starter(std::shared_ptr<BrowserPlatformAdapter> platform);

// The connection step: the endpoint's loopback port, the grant-owned shared
// connection of the endpoint (a live one rebound to `generation`, else a new
// one), then the "Target.getTargets" liveness probe (20 s), on its own
// thread. Dropping the step stops it.
std::unique_ptr<ConnectionStep> claim_approved_connection(BrowserEngine& engine, std::string endpoint_url,
                                                          std::uint64_t generation);

}  // namespace zor::driver::core::browser
