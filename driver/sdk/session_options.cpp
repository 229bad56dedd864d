#include "driver/sdk/session_options.h"

namespace zor::driver::sdk {

namespace {

Json optional_path_json(const std::optional<std::string>& path) { return path ? Json(*path) : Json(nullptr); }

}  // namespace

Json trusted_session_options_to_json(const TrustedSessionOptions& options) {
  Json out = Json::object();
  out["public_session"] = options.public_session;
  out["mode"] = std::string(core::authz::permission_mode_text(options.mode));
  out["ttl_seconds"] = options.ttl_seconds;
  out["idle_ttl_seconds"] = options.idle_ttl_seconds;
  out["capability_manifest_path"] = optional_path_json(options.capability_manifest_path);
  out["bounded_manifest_path"] = optional_path_json(options.bounded_manifest_path);
  return out;
}

}  // namespace zor::driver::sdk
