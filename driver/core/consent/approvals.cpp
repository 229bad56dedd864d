#include "driver/core/consent/approvals.h"

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

namespace zor::driver::core::consent {

namespace {

// SipHash-1-3 over a stream of bytes, keyed per process.
class ApprovalKeySipHash {
 public:
  ApprovalKeySipHash(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  void bytes(std::string_view data) {
    for (char c : data) {
      byte(static_cast<std::uint8_t>(c));
    }
  }
  void word(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
      byte(static_cast<std::uint8_t>(value >> (8 * i)));
    }
  }
  void text(std::string_view data) {
    word(data.size());
    bytes(data);
  }
  void optional_text(const std::optional<std::string>& data) {
    byte(data ? 1 : 0);
    if (data) {
      text(*data);
    }
  }

  std::uint64_t finish() {
    const std::uint64_t last = pending_ | (static_cast<std::uint64_t>(length_ & 0xff) << 56);
    v3_ ^= last;
    round();
    v0_ ^= last;
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  void byte(std::uint8_t value) {
    pending_ |= static_cast<std::uint64_t>(value) << (8 * (length_ % 8));
    ++length_;
    if (length_ % 8 == 0) {
      v3_ ^= pending_;
      round();
      v0_ ^= pending_;
      pending_ = 0;
    }
  }
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  std::uint64_t v0_, v1_, v2_, v3_;
  std::uint64_t pending_ = 0;
  std::uint64_t length_ = 0;
};

struct ApprovalHashSecret {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

const ApprovalHashSecret& approval_hash_secret() {
  static const ApprovalHashSecret secret = [] {
    const Uuid a = random_uuid_v4();
    const Uuid b = random_uuid_v4();
    ApprovalHashSecret out;
    std::memcpy(&out.k0, a.data(), sizeof out.k0);
    std::memcpy(&out.k1, b.data(), sizeof out.k1);
    return out;
  }();
  return secret;
}

// `elapsed` (never negative) is shorter than `lifetime`.
bool approval_elapsed_below(Clock::Steady since, Clock::Steady now, authz::SecondsNanos lifetime) {
  const auto elapsed = now > since ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - since)
                                   : std::chrono::nanoseconds::zero();
  const auto count = static_cast<std::uint64_t>(elapsed.count());
  const std::uint64_t seconds = count / 1'000'000'000ULL;
  const auto nanos = static_cast<std::uint32_t>(count % 1'000'000'000ULL);
  return authz::SecondsNanos{seconds, nanos} < lifetime;
}

bool cached_approval_usable(const CachedApproval& entry, Clock::Steady now,
                            const authz::SessionAuthorizationContext& context) {
  return !entry.approval.is_revoked() && approval_elapsed_below(entry.last_used, now, entry.idle_lifetime) &&
         approval_elapsed_below(entry.created, now, entry.absolute_lifetime) &&
         entry.permission_mode == context.permission_mode &&
         entry.managed_policy_sha256 == context.managed_policy_digest &&
         entry.user_policy_sha256 == context.user_policy_digest;
}

}  // namespace

std::string ConfirmationError::message() const {
  switch (kind_) {
    case Kind::no_provider: return "no request-bound confirmation provider is available";
    case Kind::declined: return "confirmation was declined";
    case Kind::canceled: return "confirmation was canceled";
    case Kind::provider_failed: return "confirmation provider failed: " + text_;
    case Kind::other: return text_;
    case Kind::digest_mismatch: return "confirmation response did not match the exact request digest";
    case Kind::expired: return "confirmation expired before activation";
    case Kind::outside_manifest: return "protected resource is outside the capability manifest: " + text_;
  }
  return text_;
}

std::string_view ConfirmationError::refusal_code() const {
  switch (kind_) {
    case Kind::no_provider: return "authorization_required";
    case Kind::declined: return "authorization_declined";
    case Kind::canceled: return "authorization_canceled";
    case Kind::provider_failed: return "authorization_host_failed";
    case Kind::other: return refusal_code_ ? std::string_view(*refusal_code_) : "authorization_host_failed";
    case Kind::digest_mismatch: return "authorization_scope_mismatch";
    case Kind::expired: return "authorization_expired";
    case Kind::outside_manifest: return "bounded_resource_outside_manifest";
  }
  return "authorization_host_failed";
}

ApprovalKey approval_key(const session::CallSessionIdentity& binding, std::optional<std::uint64_t> session_generation,
                         std::string_view operation, std::string resource_digest) {
  return {session_generation,       binding.namespace_prefix, binding.session_label, binding.transport_label,
          std::string(operation), std::move(resource_digest)};
}

std::size_t ApprovalKeyHash::operator()(const ApprovalKey& key) const {
  const ApprovalHashSecret& secret = approval_hash_secret();
  ApprovalKeySipHash hash(secret.k0, secret.k1);
  hash.word(key.session_generation ? 1 : 0);
  hash.word(key.session_generation.value_or(0));
  hash.text(key.runtime_prefix);
  hash.optional_text(key.session_label);
  hash.optional_text(key.transport_label);
  hash.text(key.operation);
  hash.text(key.resource_digest);
  return static_cast<std::size_t>(hash.finish());
}

ConsentState::ConsentState(Clock& clock, session::SessionRegistry& sessions,
                           std::shared_ptr<ConfirmationProvider> provider)
    : clock_(clock), sessions_(sessions), provider_(std::move(provider)) {}

ConsentState::ConsentState(Clock& clock, session::SessionRegistry& sessions,
                           std::shared_ptr<ConfirmationProvider> provider, std::string daemon_instance)
    : clock_(clock), sessions_(sessions), channel_(std::move(daemon_instance)), provider_(std::move(provider)) {}

std::size_t ConsentState::cached_approvals() const {
  std::lock_guard lock(cache_mutex_);
  return cache_.size();
}

std::optional<ConsentApproval> lookup_cached_approval(ConsentState& state, const ApprovalKey& key,
                                                      const authz::SessionAuthorizationContext& context) {
  decltype(state.cache_)::node_type dropped;  // released after the mutex
  std::lock_guard lock(state.cache_mutex_);
  const Clock::Steady now = state.clock_.now();
  auto found = state.cache_.find(key);
  if (found == state.cache_.end()) {
    return std::nullopt;
  }
  CachedApproval& entry = found->second;
  if (cached_approval_usable(entry, now, context)) {
    entry.last_used = now;
    return entry.approval;
  }
  entry.approval.revoke();
  dropped = state.cache_.extract(found);
  return std::nullopt;
}

bool insert_cached_approval(ConsentState& state, ApprovalKey key, CachedApproval entry,
                            std::optional<std::string_view> session_label,
                            std::optional<authz::SessionConsentState> expected) {
  std::optional<CachedApproval> replaced;  // released after the mutex
  std::lock_guard lock(state.cache_mutex_);
  if (expected) {
    const authz::SessionConsentState now =
        session_label ? authz::session_consent_state(state.sessions_, *session_label) : authz::SessionConsentState{};
    if (now != *expected) {
      return false;
    }
  }
  auto [it, inserted] = state.cache_.try_emplace(std::move(key), std::move(entry));
  if (!inserted) {
    replaced = std::exchange(it->second, std::move(entry));
  }
  return true;
}

std::optional<ConsentApproval> revoke_cached_approvals(ConsentState& state, const session::CallSessionIdentity& binding,
                                                       std::string_view operation, const Json& resource) {
  const std::string digest = protected_resource_digest(operation, resource);
  std::vector<CachedApproval> removed;  // released after the mutex
  std::optional<ConsentApproval> last;
  std::lock_guard lock(state.cache_mutex_);
  for (auto it = state.cache_.begin(); it != state.cache_.end();) {
    const ApprovalKey& key = it->first;
    if (key.runtime_prefix == binding.namespace_prefix && key.session_label == binding.session_label &&
        key.transport_label == binding.transport_label && key.operation == operation &&
        key.resource_digest == digest) {
      it->second.approval.revoke();
      last = it->second.approval;
      removed.push_back(std::move(it->second));
      it = state.cache_.erase(it);
    } else {
      ++it;
    }
  }
  return last;
}

void revoke_session_approvals(ConsentState& state, std::string_view label) {
  std::vector<CachedApproval> removed;  // released after the mutex
  std::lock_guard lock(state.cache_mutex_);
  for (auto it = state.cache_.begin(); it != state.cache_.end();) {
    if (it->first.session_label && *it->first.session_label == label) {
      it->second.approval.revoke();
      removed.push_back(std::move(it->second));
      it = state.cache_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace zor::driver::core::consent
