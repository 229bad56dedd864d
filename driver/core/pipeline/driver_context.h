#pragma once

// The state every tool call of one driver runtime shares, assembled once
// when the runtime starts and read (through the owners' own locks) by each
// call's admission.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "driver/core/authz/call_authorization.h"
#include "driver/core/session/registry.h"
#include "driver/core/tool/refusals.h"
#include "driver/core/tool/registry.h"

namespace zor::platform {
class Processes;
}  // namespace zor::platform

namespace zor::driver::core::consent {
class LaunchedProcessRegistry;
}  // namespace zor::driver::core::consent

namespace zor::driver::core::pipeline {

// Where the deprecation notice of an aliased tool name goes: standard error
// in a running driver, a buffer in tests.
using DiagnosticWriter = std::function<void(std::string_view line)>;

// Writes `line` to standard error unbuffered and in one piece.
void write_to_standard_error(std::string_view line);

struct DriverContext {
  std::shared_ptr<const tool::ToolRegistry> tools;
  session::SessionRegistry* sessions = nullptr;
  tool::RevokedRuntimes* revoked = nullptr;
  consent::LaunchedProcessRegistry* launched = nullptr;
  // Answers the driver's own process id for the authorization check.
  platform::Processes* processes = nullptr;
  // The permission policies; none: the process's configured ones.
  std::optional<authz::PermissionPolicies> policies;
  DiagnosticWriter diagnostics = write_to_standard_error;
};

}  // namespace zor::driver::core::pipeline
