#include "driver/core/policy/policy_text.h"

#include "driver/core/home/environment.h"
#include "driver/core/policy/loading.h"

namespace zor::driver::core::policy {

const PolicyFileLocations& policy_file_locations() {
  static const PolicyFileLocations locations{home::process_environment().get(kManagedPolicyVariable),
                                             home::process_environment().get(kUserPolicyVariable)};
  return locations;
}

std::optional<std::string> policy_source_description(const PolicyFileLocations& locations) {
  if (locations.managed) return "managed policy: " + *locations.managed;
  if (locations.user) return "user policy: " + *locations.user;
  return std::nullopt;
}

std::optional<std::string> policy_source_description() { return policy_source_description(policy_file_locations()); }

std::string policy_error_text(PolicyErrorKind kind, std::string_view detail) {
  switch (kind) {
    case PolicyErrorKind::permission_denied:
      return "Permission denied: " + std::string(detail);
    case PolicyErrorKind::evaluation_error:
      return "Policy evaluation error: " + std::string(detail);
    case PolicyErrorKind::loading_error:
      break;
  }
  return "Policy loading error: " + std::string(detail);
}

}  // namespace zor::driver::core::policy
