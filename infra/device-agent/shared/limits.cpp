#include "infra/device-agent/shared/limits.h"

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
