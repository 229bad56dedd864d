#pragma once

// What the driver keeps of operator consent: the failures a confirmation can
// end in, the approval a positive answer produces, and the approval cache
// that lets later calls reuse an approval for the same operation on the same
// resource while it is fresh. One `ConsentState` per driver instance holds
// the consent channel, the host's confirmation provider, the cache and the
// consent gate.
//
// Locks, in this order: the consent gate (a `FifoMutex`, held across one
// whole prompt), the cache mutex (held for one lookup, insertion or sweep,
// never across a wait), the session registry's lock (taken inside the cache
// mutex only by the post-approval session check). Approvals leave the cache
// under its mutex and are released after it.
//
// Revocation is one shared atomic flag per approval: every copy sees it at
// once, and it only goes from false to true.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/clock.h"
#include "common/fifo_mutex.h"
#include "common/json.h"
#include "common/uuid.h"
#include "driver/core/authz/permission_mode.h"
#include "driver/core/authz/session_authorization.h"
#include "driver/core/authz/session_queries.h"
#include "driver/core/consent/provider.h"
#include "driver/core/consent/request.h"
#include "driver/core/session/call_session.h"

namespace zor::driver::core::consent {

// The ways a confirmation fails, in their published order.
class ConfirmationError {
 public:
  enum class Kind : std::uint8_t {
    no_provider = 0,
    declined = 1,
    canceled = 2,
    provider_failed = 3,  // with a text
    other = 4,            // with a text and an optional refusal code
    digest_mismatch = 5,
    expired = 6,
    outside_manifest = 7,  // with a text
  };

  static ConfirmationError no_provider() { return ConfirmationError(Kind::no_provider); }
  static ConfirmationError declined() { return ConfirmationError(Kind::declined); }
  static ConfirmationError canceled() { return ConfirmationError(Kind::canceled); }
  static ConfirmationError provider_failed(std::string text) {
    return ConfirmationError(Kind::provider_failed, std::move(text));
  }
  static ConfirmationError other(std::string text, std::optional<std::string> refusal_code = std::nullopt) {
    return ConfirmationError(Kind::other, std::move(text), std::move(refusal_code));
  }
  static ConfirmationError digest_mismatch() { return ConfirmationError(Kind::digest_mismatch); }
  static ConfirmationError expired() { return ConfirmationError(Kind::expired); }
  static ConfirmationError outside_manifest(std::string text) {
    return ConfirmationError(Kind::outside_manifest, std::move(text));
  }

  Kind kind() const { return kind_; }
  // The variant's own text (empty for the variants without one).
  const std::string& text() const { return text_; }
  const std::optional<std::string>& own_refusal_code() const { return refusal_code_; }

  // The display text: "no request-bound confirmation provider is available",
  // "confirmation was declined", "confirmation was canceled",
  // "confirmation provider failed: " + text, the text alone,
  // "confirmation response did not match the exact request digest",
  // "confirmation expired before activation",
  // "protected resource is outside the capability manifest: " + text.
  std::string message() const;

  // The code of the refusal a call answers with: "authorization_required",
  // "authorization_declined", "authorization_canceled",
  // "authorization_host_failed", the variant's own code or else
  // "authorization_host_failed", "authorization_scope_mismatch",
  // "authorization_expired", "bounded_resource_outside_manifest".
  std::string_view refusal_code() const;

  bool operator==(const ConfirmationError&) const = default;

 private:
  explicit ConfirmationError(Kind kind, std::string text = {}, std::optional<std::string> code = std::nullopt)
      : kind_(kind), text_(std::move(text)), refusal_code_(std::move(code)) {}

  Kind kind_;
  std::string text_;
  std::optional<std::string> refusal_code_;
};

// The display text of a failure.
inline std::string check_confirmation_response(const ConfirmationError& error) { return error.message(); }

// What an approved request produces. Copies share the revoked flag.
struct ConsentApproval {
  std::string request_digest;
  HostToken host_token{};
  std::shared_ptr<std::atomic<bool>> revoked = std::make_shared<std::atomic<bool>>(false);
  Uuid activation_id{};

  bool is_revoked() const { return revoked->load(std::memory_order_acquire); }
  // Sets the shared flag; seen by every copy.
  void revoke() const { revoked->store(true, std::memory_order_release); }
};

// The cache key: the session part (the live session's generation, or none),
// the call's session binding (runtime prefix, session label, transport
// label), the operation and the resource digest. Keys are equal when every
// part is equal; a generation takes part only when both keys carry one.
struct ApprovalKey {
  std::optional<std::uint64_t> session_generation;
  std::string runtime_prefix;
  std::optional<std::string> session_label;
  std::optional<std::string> transport_label;
  std::string operation;
  std::string resource_digest;

