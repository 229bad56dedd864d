#pragma once

// The driver's permission policies: up to two (managed, then user), each
// named by an environment variable holding a path to a YAML file, a single
// Rego file or a folder of Rego files. Each is loaded once per process, with
// a digest of exactly the text that was compiled, and kept unchanged after.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "driver/core/home/environment.h"
#include "driver/core/policy/permission_policy.h"
#include "driver/core/policy/rego_policy.h"

namespace zor::driver::core::policy {

enum class PolicySource { managed, user };

// The most a policy file is read to: far above what the YAML reader and the
// Rego parser accept, so every text they judge is read whole, while a huge
// or endless file (a link to /dev/zero, say) fails to read at once instead
// of filling memory.
inline constexpr std::size_t kMaxPolicyFileBytes = 16u * 1024u * 1024u;

inline constexpr std::string_view kManagedPolicyVariable = "ZOR_DRIVER_MANAGED_POLICY_FILE";
inline constexpr std::string_view kUserPolicyVariable = "ZOR_DRIVER_POLICY_FILE";

std::string_view policy_source_variable(PolicySource source);
// "managed" or "user", as messages name the source.
std::string_view policy_source_label(PolicySource source);

// A compiled Rego policy behind the common interface. The published tool
// list asks it about a tool with an empty arguments object.
class RegoPermissionPolicy final : public PermissionPolicy {
 public:
  explicit RegoPermissionPolicy(policy::RegoPolicy policy) : policy_(std::move(policy)) {}
  const policy::RegoPolicy& policy() const { return policy_; }

  PolicyFormat format() const override { return PolicyFormat::rego; }
  using PermissionPolicy::evaluate;
  // Evaluated on the clock and with the stop token of `evaluation`.
  PolicyDecision evaluate(std::string_view tool, const Json& arguments,
                          const PolicyEvaluation& evaluation) const override;
  bool lists_tool(std::string_view tool) const override;

 private:
  policy::RegoPolicy policy_;
};

struct LoadedPermissionPolicy {
  std::string digest;  // 64 lowercase hexadecimal digits
  std::shared_ptr<const PermissionPolicy> policy;
};

// The kept outcome for one source.
struct PolicyNotConfigured {};
struct PolicyLoadFailed {
  std::string message;
};
using PolicySlot = std::variant<PolicyNotConfigured, PolicyLoadFailed, LoadedPermissionPolicy>;

// The file operations a load uses. The default reads the real file system;
// tests replace it to change files between the steps of a load.
class PolicyFileSystem {
 public:
  enum class Kind { missing, file, directory };
  virtual ~PolicyFileSystem() = default;
  // Metadata with links followed; `missing` when it cannot be read.
  virtual Kind kind(const std::filesystem::path& path) const;
  // The entries of a folder, not recursively. Fails with nothing when the
  // folder cannot be listed; an entry that cannot be read is an empty path.
  virtual std::optional<std::vector<std::filesystem::path>> list(const std::filesystem::path& folder) const;
  virtual std::optional<std::string> read(const std::filesystem::path& file) const;
};

const PolicyFileSystem& real_policy_file_system();

// The digest of the policy at a path (a file, or the Rego files of a folder).
std::expected<std::string, std::string> compute_policy_digest(
    const std::filesystem::path& path, const PolicyFileSystem& files = real_policy_file_system());

// One load, from the variable named `variable`. Never fails otherwise than
// with the failed slot.
PolicySlot load_permission_policy(std::string_view variable, const home::Environment& environment,
                                  const PolicyFileSystem& files = real_policy_file_system());

// The process's kept slot of a source, loaded from the process environment
// on first use. Concurrent first callers share one load.
const PolicySlot& configured_permission_policy(PolicySource source);

}  // namespace zor::driver::core::policy
