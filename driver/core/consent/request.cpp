#include "driver/core/consent/request.h"

#include <utility>

#include "common/sha256.h"
#include "common/uuid.h"
#include "driver/core/authz/session_authorization.h"

namespace zor::driver::core::consent {
namespace {

Json optional_text_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string consent_request_canonical_text(const ConsentRequest& request) {
  // Objects keep insertion order: the keys are written in the format's order.
  Json out = Json::object();
  out["schema"] = request.schema;
  out["nonce"] = request.nonce;
  out["generation"] = request.generation;
  out["daemon_instance"] = request.daemon_instance;
  out["permission_mode"] = std::string(authz::permission_mode_text(request.permission_mode));
  out["managed_policy_sha256"] = optional_text_json(request.managed_policy_sha256);
  out["user_policy_sha256"] = optional_text_json(request.user_policy_sha256);
  out["operation"] = request.operation;
  out["risk_class"] = std::string(authz::risk_class_text(request.risk_class));
  out["public_session"] = request.public_session;
  out["transport_session"] = request.transport_session;
  out["resource"] = request.resource;
  out["human_summary"] = request.human_summary;
  out["expires_unix_ms"] = request.expires_unix_ms;
  return compact(out);
}

std::string serialize_protected_consent_request(const ConsentRequest& request) {
  return sha256_hex(consent_request_canonical_text(request));
}

std::string protected_resource_canonical_text(std::string_view operation, const Json& resource) {
  Json out = Json::object();
  out["adapter_id"] = std::string(operation);
  out["resource"] = resource;
  return compact(out);
}

std::string protected_resource_digest(std::string_view operation, const Json& resource) {
  return sha256_hex(protected_resource_canonical_text(operation, resource));
}

std::uint64_t consent_expiry_unix_ms(std::uint64_t now_unix_ms) {
  return authz::saturating_add_ms(now_unix_ms, kConsentRequestLifetimeMs);
}

ConsentChannel::ConsentChannel() : daemon_instance_(random_uuid_v4_text()) {}

ConsentChannel::ConsentChannel(std::string daemon_instance) : daemon_instance_(std::move(daemon_instance)) {}

std::uint64_t ConsentChannel::next_generation() { return generation_.fetch_add(1, std::memory_order_relaxed); }

ConsentRequest ConsentChannel::open_request(const Clock& clock) {
  ConsentRequest request;
  request.expires_unix_ms = consent_expiry_unix_ms(authz::unix_time_ms(clock));
  request.nonce = random_uuid_v4_text();
  request.generation = next_generation();
  request.daemon_instance = daemon_instance_;
  return request;
}

}  // namespace zor::driver::core::consent