  bool operator==(const ApprovalKey&) const = default;
};

ApprovalKey approval_key(const session::CallSessionIdentity& binding, std::optional<std::uint64_t> session_generation,
                         std::string_view operation, std::string resource_digest);

// Keyed by a secret drawn once per process, so no agent-chosen label or
// resource can be made to collide on purpose.
struct ApprovalKeyHash {
  std::size_t operator()(const ApprovalKey& key) const;
};

// One cached approval and the authority it was given under.
struct CachedApproval {
  std::string operation;
  std::string resource_digest;
  ConsentApproval approval;
  std::optional<std::string> managed_policy_sha256;
  std::optional<std::string> user_policy_sha256;
  Clock::Steady created{};
  Clock::Steady last_used{};
  authz::SecondsNanos idle_lifetime;
  authz::SecondsNanos absolute_lifetime;
  authz::PermissionMode permission_mode = authz::PermissionMode::standard;
};

// One per driver instance, shared by every call of it. The clock stamps and
// times everything; the session registry answers how a call's session
// stands. Both outlive the state.
class ConsentState {
 public:
  // A new channel (random daemon instance, generation 1). No provider:
  // every confirmation fails with "no request-bound confirmation provider
  // is available".
  ConsentState(Clock& clock, session::SessionRegistry& sessions,
               std::shared_ptr<ConfirmationProvider> provider = nullptr);
  // The channel's daemon instance given (tests).
  ConsentState(Clock& clock, session::SessionRegistry& sessions, std::shared_ptr<ConfirmationProvider> provider,
               std::string daemon_instance);
  ConsentState(const ConsentState&) = delete;
  ConsentState& operator=(const ConsentState&) = delete;

  ConsentChannel& channel() { return channel_; }
  ConfirmationProvider* provider() const { return provider_.get(); }
  Clock& clock() const { return clock_; }
  session::SessionRegistry& sessions() const { return sessions_; }
  FifoMutex& gate() { return gate_; }

  // How many approvals the cache holds.
  std::size_t cached_approvals() const;

 private:
  friend std::optional<ConsentApproval> lookup_cached_approval(ConsentState&, const ApprovalKey&,
                                                               const authz::SessionAuthorizationContext&);
  friend bool insert_cached_approval(ConsentState&, ApprovalKey, CachedApproval,
                                     std::optional<std::string_view>, std::optional<authz::SessionConsentState>);
  friend std::optional<ConsentApproval> revoke_cached_approvals(ConsentState&, const session::CallSessionIdentity&,
                                                                std::string_view, const Json&);
  friend void revoke_session_approvals(ConsentState&, std::string_view);

  Clock& clock_;
  session::SessionRegistry& sessions_;
  ConsentChannel channel_;
  const std::shared_ptr<ConfirmationProvider> provider_;
  FifoMutex gate_;
  mutable std::mutex cache_mutex_;
  std::unordered_map<ApprovalKey, CachedApproval, ApprovalKeyHash> cache_;
};

// A copy of the approval under `key` when it is still usable for `context`:
// not revoked, used less than its idle lifetime ago, created less than its
// absolute lifetime ago (a clock that went backwards counts as no time),
// and given under the context's permission mode and both its policy digests
// (absent equals absent). A usable entry's last use becomes now. An entry
// that fails any of these is revoked and removed, and the lookup misses.
std::optional<ConsentApproval> lookup_cached_approval(ConsentState& state, const ApprovalKey& key,
                                                      const authz::SessionAuthorizationContext& context);

// Stores `entry` under `key`, replacing an entry with an equal key. With a
// session label and the consent state it had before the prompt: under the
// cache mutex the label's state is read again (the registry's lock is taken
// inside the cache mutex), and when it differs nothing is stored and the
// answer is false.
bool insert_cached_approval(ConsentState& state, ApprovalKey key, CachedApproval entry,
                            std::optional<std::string_view> session_label = std::nullopt,
                            std::optional<authz::SessionConsentState> expected = std::nullopt);

// Withdraws the approvals of one operation on one resource for one session
// binding, whatever session generation their key carries: each is revoked
// and removed. Returns a copy of the last one removed, if any.
std::optional<ConsentApproval> revoke_cached_approvals(ConsentState& state, const session::CallSessionIdentity& binding,
                                                       std::string_view operation, const Json& resource);

// When a session ends: every approval whose key names `label` as its session
// label is revoked and removed, and released at once.
void revoke_session_approvals(ConsentState& state, std::string_view label);

}  // namespace zor::driver::core::consent
