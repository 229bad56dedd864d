#pragma once

// The YAML permission policy: allow and deny lists of tool names, and rules
// that allow a tool only when its arguments satisfy argument constraints.
// Default deny; tool names compare exactly, byte for byte, never as patterns.
//
//   allow:                     # or: allow: {tools: [click], rules: [...]}
//     - click
//     - tool: type_text
//       constraints:
//         text: {max_length: 200}
//   deny: [kill_app]           # or: deny: {tools: [kill_app]}
//
// Decision for tool T: denied by name ("tool 'T' is explicitly denied"),
// else allowed by name, else the rules for T in document order, the first
// that passes allowing the call; no rule for T: "tool 'T' is not allowed by
// the YAML policy"; every rule failing: "tool 'T' argument constraints were
// not satisfied: " and the rules' failure texts joined by "; ".

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "driver/core/policy/constraints.h"
#include "driver/core/policy/decision.h"
#include "lib/yaml/document.h"

namespace zor::driver::core::policy {

// ---- The document as written ------------------------------------------------

struct RawYamlRule {
  std::string tool;
  RawConstraintMap constraints;
};

struct RawAllowDetailed {
  std::vector<std::string> tools;
  std::vector<RawYamlRule> rules;
};

// A bare tool name, or a rule.
using RawAllowEntry = std::variant<std::string, RawYamlRule>;
using RawAllow = std::variant<RawAllowDetailed, std::vector<RawAllowEntry>>;

struct RawDenyDetailed {
  std::vector<std::string> tools;
};

using RawDeny = std::variant<RawDenyDetailed, std::vector<std::string>>;

struct RawYamlPolicy {
  std::optional<RawAllow> allow;
  std::optional<RawDeny> deny;
};

// Reads the text as at most one YAML document into the raw records (an
// empty document reads as a policy with neither key). The error is the YAML
// reader's.
yaml::Read<RawYamlPolicy> read_raw_yaml_policy(std::string_view text, const yaml::Limits& limits = {});

// ---- The compiled policy ----------------------------------------------------

struct YamlRule {
  std::string tool;
  ConstraintMap constraints;
};

struct YamlPolicy {
  std::vector<std::string> allow_tools;
  std::vector<YamlRule> allow_rules;
  std::vector<std::string> deny_tools;
};

std::expected<YamlPolicy, PolicyError> compile_yaml_policy(std::string_view text,
                                                           const yaml::Limits& limits = {});

// `tool` is the canonical tool name; `arguments` the call's arguments
// without the driver's "_"-prefixed entries. Answers allow or deny.
PolicyDecision evaluate_yaml_policy(const YamlPolicy& policy, std::string_view tool, const Json& arguments);

// Whether the published tool list shows the tool: not denied, and named by an
// allow entry or a rule (constraints are not evaluated).
bool yaml_policy_lists_tool(const YamlPolicy& policy, std::string_view tool);

}  // namespace zor::driver::core::policy
