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

#include "common/json.h"
#include "infra/device-agent/server/routes.h"
#include "infra/device-agent/shared/error.h"

namespace zor::infra::device_agent::shared {

struct AgentState;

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

// Nothing without an application list; with one (also empty) Forbidden
// "Vorn may use only some apps on this computer, so not its whole screen:
// aim at one of their windows. The owner can change that in the Vorn app."
std::expected<void, AgentError> limits_whole_screen_refusal(const std::optional<std::vector<std::string>>& apps);

// The folder limit of the file routes (9 to 20; any other route passes).
// The path under test is read and resolved as the route's handler reads it;
// when that fails the check passes and the handler refuses the argument.
// The path and each folder are compared in canonical form (links followed,
// folders with every trailing "/" removed), byte for byte: a folder holds
// itself and what lies below it, and a folder of only "/" holds everything.
// The refusal names the folders as `limits_folder_names` does. A path over
// kMaxPathBytes cannot be checked and is refused.
std::expected<void, AgentError> limits_check_folders(const OwnerLimits& limits, const AgentState& agent,
                                                     server::AgentRoute route, const Json& body);

// The folder limit for a path already resolved (links followed), as the
// file routes' check takes it: nothing when there is no limit or a folder
// holds the path, else the same refusal.
std::expected<void, AgentError> limits_check_folder_path(const OwnerLimits& limits, const AgentState& agent,
                                                         std::string_view resolved);

// The folder limit for the real path of what the file system opened, taken
// on that very text: no link in it is looked up again, so nothing swapped
// since can change what is decided on. The folders are resolved as above.
std::expected<void, AgentError> limits_check_opened_path(const OwnerLimits& limits, const AgentState& agent,
                                                         std::string_view real_path);

// How the refusal names the folders, in list order: separators as "/",
// trailing "/" dropped, and a folder at or below the home folder (plain
// form first, then resolved) written from "~" ("~", "~/Documents").
std::vector<std::string> limits_folder_names(const std::vector<OwnerFolder>& folders, const AgentState& agent);

}  // namespace zor::infra::device_agent::shared
