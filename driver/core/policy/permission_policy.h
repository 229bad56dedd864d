#pragma once

// A compiled permission policy, whatever its format. The policy loader keeps
// one per configured source (managed, user) for the life of the process and
// asks it about every call and every tool of the published list. Compiled
// policies are immutable; any number of threads may ask at once.

#include <cstdint>
#include <expected>
#include <memory>
#include <stop_token>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "driver/core/policy/decision.h"
#include "driver/core/policy/yaml_policy.h"

namespace zor::driver::core::policy {

enum class PolicyFormat : std::uint8_t { yaml, rego };

// What one decision runs against besides the call: the clock a policy's
// time limit is measured on (null: the process clock) and the stop token of
// the call being decided. A Rego evaluation checks both as it goes and ends
// with an error at the limit or on a stop request; a YAML decision is
// bounded by its patterns and reads neither.
struct PolicyEvaluation {
  const Clock* clock = nullptr;
  std::stop_token stop;
};

class PermissionPolicy {
 public:
  virtual ~PermissionPolicy() = default;

  virtual PolicyFormat format() const = 0;
  // The decision for one call. `tool` is the canonical tool name, and
  // `arguments` the call's arguments without their "_"-prefixed entries.
  virtual PolicyDecision evaluate(std::string_view tool, const Json& arguments,
                                  const PolicyEvaluation& evaluation) const = 0;
  // The same on the process clock, with no stop token.
  PolicyDecision evaluate(std::string_view tool, const Json& arguments) const {
    return evaluate(tool, arguments, PolicyEvaluation{});
  }
  // Whether the published tool list shows the tool under this policy.
  virtual bool lists_tool(std::string_view tool) const = 0;
};

class YamlPermissionPolicy final : public PermissionPolicy {
 public:
  explicit YamlPermissionPolicy(YamlPolicy policy) : policy_(std::move(policy)) {}

  const YamlPolicy& policy() const { return policy_; }

  PolicyFormat format() const override { return PolicyFormat::yaml; }
  using PermissionPolicy::evaluate;
  PolicyDecision evaluate(std::string_view tool, const Json& arguments, const PolicyEvaluation&) const override {
    return evaluate_yaml_policy(policy_, tool, arguments);
  }
  bool lists_tool(std::string_view tool) const override { return yaml_policy_lists_tool(policy_, tool); }

 private:
  YamlPolicy policy_;
};

// Compiles a YAML policy file's whole text (UTF-8) into a permission policy.
inline std::expected<std::unique_ptr<const PermissionPolicy>, PolicyError> compile_yaml_permission_policy(
    std::string_view text) {
  auto compiled = compile_yaml_policy(text);
  if (!compiled) {
    return std::unexpected(std::move(compiled.error()));
  }
  return std::make_unique<const YamlPermissionPolicy>(std::move(*compiled));
}

}  // namespace zor::driver::core::policy
