#pragma once

// The host's request for a new trusted session, as every driver backend
// receives it, and the kind of host a backend reports to a driver daemon.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/authz/permission_mode.h"
#include "driver/core/daemon/records.h"

namespace zor::driver::sdk {

struct TrustedSessionOptions {
  std::string public_session;
  core::authz::PermissionMode mode = core::authz::PermissionMode::standard;
  std::uint64_t ttl_seconds = 0;       // absolute lifetime
  std::uint64_t idle_ttl_seconds = 0;  // idle lifetime
  std::optional<std::string> capability_manifest_path;
  // The older name of `capability_manifest_path`.
  std::optional<std::string> bounded_manifest_path;
};

// One object with exactly "public_session", "mode", "ttl_seconds",
// "idle_ttl_seconds", "capability_manifest_path" and
// "bounded_manifest_path", in this order; the mode by its name, absent
// paths as null.
Json trusted_session_options_to_json(const TrustedSessionOptions& options);

// Who a daemon request comes from (the daemon's records own the kind).
using core::daemon::ClientKind;
using core::daemon::client_kind_name;
using core::daemon::kClientKindNames;

}  // namespace zor::driver::sdk
