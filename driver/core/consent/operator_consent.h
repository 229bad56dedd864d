#pragma once

// Operator consent for one protected operation of one tool call: decide on
// the spot from the enforcement adapter, the capability manifest and the
// permission mode, or, for the adapters that need a grant in standard mode,
// ask the person through the host's confirmation provider and cache the
// approval.
//
// A call blocks on its own thread while it waits for the consent gate and
// for the provider; both waits end on the call's stop request and deadline,
// and the provider wait also when the request expires. A cached approval is
// served before the gate is taken, so it never queues behind an open prompt.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/authz/adapters.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/session/call_session.h"

namespace zor::driver::core::tool {
class Tool;
}  // namespace zor::driver::core::tool

namespace zor::driver::core::consent {

// What a call's waits honour.
struct ConsentWait {
  std::stop_token stop;
  std::optional<Clock::Steady> deadline;
};

// The waiting part of a confirmation, on its own (the existing-profile
// attachment uses it without gate or cache): no provider; a request already
// expired by the wall clock (an expiry equal to now is still valid); a
// request changed after it was sealed; no time left; then the provider is
// asked and waited for until the request expires ("request timed out"), the
// call's deadline passes (the same) or its stop is requested (canceled); on
// every way out without an answer the pending answer is dropped. An answer
// for another digest is a mismatch, even when approved; declined and
// canceled are passed on; an approval that arrives when the wall clock is
// past the expiry has expired. Otherwise the approval: a fresh random
// activation id, the provider's token, the request digest and a new
// revoked flag.
std::expected<ConsentApproval, ConfirmationError> wait_for_consent_decision(ConsentState& state,
                                                                            const ConsentRequest& request,
                                                                            const ConsentWait& wait = {});

// The manifest, or "bounded mode has no approved capability manifest" as an
// outside-manifest failure.
std::expected<const authz::CapabilityManifest*, ConfirmationError> require_bounded_manifest(
    const authz::CapabilityManifest* manifest);

// The display-identity tool when there is one, else the provider failure
// "display identity is unavailable".
std::expected<const tool::Tool*, ConfirmationError> require_display_identity(const tool::Tool* tool);

// One consent question as its caller describes it.
struct OperatorConsentCall {
  Json subject;  // the exact protected resource
  authz::SecondsNanos idle_lifetime{1800, 0};
  authz::SecondsNanos absolute_lifetime{28800, 0};
  std::string adapter_id;
  std::string human_summary;
  authz::RiskClass risk_class = authz::RiskClass::unclassified;
};

// Allowed without a grant (no value), granted (the approval), or refused.
using ConsentOutcome = std::expected<std::optional<ConsentApproval>, ConfirmationError>;

// Decides one protected operation:
//  1. an adapter id not in the registry is refused;
//  2. with a capability manifest, whatever the mode, the subject must pass
//     its attestation for the operation;
//  3. process control in standard mode on a subject whose `driver_owned` is
//     the JSON value true is allowed;
//  4. otherwise the adapter's profile behaviour class and the mode decide:
//     allowed, denied ("adapter 'ID' is denied in MODE mode"), allowed only
//     with a manifest, or asking the person (grant in standard mode).
// Asking: a session that is absent or live may use the cache (a live one's
// generation in the key); a hit is served at once. Else the gate is taken in
// arrival order; a session whose state or generation changed meanwhile is
// canceled, and the cache is tried once more. Then the request is built and
// waited for (`wait_for_consent_decision`). An approval is cached when
// allowed, unless the session changed again, which revokes it and cancels.
ConsentOutcome request_operator_consent(ConsentState& state, const authz::SessionAuthorizationContext& context,
                                        const session::CallSessionIdentity& binding,
                                        const OperatorConsentCall& call, const ConsentWait& wait = {});

}  // namespace zor::driver::core::consent
