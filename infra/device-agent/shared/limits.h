#pragma once

// The owner's limits on what the agent may use on this computer: folders,
// applications and running commands. The agent keeps them behind a
// read-write lock in its state; every check works on a fresh copy.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {

struct OwnerFolder {
  std::string path;
  std::uint8_t flag = 0;

  friend bool operator==(const OwnerFolder&, const OwnerFolder&) = default;
};

struct OwnerLimits {
  // Absent: no folder limit. Present and empty: no folder at all.
  std::optional<std::vector<OwnerFolder>> folders;
  // Absent: no application limit. Present and empty: no application at all.
  std::optional<std::vector<std::string>> apps;
  // Running commands is switched on.
  bool terminal = false;

  friend bool operator==(const OwnerLimits&, const OwnerLimits&) = default;
};

// Nothing when the agent may use the application `app`: no application
// list, or an entry equal to it with ASCII letters compared without regard
// to case (no other folding, never a prefix). Otherwise the refusal:
// Forbidden "Vorn may not use any apps on this computer, so not {app}; the
// owner can choose some in the Vorn app." for an empty list, else "Vorn may
// only use {list joined with ", "} on this computer, not {app}; the owner
// can add it in the Vorn app."
std::expected<void, AgentError> limits_apps_refusal(const OwnerLimits& limits, std::string_view app);

}  // namespace zor::infra::device_agent::shared
