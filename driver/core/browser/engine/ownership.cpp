#include "driver/core/browser/engine/ownership.h"

#include <string>
#include <utility>
#include <variant>

namespace zor::driver::core::browser {

bool same_process_identity(const ProcessIdentity& a, const ProcessIdentity& b) {
  return a.pid == b.pid && a.start_time == b.start_time &&
         (!a.executable || !b.executable || *a.executable == *b.executable);
}

std::expected<NativeWindowOwnershipProof, BrowserRefusal> verify_native_window_owner(BrowserPlatformAdapter& platform,
                                                                                     std::int64_t pid,
                                                                                     std::uint64_t window,
                                                                                     std::stop_token stop) {
  auto proof = platform.inspect_native_window(pid, window, stop);
  if (!proof) {
    return std::unexpected(std::move(proof.error()));
  }
  if (proof->owner_pid != pid) {
    return std::unexpected(new_browser_error(BrowserRefusalKind::wrong_target_refused,
                                             "native ownership proof attributes window " + std::to_string(window) +
                                                 " to pid " + std::to_string(proof->owner_pid) +
                                                 " \u2014 not the requested pid " + std::to_string(pid)));
  }
  return *proof;
}

std::expected<EndpointOwnershipProof, BrowserRefusal> verify_endpoint_owner_pid(BrowserPlatformAdapter& platform,
                                                                                std::int64_t pid,
                                                                                std::stop_token stop) {
  auto found = platform.discover_approved_devtools_endpoint(pid, stop);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  if (!*found) {
    return std::unexpected(new_browser_error(BrowserRefusalKind::requires_setup,
                                             "no owned DevTools endpoint for pid " + std::to_string(pid) +
                                                 " \u2014 run browser_prepare explicitly to set one up"));
  }
  if ((*found)->owner_pid != pid) {
    return std::unexpected(new_browser_error(BrowserRefusalKind::endpoint_owner_mismatch,
                                             "endpoint ownership proof attributes the endpoint to pid " +
                                                 std::to_string((*found)->owner_pid) + " but the target is pid " +
                                                 std::to_string(pid)));
  }
  return **found;
}

std::expected<EndpointOwnershipProof, BrowserRefusal> verify_existing_profile_endpoint_owner(
    BrowserToolState& state, const GrantKey& key, const ExistingProfileGrant& grant, std::stop_token stop) {
  auto found = state.platform->validate_loopback_devtools_endpoint(grant.pid, grant.endpoint_url, stop);
  if (!found) {
    return std::unexpected(std::move(found.error()));
  }
  if (!*found) {
    return std::unexpected(grant_without_attachment_refusal(
        state, key, grant,
        new_browser_error(BrowserRefusalKind::requires_setup,
                          "the approved existing-profile DevTools endpoint is no longer available")));
  }
  if ((*found)->owner_pid != grant.pid) {
    return std::unexpected(grant_without_attachment_refusal(
        state, key, grant,
        new_browser_error(BrowserRefusalKind::endpoint_owner_mismatch,
                          "the existing-profile endpoint is not owned by the approved browser process")));
  }
  return **found;
}

std::expected<std::optional<ExistingProfileGrant>, BrowserRefusal> verify_attachment_grant(
    BrowserToolState& state, const GrantKey& key, std::int64_t pid, const GrantCheckEnvironment& environment,
    std::stop_token stop) {
  auto checked = check_existing_profile_grant(state, key, environment);
  if (!checked || !*checked) {
    return checked;
  }
  const ExistingProfileGrant& grant = **checked;
  const auto* detached = std::get_if<grant_state::Detached>(&grant.state);
  if (detached == nullptr) {
    return checked;
  }
  auto identity = state.platform->read_process_identity(pid, stop);
  if (!identity) {
    return std::unexpected(std::move(identity.error()));
  }
  if (*identity && same_process_identity(**identity, grant.approved_identity)) {
    return std::unexpected(detached->refusal);
  }
  end_existing_profile_grant(state, key);
  return std::unexpected(new_browser_error(BrowserRefusalKind::consent_required,
                                           "the browser process changed; existing-profile attachment needs fresh "
                                           "approval"));
}

std::expected<std::optional<ApprovedExistingProfileEndpoint>, BrowserRefusal> verify_reconnect_endpoint(
    BrowserToolState& state, std::string_view session, std::optional<std::string_view> transport_session,
    std::int64_t pid, const GrantCheckEnvironment& environment, std::stop_token stop) {
  const GrantKey key = existing_profile_grant_key(session, transport_session, pid);
  auto verified = verify_attachment_grant(state, key, pid, environment, stop);
  if (!verified) {
    return std::unexpected(std::move(verified.error()));
  }
  if (!*verified) {
    return std::optional<ApprovedExistingProfileEndpoint>();
  }
  ExistingProfileGrant grant = std::move(**verified);
  auto identity = state.platform->read_process_identity(pid, stop);
  if (!identity) {
    return std::unexpected(std::move(identity.error()));
  }
  if (grant.pid != pid || !*identity || !same_process_identity(**identity, grant.approved_identity)) {
    end_existing_profile_grant(state, key);
    return std::unexpected(new_browser_error(BrowserRefusalKind::consent_required,
                                             "the browser process changed; existing-profile attachment needs fresh "
                                             "approval"));
  }
  auto endpoint = state.platform->validate_loopback_devtools_endpoint(pid, grant.endpoint_url, stop);
  if (!endpoint) {
    return std::unexpected(std::move(endpoint.error()));
  }
  if (!*endpoint) {
    return std::unexpected(grant_without_attachment_refusal(
        state, key, grant,
        new_browser_error(BrowserRefusalKind::requires_setup,
                          "the approved browser endpoint disappeared during reconnect")));
  }
  if ((*endpoint)->owner_pid != pid) {
    return std::unexpected(grant_without_attachment_refusal(
        state, key, grant,
        new_browser_error(BrowserRefusalKind::endpoint_owner_mismatch,
                          "the reconnect endpoint is not owned by the approved browser process")));
  }
  return std::optional(ApprovedExistingProfileEndpoint{key, std::move(grant)});
}

bool is_driver_launched_browser(BrowserToolState& state, std::string_view session, std::int64_t pid,
                                std::stop_token stop) {
  const auto recorded = state.launches.owned_identity(session, pid);
  if (!recorded || !*recorded) {
    return false;
  }
  auto now = state.platform->read_process_identity(pid, stop);
  return now && *now && same_process_identity(**now, **recorded);
}

}  // namespace zor::driver::core::browser
