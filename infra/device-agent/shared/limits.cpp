#include "infra/device-agent/shared/limits.h"

#include <unicode/utf8.h>

#include <cstdint>

#include "common/utf8.h"
#include "infra/device-agent/shared/agent_state.h"
#include "infra/device-agent/shared/pathx.h"
#include "infra/device-agent/shared/py.h"
#include "infra/device-agent/shared/py_args.h"

namespace zor::infra::device_agent::shared {

namespace {

char limits_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_app_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (limits_ascii_lower(a[i]) != limits_ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

// The folder text as valid UTF-8: each ill-formed sequence becomes U+FFFD.
std::string limits_folder_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t at = 0;
  while (at < length) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, at, length, c);
    append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

void strip_trailing_slashes(std::string& text) {
  while (!text.empty() && text.back() == '/') {
    text.pop_back();
  }
}

bool path_within(std::string_view path, std::string_view folder) {
  return folder.empty() || path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/');
}

constexpr server::AgentRoute kFolderRoutesFirst = 9;
constexpr server::AgentRoute kFolderListRoute = 12;
constexpr server::AgentRoute kFolderStatRoute = 13;
constexpr server::AgentRoute kFolderWalkRoute = 15;
constexpr server::AgentRoute kFolderRoutesLast = 20;

// The path the route's handler will work on, resolved as the handler
// resolves it; none when reading or resolving it fails.
std::optional<std::string> folder_check_path(const AgentState& agent, server::AgentRoute route, const Json& body) {
  const PathHost& host = *agent.paths;
  const auto member = py_args_get(body, "path");
  if (!member) {
    return std::nullopt;
  }
  const Json* value = *member;
  if (route == kFolderRoutesFirst || (route >= kFolderStatRoute && route <= kFolderWalkRoute)) {
    std::optional<std::string> path;
    if (value != nullptr && !value->is_null()) {
      if (!value->is_string()) {
        return std::nullopt;
      }
      path = value->get<std::string>();
    }
    auto resolved = pathx_resolve_in_home(host, agent.home_resolved, path);
    if (resolved) return std::move(*resolved);
    // A missing entry is still placed: the limits come before the file
    // system's answer, so a refused folder refuses a missing file too.
    if (resolved.error().kind() == AgentErrorKind::not_found) {
      return pathx_resolve(host, pathx_join(agent.home_resolved, pathx_expand(host, path && !path->empty() ? *path : "~")));
    }
    return std::nullopt;
  }
  static const Json kHere = ".";
  if (route == kFolderListRoute && !py_truthy(value)) {
    value = &kHere;
  }
  auto resolved = require_path_arg(host, agent.home, value);
  return resolved ? std::optional<std::string>(std::move(*resolved)) : std::nullopt;
}

// The refusal naming the owner's folders.
std::unexpected<AgentError> folders_refusal(const std::vector<OwnerFolder>& folders, const AgentState& agent);

}  // namespace

std::expected<void, AgentError> limits_whole_screen_refusal(const std::optional<std::vector<std::string>>& apps) {
  if (!apps) {
    return {};
  }
  return std::unexpected(AgentError::forbidden(
      "Vorn may use only some apps on this computer, so not its whole screen: aim at one of their windows. The owner "
      "can change that in the Vorn app."));
}

std::vector<std::string> limits_folder_names(const std::vector<OwnerFolder>& folders, const AgentState& agent) {
  std::string home = agent.home;
  std::string home_resolved = agent.home_resolved;
  strip_trailing_slashes(home);
  strip_trailing_slashes(home_resolved);
  std::vector<std::string> names;
  names.reserve(folders.size());
  for (const OwnerFolder& folder : folders) {
    std::string text = limits_folder_text(folder.path);
    strip_trailing_slashes(text);
    text = pathx_normalize_separators(text);
    strip_trailing_slashes(text);
    std::string name = text;
    for (const std::string* base : {&home, &home_resolved}) {
      // An empty home (the root) would claim every folder.
      if (!base->empty() && path_within(text, *base)) {
        name = "~" + text.substr(base->size());
        break;
      }
    }
    names.push_back(std::move(name));
  }
  return names;
}

std::expected<void, AgentError> limits_check_folders(const OwnerLimits& limits, const AgentState& agent,
                                                     server::AgentRoute route, const Json& body) {
  if (!limits.folders || route < kFolderRoutesFirst || route > kFolderRoutesLast) {
    return {};
  }
  std::optional<std::string> resolved;
  if (!limits.folders->empty()) {
    resolved = folder_check_path(agent, route, body);
    if (!resolved) {
      return {};  // the handler refuses the argument itself
    }
  }
  return limits_check_folder_path(limits, agent, resolved.value_or(std::string()));
}

std::expected<void, AgentError> limits_check_folder_path(const OwnerLimits& limits, const AgentState& agent,
                                                         std::string_view resolved) {
  if (!limits.folders) {
    return {};
  }
  // Past the bound links are not followed, so the path cannot be placed.
  if (resolved.size() > kMaxPathBytes) {
    return folders_refusal(*limits.folders, agent);
  }
  return limits_check_opened_path(limits, agent, pathx_canonical(*agent.paths, resolved));
}

std::expected<void, AgentError> limits_check_opened_path(const OwnerLimits& limits, const AgentState& agent,
                                                         std::string_view real_path) {
  if (!limits.folders) {
    return {};
  }
  const std::vector<OwnerFolder>& folders = *limits.folders;
  if (real_path.size() <= kMaxPathBytes) {
    for (const OwnerFolder& folder : folders) {
      std::string allowed = pathx_canonical(*agent.paths, limits_folder_text(folder.path));
      strip_trailing_slashes(allowed);
      if (path_within(real_path, allowed)) {
        return {};
      }
    }
  }
  return folders_refusal(folders, agent);
}

namespace {

std::unexpected<AgentError> folders_refusal(const std::vector<OwnerFolder>& folders, const AgentState& agent) {
  const std::vector<std::string> names = limits_folder_names(folders, agent);
  if (names.empty()) {
    return std::unexpected(AgentError::forbidden(
        "Vorn may not use any folders on this computer; the owner can choose some in the Vorn app."));
  }
  std::string listed;
  if (names.size() == 1) {
    listed = "this folder on this computer: " + names.front();
  } else {
    listed = "these folders on this computer: ";
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
      listed += i == 0 ? "" : ", ";
      listed += names[i];
    }
    listed += " and " + names.back();
  }
  return std::unexpected(AgentError::forbidden("Vorn may only use " + listed + ". The owner can change that in the Vorn app."));
}

}  // namespace

std::expected<void, AgentError> limits_apps_refusal(const OwnerLimits& limits, std::string_view app) {
  if (!limits.apps) {
    return {};
  }
  const std::vector<std::string>& apps = *limits.apps;
  if (apps.empty()) {
    return std::unexpected(AgentError::forbidden("Vorn may not use any apps on this computer, so not " +
                                                 std::string(app) + "; the owner can choose some in the Vorn app."));
  }
  for (const std::string& allowed : apps) {
    if (same_app_name(allowed, app)) {
      return {};
    }
  }
  std::string list;
  for (std::size_t i = 0; i < apps.size(); ++i) {
    list += i == 0 ? "" : ", ";
    list += apps[i];
  }
  return std::unexpected(AgentError::forbidden("Vorn may only use " + list + " on this computer, not " +
                                               std::string(app) + "; the owner can add it in the Vorn app."));
}

}  // namespace zor::infra::device_agent::shared
