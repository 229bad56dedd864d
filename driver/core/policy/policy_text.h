#pragma once

// The texts that name the permission policy in force and its errors.

#include <optional>
#include <string>
#include <string_view>

namespace zor::driver::core::policy {

// Where the two policies are configured: each variable's value, when set.
struct PolicyFileLocations {
  std::optional<std::string> managed;
  std::optional<std::string> user;
};

// The process's locations, read from the environment once.
const PolicyFileLocations& policy_file_locations();

// "managed policy: <path>", else "user policy: <path>", else nothing.
std::optional<std::string> policy_source_description(const PolicyFileLocations& locations);
std::optional<std::string> policy_source_description();

enum class PolicyErrorKind { permission_denied, evaluation_error, loading_error };

// "Permission denied: …", "Policy evaluation error: …", "Policy loading error: …".
std::string policy_error_text(PolicyErrorKind kind, std::string_view detail);

}  // namespace zor::driver::core::policy
