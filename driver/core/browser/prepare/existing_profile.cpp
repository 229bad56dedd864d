#include "driver/core/browser/prepare/existing_profile.h"

#include <utility>

#include "common/uuid.h"
#include "driver/core/browser/engine/ownership.h"
#include "driver/core/browser/grants/existing_profile.h"
#include "driver/core/browser/grants/grants.h"
#include "driver/core/browser/grants/sockets.h"
#include "driver/core/browser/prepare/route.h"
#include "driver/core/browser/store.h"
#include "driver/core/browser/tool_state.h"
#include "driver/core/manifest/attestation.h"

namespace zor::driver::core::browser {
namespace {

using std::unexpected;

constexpr std::array<std::string_view, 11> kProductLabels = {
    "GoogleChrome", "Chromium", "MicrosoftEdge", "Brave",  "Vivaldi", "Opera",
    "Arc",          "Electron", "Firefox",       "Safari", "Other",
};

std::string_view attach_product_label(BrowserProductKind product) {
  const auto index = static_cast<std::size_t>(product);
  return index < kProductLabels.size() ? kProductLabels[index] : kProductLabels.back();
}

// The platform's product number of a grant.
std::uint8_t attach_product_number(BrowserProductKind product) {
  switch (product) {
    case BrowserProductKind::google_chrome: return static_cast<std::uint8_t>(BrowserProduct::chrome);
    case BrowserProductKind::microsoft_edge: return static_cast<std::uint8_t>(BrowserProduct::edge);
    case BrowserProductKind::brave: return static_cast<std::uint8_t>(BrowserProduct::brave);
    default: return static_cast<std::uint8_t>(BrowserProduct::chromium);
  }
}

BrowserRefusal attach_consent_refusal(std::string message) {
  return BrowserRefusal{std::move(message), std::nullopt, BrowserRefusalKind::consent_required};
}

enum class Authority : std::uint8_t { host_approval, manifest, unrestricted };

// The attachment after its authority: the setup's state and its
// decorations travel with it.
class Attachment {
 public:
  Attachment(BrowserToolState& state, const PrepareRequest& request, const AttachContext& context,
             authz::PermissionMode mode, Authority authority, std::optional<std::string> host_id)
      : state_(state), platform_(*state.platform), request_(request), context_(context), mode_(mode),
        authority_(authority), host_id_(std::move(host_id)), pid_(*request.pid), window_(*request.window_id) {}

  ~Attachment() {
    // A setup that is still started when the attachment ends any other way
    // is undone.
    if (setup_) {
      (void)platform_.rollback_browser_setup(
          *setup_, new_browser_error(BrowserRefusalKind::requires_setup,
                                     "the existing-profile setup request ended before commit; rolling back its exact "
                                     "pending setup"));
    }
  }

  PrepareOutcome run();

 private:
  // A refusal at a point where the setup may have started: decorated (all
  // but the consent refusal) and rolled back.
  BrowserRefusal after_setup(BrowserRefusal refusal, bool decorate = true) {
    if (!setup_) return refusal;
    if (decorate) refusal = attach_setup_side_effects(std::move(refusal), flags_);
    auto target = *setup_;
    setup_.reset();
    return platform_.rollback_browser_setup(target, std::move(refusal));
  }

  std::expected<std::optional<consent::ConsentApproval>, BrowserRefusal> ask_consent(
      const ProcessIdentity& identity, const EndpointOwnershipProof& proof, BrowserProductKind product);

