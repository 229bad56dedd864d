#pragma once

// The protected consent request: one operation that needs the person's
// consent, described for the confirmation provider, and sealed by its request
// digest (the SHA-256 of its canonical JSON text). The provider's answer must
// carry that digest, so an answer only ever approves the exact request shown.
// The resource digest identifies one operation on one resource, whoever asks
// and whenever; the approval cache keys on it.
//
// Canonical text: one JSON object, keys in the order of `ConsentRequest`'s
// fields, written by `zor::compact` (no white space; strings in UTF-8 with
// only the quotation mark, the backslash and U+0000 to U+001F escaped: \b \f
// \n \r \t as two characters, the others as \u and four lowercase digits;
// "/", DEL and non-ASCII written as they are; invalid UTF-8 replaced by
// U+FFFD). The resource is copied with its members in their order.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/authz/adapters.h"
#include "driver/core/authz/permission_mode.h"

namespace zor::driver::core::consent {

inline constexpr std::string_view kConsentRequestSchema = "zor-protected-consent-request-v1";
// How long a question stays valid: builders set the expiry to now + this.
inline constexpr std::uint64_t kConsentRequestLifetimeMs = 120000;
// What `public_session` (and then `transport_session`) falls back to for a
// call without any session label.
inline constexpr std::string_view kCompatibilitySession = "compatibility";

// One question. The fourteen serialised fields in their serialised order,
// then the digest, which is computed last and is not serialised.
struct ConsentRequest {
  std::string schema{kConsentRequestSchema};
  std::string nonce;  // a fresh random v4 UUID, 36 characters
  std::uint64_t generation = 0;
  std::string daemon_instance;
  authz::PermissionMode permission_mode = authz::PermissionMode::standard;
  std::optional<std::string> managed_policy_sha256;  // null when there is none
  std::optional<std::string> user_policy_sha256;     // null when there is none
  std::string operation;
  authz::RiskClass risk_class = authz::RiskClass::unclassified;
  std::string public_session;
  std::string transport_session;
  Json resource;  // as its caller built it, copied unchanged
  std::string human_summary;
  std::uint64_t expires_unix_ms = 0;
  std::string request_digest;  // 64 lowercase hexadecimal digits
};

// The canonical text of the fourteen fields.
std::string consent_request_canonical_text(const ConsentRequest& request);

// The request digest: SHA-256 of the canonical text, 64 lowercase
// hexadecimal digits. Does not store it: the builder stores it, and the wait
// calls this again to prove the request was not changed afterwards.
std::string serialize_protected_consent_request(const ConsentRequest& request);

// The canonical text of {"adapter_id": operation, "resource": resource}.
std::string protected_resource_canonical_text(std::string_view operation, const Json& resource);

// The resource digest: SHA-256 of that text, 64 lowercase hexadecimal digits.
std::string protected_resource_digest(std::string_view operation, const Json& resource);

// now + kConsentRequestLifetimeMs, saturating at 2^64 - 1.
std::uint64_t consent_expiry_unix_ms(std::uint64_t now_unix_ms);

// One per driver instance, shared by every consent request of that
// instance: the instance identifier, made once, and the generation counter.
// Thread-safe; not copyable.
class ConsentChannel {
 public:
  // A new random v4 UUID as the daemon instance; the counter at 1.
  ConsentChannel();
  // A given daemon instance (tests); the counter at 1.
  explicit ConsentChannel(std::string daemon_instance);
  ConsentChannel(const ConsentChannel&) = delete;
  ConsentChannel& operator=(const ConsentChannel&) = delete;

  const std::string& daemon_instance() const { return daemon_instance_; }

  // The counter's current value, advanced by one in the same atomic step:
  // 1 for the first request, then 2, ...; never twice the same.
  std::uint64_t next_generation();

  // Steps 1 to 4 of building a request: expiry = the wall time of `clock`
  // + 120000 ms, a fresh nonce, the next generation and this channel's
  // instance; the schema is set, every other field is the caller's, and the
  // digest is stored last with `serialize_protected_consent_request`.
  ConsentRequest open_request(const Clock& clock);

 private:
  const std::string daemon_instance_;
  std::atomic<std::uint64_t> generation_{1};
};

}  // namespace zor::driver::core::consent
