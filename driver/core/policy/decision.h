#pragma once

// What a permission policy answers for one tool call, and how a policy that
// cannot be compiled says why. Shared by the YAML and the Rego policy.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zor::driver::core::policy {

struct PolicyDecision {
  enum class Kind : std::uint8_t { allow, deny, error };

  Kind kind = Kind::allow;
  // Empty for allow; the reason for deny and error.
  std::string message;

  static PolicyDecision allow() { return {}; }
  static PolicyDecision deny(std::string message) { return {Kind::deny, std::move(message)}; }
  static PolicyDecision error(std::string message) { return {Kind::error, std::move(message)}; }

  bool allowed() const { return kind == Kind::allow; }
  friend bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

// A compile failure: the outermost message first, then its causes, outermost
// first ("invalid constraint for 'type_text.text'", "invalid regex pattern",
// the engine's own text). A loader that keeps only the outermost message
// keeps `message`.
struct PolicyError {
  std::string message;
  std::vector<std::string> causes;
  // Where in the policy text the fault lies, when the YAML reader knows it
  // ("allow[1].tool at line 3 column 5"); empty otherwise.
  std::string location;

  // The message and its causes joined by ": ".
  std::string chain() const {
    std::string out = message;
    for (const auto& cause : causes) {
      out += ": " + cause;
    }
    return out;
  }
};

}  // namespace zor::driver::core::policy