  BrowserToolState& state_;
  BrowserPlatformAdapter& platform_;
  const PrepareRequest& request_;
  const AttachContext& context_;
  const authz::PermissionMode mode_;
  const Authority authority_;
  const std::optional<std::string> host_id_;
  const std::int64_t pid_;
  const std::uint64_t window_;
  BrowserSetupFlags flags_;
  std::optional<BrowserSetupTarget> setup_;
};

std::expected<std::optional<consent::ConsentApproval>, BrowserRefusal> Attachment::ask_consent(
    const ProcessIdentity& identity, const EndpointOwnershipProof& proof, BrowserProductKind product) {
  if (authority_ != Authority::host_approval) return std::optional<consent::ConsentApproval>{};
  Json resource = Json::object();
  resource["pid"] = pid_;
  resource["window_id"] = window_;
  resource["process_fingerprint"] = authz::process_identity_to_json(identity);
  resource["browser_product"] = std::string(browser_product_name(product));
  resource["endpoint_owner_pid"] = proof.owner_pid;
  std::string summary = "Attach Zor Driver to " + std::string(attach_product_label(product)) + " window " +
                        std::to_string(window_) + " using its logged-in profile";

  std::optional<consent::ConsentRequest> request;
  std::expected<consent::ConsentApproval, consent::ConfirmationError> decision =
      unexpected(consent::ConfirmationError::no_provider());
  std::string nonce;
  if (context_.consent != nullptr) {
    request = build_existing_profile_consent_request(
        context_.consent->channel(), state_.clock, mode_, request_.session, request_.transport_session_id,
        std::move(resource), std::move(summary), context_.managed_policy_sha256, context_.user_policy_sha256);
    nonce = request->nonce;
    decision = consent::wait_for_consent_decision(*context_.consent, *request, context_.wait);
  }
  if (decision) return std::optional(std::move(*decision));
  BrowserRefusal refusal = attach_consent_refusal("existing-profile authorization was not granted: " +
                                            decision.error().message());
  Json detail = Json::object();
  detail["permission_mode"] = std::string(authz::permission_mode_text(mode_));
  detail["trusted_consent_required"] = true;
  detail["provider"] = host_id_ ? Json(*host_id_) : Json(nullptr);
  detail["approval_request_id"] = request ? Json(nonce) : Json(nullptr);
  refusal.detail = std::move(detail);
  return unexpected(after_setup(std::move(refusal), false));
}

PrepareOutcome Attachment::run() {
  const auto stop = context_.stop;
  // The process.
  auto info = platform_.identify_browser_process(pid_, stop);
  if (!info) return unexpected(std::move(info.error()));
  if (!info->chromium_engine || info->engine_family != BrowserEngineFamily::chromium) {
    return unexpected(describe_browser_route(info->engine_family, info->product, "attach_existing_profile"));
  }
  const auto product = info->product;
  // The window.
  if (auto owner = verify_native_window_owner(platform_, pid_, window_, stop); !owner) {
    return unexpected(std::move(owner.error()));
  }
  // The background posture: with no frontmost application named (the
  // Windows answer) nothing is brought forward; another application in
  // front is not proven safe to keep there.
  if (request_.delivery_mode != contract::inputs::InputDeliveryMode::foreground && !context_.other_space) {
    const auto front = platform_.frontmost_application_pid();
    if (front && *front != pid_) {
      return unexpected(new_browser_error(BrowserRefusalKind::background_unavailable,
                                          "attaching to this browser in the background cannot be proven to keep "
                                          "it behind the application in front; ask for foreground delivery"));
    }
  }
  // The approved identity.
  auto read = platform_.read_process_identity(pid_, stop);
  if (!read) return unexpected(std::move(read.error()));
  if (!*read) {
    return unexpected(new_browser_error(BrowserRefusalKind::binding_stale, "the approved browser process is gone"));
  }
  const ProcessIdentity identity = **read;

  // The endpoint, or the approved setup.
  auto found = platform_.discover_exact_pid_endpoint(pid_, stop);
  if (!found) return unexpected(std::move(found.error()));
  std::optional<EndpointOwnershipProof> proof = std::move(*found);
  if (!proof) {
    const BrowserSetupTarget target{pid_, window_, product};
    std::optional<EndpointOwnershipProof> correlated;
    auto setup = platform_.run_approved_browser_setup(target, correlated, stop);
    if (!setup) return unexpected(std::move(setup.error()));
    flags_ = *setup;
    setup_ = target;
    if (auto owner = verify_native_window_owner(platform_, pid_, window_, stop); !owner) {
      return unexpected(after_setup(std::move(owner.error())));
    }
    auto again = platform_.read_process_identity(pid_, stop);
    if (!again) return unexpected(after_setup(std::move(again.error())));
    if (!*again || !(**again == identity)) {
      return unexpected(after_setup(new_browser_error(
          BrowserRefusalKind::binding_stale,
          "the approved browser process changed while remote debugging was being enabled")));
    }
    if (correlated) {
      proof = std::move(correlated);
    } else {
      auto after = platform_.discover_exact_pid_endpoint(pid_, stop);
      if (!after) return unexpected(after_setup(std::move(after.error())));
      proof = std::move(*after);
    }
    if (!proof) {
      return unexpected(after_setup(new_browser_error(
          BrowserRefusalKind::requires_setup,
          "the approved browser still has no uniquely proven DevTools endpoint after bounded setup")));
    }
  }
  if (proof->owner_pid != pid_) {
    return unexpected(after_setup(new_browser_error(
        BrowserRefusalKind::endpoint_owner_mismatch,
        "the existing-profile endpoint is not owned by the approved browser process")));
  }

  // The person's consent.
  auto approval = ask_consent(identity, *proof, product);
  if (!approval) return unexpected(std::move(approval.error()));

  // An earlier grant of the same key.
  const std::string& grant_session = context_.session_key ? *context_.session_key : request_.session;
  const GrantKey key = existing_profile_grant_key(grant_session, request_.transport_session_id, pid_);
  GrantCheckEnvironment environment;
  environment.permission_mode = mode_;
  environment.managed_policy_file = context_.managed_policy_file;
  environment.policy_file = context_.policy_file;
  auto earlier = check_existing_profile_grant(state_, key, environment);
  if (!earlier) {
    if (*approval) (*approval)->revoke();
    return unexpected(after_setup(std::move(earlier.error())));
  }
  const std::uint64_t earlier_generation = *earlier ? (*earlier)->connection_generation : 0;
  const bool remote_debugging_enabled =
      flags_.enabled_remote_debugging || (*earlier && (*earlier)->cleanup_owed);
  earlier->reset();

  // The grant.
  NewExistingProfileGrant fresh;
  fresh.session = grant_session;
  fresh.alias = request_.transport_session_id;
  fresh.approved_pid = pid_;
  fresh.approved_window_id = window_;
  fresh.identity = identity;
  fresh.endpoint_url = proof->websocket_url;
  fresh.browser_kind = attach_product_number(product);
  fresh.cleanup_owed = remote_debugging_enabled;
  fresh.permission_mode = mode_;
  const ExistingProfileGrant grant = create_existing_profile_grant(state_.grants, state_.clock, std::move(fresh));
  // Every way out without the claimed connection: the grant goes, and so
  // does what its claim holds in the shared-connection table (its hold on a
  // connection it registered or took, a connection still waiting to be
  // claimed). The claim's own step is dropped, and so stopped, first.
  auto drop_grant = [&] {
    (void)remove_existing_profile_grant(state_.grants, key);
    release_pending_claim(state_.endpoints, state_.grants.claims, state_.clock, proof->websocket_url,
                          grant.connection_generation);
    if (*approval) (*approval)->revoke();
  };

  // The approved connection, through the browser's own prompt.
  ConsentRunParams params;
  params.pid = pid_;
  params.window_id = window_;
  params.wait_budget = context_.other_space ? std::chrono::nanoseconds(0) : kConsentWaitBudget;
  params.poll_tick = context_.poll_tick;
  params.stop = context_.stop;
  bool displayed = false;
  bool retried = false;
  std::optional<ConsentRunResult> last;
  for (std::uint8_t ordinal = 1; ordinal <= 2; ++ordinal) {
    params.ordinal = ordinal;
    auto step = context_.claim ? context_.claim(proof->websocket_url, grant.connection_generation) : nullptr;
    if (!step) {
      last = ConsentRunOutcome{ClaimOutcome{false, "no connection claim is available", {}}, false};
      break;
    }
    auto run = run_claim_with_consent(*step, context_.consent_action, params, state_.clock, context_.random);
    step.reset();
    if (!run) {
      BrowserRefusal refusal =
          record_abandoned_consent_prompt(std::move(run.error()), platform_.close_abandoned_consent_prompt(pid_, window_));
      drop_grant();
      refusal = ordinal == 1 ? attach_setup_side_effects(std::move(refusal), flags_)
                             : add_displayed_consent_prompt(std::move(refusal), flags_, displayed);
      if (setup_) {
        auto target = *setup_;
        setup_.reset();
        refusal = platform_.rollback_browser_setup(target, std::move(refusal));
      }
      return unexpected(std::move(refusal));
    }
    if (ordinal == 1) displayed = run->prompt_shown;
    else if (!displayed) displayed = run->prompt_shown;
    const bool failed_after_prompt = !run->claim.connected && run->prompt_shown;
    last = std::move(run);
    if (!failed_after_prompt || ordinal == 2) break;
    retried = true;
  }
  if (!(*last)->claim.connected) {
    drop_grant();
    BrowserRefusal refusal =
        new_browser_error(BrowserRefusalKind::reconnect_exhausted, "the approved browser socket could not be claimed");
    Json detail = Json::object();
    detail["retried_after_consent"] = retried;
    detail["fresh_claim_failed"] = retried;
    refusal.detail = std::move(detail);
    refusal = add_displayed_consent_prompt(std::move(refusal), flags_, displayed);
    if (setup_) {
      auto target = *setup_;
      setup_.reset();
      refusal = platform_.rollback_browser_setup(target, std::move(refusal));
    }
    return unexpected(std::move(refusal));
  }
  if (setup_) {
    auto target = *setup_;
    setup_.reset();
    auto closed = platform_.commit_browser_setup_cleanup(target);
    if (!closed) {
      drop_grant();
      return unexpected(add_displayed_consent_prompt(std::move(closed.error()), flags_, displayed));
    }
    flags_.closed_setup_page = *closed;
  }

  // Old targets, tabs and refs of the earlier grant go.
  if (earlier_generation != 0 && state_.store) {
    browser_store_remove_matching(*state_.store, static_cast<std::uint64_t>(pid_), earlier_generation);
  }

  PrepareSuccess success;
  success.prepared_pid = pid_;
  success.endpoint_ownership = std::move(*proof);
  success.message = std::string(kAttachedExistingProfileMessage);
  success.attachment = ExistingProfileAttachment{"chromium", "get_browser_state", true};
  auto& effects = success.side_effects;
  effects.changed_preferences = flags_.enabled_remote_debugging;
  effects.displayed_consent_prompt = displayed;
  effects.opened_setup_page = flags_.opened_setup_page;
  effects.closed_setup_page = flags_.closed_setup_page;
  effects.enabled_remote_debugging = flags_.enabled_remote_debugging;
  effects.used_bounded_pixel_fallback = flags_.used_bounded_pixel_fallback;
  effects.focused_setup_address_field = flags_.focused_setup_address_field;
  effects.foregrounded_window = flags_.foregrounded_window;
  effects.injected_global_input = flags_.injected_global_input;
  success.action = PrepareAction::attached_existing_profile;
  return success;
}

}  // namespace

BrowserRefusal attach_setup_side_effects(BrowserRefusal refusal, const BrowserSetupFlags& flags) {
  if (!flags.any()) return refusal;
  Json effects = Json::object();
  effects["opened_setup_page"] = flags.opened_setup_page;
  effects["closed_setup_page"] = flags.closed_setup_page;
  effects["focused_setup_address_field"] = flags.focused_setup_address_field;
  effects["enabled_remote_debugging"] = flags.enabled_remote_debugging;
  effects["used_bounded_pixel_fallback"] = flags.used_bounded_pixel_fallback;
  effects["foregrounded_window"] = flags.foregrounded_window;
  effects["injected_global_input"] = flags.injected_global_input;
  Json detail = Json::object();
  detail["setup_side_effects"] = std::move(effects);
  detail["cause"] = refusal.detail ? std::move(*refusal.detail) : Json(nullptr);
  refusal.detail = std::move(detail);
  return refusal;
}

BrowserRefusal add_displayed_consent_prompt(BrowserRefusal refusal, const BrowserSetupFlags& flags, bool displayed) {
  refusal = attach_setup_side_effects(std::move(refusal), flags);
  if (displayed) refusal_detail_object(refusal)["displayed_consent_prompt"] = true;
  return refusal;
}

consent::ConsentRequest build_existing_profile_consent_request(
    consent::ConsentChannel& channel, const Clock& clock, authz::PermissionMode mode, std::string_view session,
    std::optional<std::string_view> transport_session, Json resource, std::string human_summary,
    std::optional<std::string> managed_policy_sha256, std::optional<std::string> user_policy_sha256) {
  // The channel stamps nonce, generation, instance and expiry; the digest
  // is sealed again once the caller's fields are in.
  consent::ConsentRequest request = channel.open_request(clock);
  request.permission_mode = mode;
  request.managed_policy_sha256 = std::move(managed_policy_sha256);
  request.user_policy_sha256 = std::move(user_policy_sha256);
  request.operation = std::string(kExistingProfileConsentOperation);
  request.risk_class = authz::RiskClass::r2;
  request.public_session = std::string(session);
  request.transport_session = std::string(transport_session.value_or(session));
  request.resource = std::move(resource);
  request.human_summary = std::move(human_summary);
  request.request_digest = consent::serialize_protected_consent_request(request);
  return request;
}

PrepareOutcome attach_existing_profile(BrowserToolState& state, const PrepareRequest& request,
                                       const AttachContext& context) {
  if (!request.pid) return unexpected(attach_consent_refusal("strategy=existing_profile requires an exact pid approval anchor"));
  if (!request.window_id) {
    return unexpected(attach_consent_refusal("strategy=existing_profile requires an exact window_id approval anchor"));
  }
  // The permission mode: the call's authority's, else the process's.
  authz::PermissionMode mode = authz::PermissionMode::standard;
  if (context.authorization) {
    mode = context.authorization->permission_mode;
  } else if (context.process_mode) {
    mode = *context.process_mode;
  } else {
    return unexpected(attach_consent_refusal("permission mode is unavailable: " + context.process_mode.error()));
  }

  Authority authority = Authority::unrestricted;
  std::optional<std::string> host_id;
  if (context.host) host_id = context.host->identifier();
  if (mode == authz::PermissionMode::bounded) {
    if (!context.authorization) {
      return unexpected(attach_consent_refusal("bounded existing-profile attachment requires a live session authorization context"));
    }
    if (!context.authorization->manifest) {
      return unexpected(attach_consent_refusal("bounded existing-profile attachment requires an approved capability manifest"));
    }
    Json arguments = Json::object();
    arguments["pid"] = *request.pid;
    arguments["window_id"] = *request.window_id;
    arguments["strategy"] = Json::object({{"kind", "existing_profile"}});
    if (auto admitted = manifest::attest_bounded_browser_or_launch(*context.authorization->manifest, "browser_prepare",
                                                                   arguments);
        !admitted) {
      return unexpected(attach_consent_refusal(admitted.error()));
    }
    authority = Authority::manifest;
  } else if (mode == authz::PermissionMode::standard) {
    if (!host_id) {
      BrowserRefusal refusal = attach_consent_refusal(std::string(kExistingProfileLaunchGrantText));
      Json detail = Json::object();
      detail["reason"] = "launch_grant_required";
      detail["launch_grant"] = "existing-profile";
      detail["permission_mode"] = std::string(authz::permission_mode_text(mode));
      detail["authorization_required"] = true;
      detail["authorization_host"] = nullptr;
      refusal.detail = std::move(detail);
      return unexpected(std::move(refusal));
    }
    authority = Authority::host_approval;
  }
  if (request.profile || request.allow_launch) {
    return unexpected(attach_consent_refusal("strategy=existing_profile cannot be combined with profile or allow_launch"));
  }
  Attachment attachment(state, request, context, mode, authority, std::move(host_id));
  return attachment.run();
}

}  // namespace zor::driver::core::browser
