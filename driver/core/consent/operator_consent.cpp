#include "driver/core/consent/operator_consent.h"

#include <utility>

#include "driver/core/manifest/attestation.h"
#include "driver/core/manifest/capability_manifest.h"

namespace zor::driver::core::consent {

namespace {

constexpr std::string_view kRequestTimedOut = "request timed out";

ConfirmationError wait_ended_error(const ConsentWait& wait) {
  return wait.stop.stop_requested() ? ConfirmationError::canceled()
                                    : ConfirmationError::provider_failed(std::string(kRequestTimedOut));
}

authz::ModeBehavior mode_cell(const authz::BehaviorByMode& row, authz::PermissionMode mode) {
  switch (mode) {
    case authz::PermissionMode::standard: return row.standard;
    case authz::PermissionMode::bounded: return row.bounded;
    case authz::PermissionMode::unrestricted: return row.unrestricted;
  }
  return authz::ModeBehavior::deny;
}

bool subject_driver_owned(const Json& subject) {
  const Json* owned = find_member(subject, "driver_owned");
  return owned != nullptr && owned->is_boolean() && owned->get<bool>();
}

}  // namespace

std::expected<ConsentApproval, ConfirmationError> wait_for_consent_decision(ConsentState& state,
                                                                            const ConsentRequest& request,
                                                                            const ConsentWait& wait) {
  ConfirmationProvider* provider = state.provider();
  if (provider == nullptr) {
    return std::unexpected(ConfirmationError::no_provider());
  }
  const Clock& clock = state.clock();
  if (request.expires_unix_ms < authz::unix_time_ms(clock)) {
    return std::unexpected(ConfirmationError::expired());
  }
  if (serialize_protected_consent_request(request) != request.request_digest) {
    return std::unexpected(ConfirmationError::digest_mismatch());
  }
  // The digest took time: the clock is read again for what is left.
  const auto left = authz::wall_clock_time_left(clock, request.expires_unix_ms);
  if (!left) {
    return std::unexpected(ConfirmationError::expired());
  }
  Clock::Steady until = authz::deadline_after(clock.now(), *left);
  if (wait.deadline && *wait.deadline < until) {
    until = *wait.deadline;
  }
  // A call that may no longer wait shows the person nothing.
  if (wait.stop.stop_requested() || (wait.deadline && *wait.deadline <= clock.now())) {
    return std::unexpected(wait_ended_error(wait));
  }

  std::optional<ConfirmationResult> result;
  {
    PendingConfirmation pending = provider->request_confirmation(request);
    result = pending.wait(clock, until, wait.stop);
    // Leaving the scope drops the pending answer, answered or not.
  }
  if (!result) {
    return std::unexpected(wait_ended_error(wait));
  }
  if (!*result) {
    return std::unexpected(ConfirmationError::provider_failed(std::move(result->error())));
  }
  const ConsentResponse& response = **result;
  if (response.request_digest != request.request_digest) {
    return std::unexpected(ConfirmationError::digest_mismatch());
  }
  switch (response.decision) {
    case ConsentDecision::approved: break;
    case ConsentDecision::declined: return std::unexpected(ConfirmationError::declined());
    // Anything but a plain approval or decline is no approval.
    default: return std::unexpected(ConfirmationError::canceled());
  }
  if (authz::unix_time_ms(clock) > request.expires_unix_ms) {
    return std::unexpected(ConfirmationError::expired());
  }
  ConsentApproval approval;
  approval.activation_id = random_uuid_v4();
  approval.host_token = provider->approval_token();
  approval.request_digest = request.request_digest;
  return approval;
}

std::expected<const authz::CapabilityManifest*, ConfirmationError> require_bounded_manifest(
    const authz::CapabilityManifest* manifest) {
  if (manifest == nullptr) {
    return std::unexpected(ConfirmationError::outside_manifest("bounded mode has no approved capability manifest"));
  }
  return manifest;
}

std::expected<const tool::Tool*, ConfirmationError> require_display_identity(const tool::Tool* tool) {
  if (tool == nullptr) {
    return std::unexpected(ConfirmationError::provider_failed("display identity is unavailable"));
  }
  return tool;
}

ConsentOutcome request_operator_consent(ConsentState& state, const authz::SessionAuthorizationContext& context,
                                        const session::CallSessionIdentity& binding,
                                        const OperatorConsentCall& call, const ConsentWait& wait) {
  // ---- Deciding on the spot ----
  const authz::EnforcementAdapter* adapter = authz::find_enforcement_adapter(call.adapter_id);
  if (adapter == nullptr) {
    return std::unexpected(ConfirmationError::provider_failed("protected resource adapter '" + call.adapter_id +
                                                              "' is not registered"));
  }
  const authz::CapabilityManifest* manifest = context.manifest.get();
  if (manifest != nullptr) {
    if (auto attested = manifest::attest_operation_against_manifest(*manifest, call.adapter_id, call.subject);
        !attested) {
      return std::unexpected(ConfirmationError::outside_manifest(std::move(attested.error())));
    }
  }
  if (call.adapter_id == "process_control" && context.permission_mode == authz::PermissionMode::standard &&
      subject_driver_owned(call.subject)) {
    return std::optional<ConsentApproval>{};
  }
  switch (mode_cell(authz::behavior_by_mode(adapter->profile_behavior_class), context.permission_mode)) {
    case authz::ModeBehavior::allow: return std::optional<ConsentApproval>{};
    case authz::ModeBehavior::manifest:
      if (auto bounded = require_bounded_manifest(manifest); !bounded) {
        return std::unexpected(std::move(bounded.error()));
      }
      return std::optional<ConsentApproval>{};
    case authz::ModeBehavior::require_grant: break;
    case authz::ModeBehavior::deny:
    default:
      return std::unexpected(ConfirmationError::provider_failed(
          "adapter '" + call.adapter_id + "' is denied in " +
          std::string(authz::permission_mode_text(context.permission_mode)) + " mode"));
  }

  // ---- Asking the person ----
  const std::optional<std::string>& label = binding.session_label;
  auto session_state = [&] {
    return label ? authz::session_consent_state(state.sessions(), *label) : authz::SessionConsentState{};
  };
  const authz::SessionConsentState before = session_state();
  const bool cacheable = before.state == 0 || before.state == 1;
  ApprovalKey key = approval_key(binding, before.state == 1 ? before.generation : std::nullopt, call.adapter_id,
                                 protected_resource_digest(call.adapter_id, call.subject));
  if (cacheable) {
    if (auto hit = lookup_cached_approval(state, key, context)) {
      return std::optional<ConsentApproval>(std::move(*hit));
    }
  }

  auto gate = FifoLock::acquire(state.gate(), state.clock(), wait.stop, wait.deadline);
  if (!gate) {
    return std::unexpected(wait_ended_error(wait));
  }
  if (cacheable) {
    if (session_state() != before) {
      return std::unexpected(ConfirmationError::canceled());
    }
    // Another call may have been approved while this one waited.
    if (auto hit = lookup_cached_approval(state, key, context)) {
      return std::optional<ConsentApproval>(std::move(*hit));
    }
  }

  ConsentRequest request = state.channel().open_request(state.clock());
  request.permission_mode = context.permission_mode;
  request.managed_policy_sha256 = context.managed_policy_digest;
  request.user_policy_sha256 = context.user_policy_digest;
  request.operation = call.adapter_id;
  request.risk_class = call.risk_class;
  request.public_session = context.public_session ? *context.public_session
                           : label                ? *label
                                                  : std::string(kCompatibilitySession);
  request.transport_session = context.session_identity ? *context.session_identity : request.public_session;
  request.resource = call.subject;
  request.human_summary = call.human_summary;
  request.request_digest = serialize_protected_consent_request(request);

  auto approval = wait_for_consent_decision(state, request, wait);
  if (!approval) {
    return std::unexpected(std::move(approval.error()));
  }
  if (cacheable) {
    const Clock::Steady now = state.clock().now();
    CachedApproval entry{call.adapter_id,
                         key.resource_digest,
                         *approval,
                         context.managed_policy_digest,
                         context.user_policy_digest,
                         now,
                         now,
                         call.idle_lifetime,
                         call.absolute_lifetime,
                         context.permission_mode};
    const std::optional<std::string_view> checked_label =
        label ? std::optional<std::string_view>(*label) : std::nullopt;
    if (!insert_cached_approval(state, std::move(key), std::move(entry), checked_label, before)) {
      approval->revoke();
      return std::unexpected(ConfirmationError::canceled());
    }
  }
  return std::optional<ConsentApproval>(std::move(*approval));
}

}  // namespace zor::driver::core::consent
