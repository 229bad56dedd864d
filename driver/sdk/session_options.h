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

enum class ClientKind : std::uint8_t { cli = 0, python_sdk = 1, typescript_sdk = 2, unknown = 3 };

inline constexpr std::array<std::string_view, 4> kClientKindNames{"cli", "python_sdk", "typescript_sdk", "unknown"};

constexpr std::string_view client_kind_name(ClientKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kClientKindNames.size() ? kClientKindNames[index] : kClientKindNames[3];
}

}  // namespace zor::driver::sdk
