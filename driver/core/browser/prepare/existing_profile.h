#pragma once

// Attaching the browser tools to the person's own running Chromium, with
// its logged-in profile: the approval anchor (pid and native window), the
// authority the permission mode asks for (the person's consent through the
// authorization host in standard mode, the approved capability manifest in
// bounded mode, nothing in unrestricted mode), the proofs of the process, the
// window and the DevTools endpoint, the platform's bounded setup of remote
// debugging with its rollback on every later refusal, the grant of the
// session, and the claim of the approved connection through the browser's
// own consent prompt.
//
// In unrestricted mode, and in bounded mode under an approved manifest, the
// platform answers the browser's "Allow remote debugging?" prompt itself and
// no person is asked.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/authz/permission_mode.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/browser/prepare/consent_flow.h"
#include "driver/core/browser/prepare/records.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/operator_consent.h"
#include "driver/core/consent/request.h"

namespace zor::driver::core::browser {

struct BrowserToolState;

inline constexpr std::string_view kAttachedExistingProfileMessage =
    "Attached to the approved existing Chromium profile. Bind the native window again before using browser "
    "capabilities.";
inline constexpr std::string_view kExistingProfileLaunchGrantText =
    "existing-profile attachment in standard mode requires --grant existing-profile or an embedding authorization "
    "host; bounded mode requires a matching manifest. The running driver was started without the grant, and a grant "
    "cannot be added to it: the person who owns this computer can stop it (zor-driver stop) and start it again with "
    "the grant, for example by adding --grant existing-profile to the zor-driver mcp command in the MCP client "
    "configuration";
inline constexpr std::string_view kExistingProfileConsentOperation = "browser_prepare.existing_profile";

// Who may approve an attachment in standard mode: the embedding host, which
// names itself (none: it cannot approve).
class DriverAuthorizationHost {
 public:
  virtual ~DriverAuthorizationHost() = default;
  virtual std::optional<std::string> identifier() const = 0;
};

// Everything the attachment reads besides the request and the state.
struct AttachContext {
  // The key the grant is recorded under and a bind looks it up by (the
  // call's session key); none: the request's session label.
  std::optional<std::string> session_key;
  // The call's session authorization context, when it has one.
  std::shared_ptr<const authz::SessionAuthorizationContext> authorization;
  // The process-wide permission mode, or why it could not be read.
  std::expected<authz::PermissionMode, std::string> process_mode = authz::PermissionMode::standard;
  // None: no host is installed.
  std::shared_ptr<const DriverAuthorizationHost> host;
  // The confirmation provider, the instance and its request counter; none
  // refuses every consent request.
  consent::ConsentState* consent = nullptr;
  consent::ConsentWait wait;
  // The values a new grant is stamped with and an earlier one compared to.
  std::optional<std::string> managed_policy_file;
  std::optional<std::string> policy_file;
  // Digests of the two policy files for the consent request.
  std::optional<std::string> managed_policy_sha256;
  std::optional<std::string> user_policy_sha256;
  // The approved window is on another desktop Space than the person's.
  bool other_space = false;
  std::stop_token stop;
  // The connection claim: a new pending step for (endpoint URL, grant
  // generation), the consent action of an attempt, the race's random source.
  std::function<std::unique_ptr<ConnectionStep>(const std::string&, std::uint64_t)> claim;
  ConsentActionStarter consent_action;
  RaceRandom random;
  std::chrono::nanoseconds poll_tick = std::chrono::milliseconds(10);
};

// The success outcome ("attached_existing_profile") or the refusal.
PrepareOutcome attach_existing_profile(BrowserToolState& state, const PrepareRequest& request,
                                       const AttachContext& context);

// {"setup_side_effects": {the seven flags}, "cause": the detail or null}
// when any flag is set; otherwise the refusal unchanged.
BrowserRefusal attach_setup_side_effects(BrowserRefusal refusal, const BrowserSetupFlags& flags);
// The above, then "displayed_consent_prompt": true when `displayed`.
BrowserRefusal add_displayed_consent_prompt(BrowserRefusal refusal, const BrowserSetupFlags& flags, bool displayed);

// The consent request of an attachment (nonce, generation, instance and
// expiry from `channel`, digest sealed last).
consent::ConsentRequest build_existing_profile_consent_request(
    consent::ConsentChannel& channel, const Clock& clock, authz::PermissionMode mode, std::string_view session,
    std::optional<std::string_view> transport_session, Json resource, std::string human_summary,
    std::optional<std::string> managed_policy_sha256, std::optional<std::string> user_policy_sha256);

}  // namespace zor::driver::core::browser
