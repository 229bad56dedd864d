#include "driver/core/authz/authorization_classes.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace zor::driver::core::authz {
namespace {

// The rule order: the classes a call needs are listed in this order, each
// once. The tool records say which rules apply to a tool and when.
constexpr std::array<std::string_view, 13> kRuleOrder{
    "browser_prepare.existing_profile",
    "browser_prepare.isolated",
    "private_observation",
    "computer_history",
    "desktop_input",
    "os_security_prompt",
    "clipboard",
    "file_transfer_and_output",
    "browser_unbounded_script",
    "browser_consequential_action",
    "browser_bound_input",
    "driver_configuration",
    "process_control",
};

// The rule ids resolved to registry rows, once: a rule naming a row the
// registry lacks stops the process before any call is classified, and so
// does a record naming an adapter outside the rule order.
const std::array<const EnforcementAdapter*, kRuleOrder.size()>& rule_rows() {
  static const std::array<const EnforcementAdapter*, kRuleOrder.size()> resolved = [] {
    std::array<const EnforcementAdapter*, kRuleOrder.size()> out{};
    for (std::size_t i = 0; i < kRuleOrder.size(); ++i) {
      out[i] = &require_enforcement_adapter(kRuleOrder[i]);
    }
    for (const contract::ToolFacts& facts : contract::all_tool_facts()) {
      for (const contract::AuthorizationRule& rule : facts.authorization.value) {
        if (std::ranges::find(kRuleOrder, rule.adapter_id) == kRuleOrder.end()) {
          std::fprintf(stderr, "zor: the record of '%.*s' names authorization class '%.*s', which no rule orders\n",
                       static_cast<int>(facts.name.size()), facts.name.data(), static_cast<int>(rule.adapter_id.size()),
                       rule.adapter_id.data());
          std::abort();
        }
      }
    }
    return out;
  }();
  return resolved;
}

}  // namespace

const EnforcementAdapter& require_enforcement_adapter(std::string_view id) {
  const EnforcementAdapter* row = find_enforcement_adapter(id);
  if (row == nullptr) {
    std::fprintf(stderr, "zor: the authorization rules name adapter '%.*s', which the adapter registry lacks\n",
                 static_cast<int>(id.size()), id.data());
    std::abort();
  }
  return *row;
}

AuthorizationClasses classify_tool_authorization(std::string_view tool_name, const Json& arguments) {
  AuthorizationClasses classes;
  const contract::ToolFacts* facts = contract::find_tool_facts(tool_name);
  if (facts == nullptr || facts->authorization.value.empty()) {
    return classes;
  }
  const Json* args = arguments.is_object() ? &arguments : nullptr;
  const auto& rows = rule_rows();
  for (std::size_t i = 0; i < kRuleOrder.size(); ++i) {
    for (const contract::AuthorizationRule& rule : facts->authorization.value) {
      if (rule.adapter_id == kRuleOrder[i] && rule.applies(args) && std::ranges::find(classes, rows[i]) == classes.end()) {
        classes.push_back(rows[i]);
      }
    }
  }
  return classes;
}

bool has_enforcement_adapter(const AuthorizationClasses& classes, std::string_view id) {
  return std::ranges::any_of(classes, [&](const EnforcementAdapter* row) { return row->id == id; });
}

}  // namespace zor::driver::core::authz
