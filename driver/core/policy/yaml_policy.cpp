#include "driver/core/policy/yaml_policy.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "lib/unicode/unicode.h"
#include "lib/yaml/reader.h"

namespace zor::driver::core::policy {

namespace y = zor::yaml;

namespace {

// ---- Reading ----------------------------------------------------------------
// Everything under `allow` and `deny` is read as untagged alternatives, so
// scalars are typed by the core schema there: a tool or argument name must be
// a string (plain 5, true or null are not), and a record may be positional.

const y::Record<RawConstraint>& constraint_record();

y::Read<RawConstraint> read_constraint(const y::Cursor& at) { return constraint_record().read(at); }

y::Read<std::vector<Json>> read_json_list(const y::Cursor& at) { return y::read_list(at, y::read_json); }

const y::Record<RawConstraint>& constraint_record() {
  static const y::Record<RawConstraint> record(
      "RawConstraint",
      {y::fields::defaulted("optional", &RawConstraint::optional, y::read_bool),
       y::fields::optional("min", &RawConstraint::min, y::read_f64),
       y::fields::optional("max", &RawConstraint::max, y::read_f64),
       y::fields::optional("max_length", &RawConstraint::max_length, y::read_u64),
       y::fields::optional("pattern", &RawConstraint::pattern, y::read_string),
       y::fields::optional("allowed", &RawConstraint::allowed, read_json_list),
       y::fields::custom<RawConstraint>(
           "items", false, [](RawConstraint& constraint, const y::Cursor& at) -> std::optional<y::Error> {
             auto items = y::read_optional(at, read_constraint);
             if (!items) {
               return std::move(items.error());
             }
             constraint.items = *items ? std::make_unique<RawConstraint>(std::move(**items)) : nullptr;
             return std::nullopt;
           })});
  return record;
}

// A repeated argument name: the later constraint replaces the earlier one.
y::Read<RawConstraintMap> read_constraint_map(const y::Cursor& at) {
  auto entries = y::read_entries(at, read_constraint);
  if (!entries) {
    return std::unexpected(std::move(entries.error()));
  }
  RawConstraintMap out;
  for (auto& [name, constraint] : *entries) {
    out.insert_or_assign(std::move(name), std::move(constraint));
  }
  return out;
}

y::Read<std::vector<std::string>> read_tool_list(const y::Cursor& at) { return y::read_list(at, y::read_string); }

y::Read<RawYamlRule> read_rule(const y::Cursor& at) {
  static const y::Record<RawYamlRule> record(
      "RawYamlRule",
      {y::fields::required("tool", &RawYamlRule::tool, y::read_string),
       y::fields::defaulted("constraints", &RawYamlRule::constraints, read_constraint_map)},
      {.positional = true});
  return record.read(at);
}

y::Read<std::vector<RawYamlRule>> read_rules(const y::Cursor& at) { return y::read_list(at, read_rule); }

y::Read<RawAllowDetailed> read_allow_detailed(const y::Cursor& at) {
  static const y::Record<RawAllowDetailed> record(
      "RawAllowDetailed",
      {y::fields::defaulted("tools", &RawAllowDetailed::tools, read_tool_list),
       y::fields::defaulted("rules", &RawAllowDetailed::rules, read_rules)},
      {.positional = true});
  return record.read(at);
}

y::Read<RawAllowEntry> read_allow_entry(const y::Cursor& at) {
  return y::read_untagged<RawAllowEntry>(at, "RawAllowEntry", y::read_string, read_rule);
}

y::Read<std::vector<RawAllowEntry>> read_allow_entries(const y::Cursor& at) {
  return y::read_list(at, read_allow_entry);
}

y::Read<RawAllow> read_allow(const y::Cursor& at) {
  return y::read_untagged<RawAllow>(at, "RawAllow", read_allow_detailed, read_allow_entries);
}

y::Read<RawDenyDetailed> read_deny_detailed(const y::Cursor& at) {
  static const y::Record<RawDenyDetailed> record(
      "RawDenyDetailed", {y::fields::defaulted("tools", &RawDenyDetailed::tools, read_tool_list)},
      {.positional = true});
  return record.read(at);
}

y::Read<RawDeny> read_deny(const y::Cursor& at) {
  return y::read_untagged<RawDeny>(at, "RawDeny", read_deny_detailed, read_tool_list);
}

y::Read<RawYamlPolicy> read_policy(const y::Cursor& at) {
  static const y::Record<RawYamlPolicy> record(
      "RawYamlPolicy",
      {y::fields::defaulted("allow", &RawYamlPolicy::allow, read_allow),
       y::fields::defaulted("deny", &RawYamlPolicy::deny, read_deny)});
  return record.read(at);
}

// ---- Compiling ----------------------------------------------------------------

std::string location_of(const y::Error& error) {
  std::string out = error.path;
  if (error.mark) {
    if (!out.empty()) {
      out += " ";
    }
    out += "at line " + std::to_string(error.mark->line) + " column " + std::to_string(error.mark->column);
  }
  return out;
}

PolicyError failure(std::string message) { return PolicyError{std::move(message), {}, {}}; }

// Nothing left once Unicode white space is trimmed from both ends.
bool is_blank(std::string_view name) { return unicode::trim_unicode_space(name).empty(); }

// Whether the list holds the tool's name, compared byte for byte.
bool names(const std::vector<std::string>& list, std::string_view tool) {
  return std::ranges::find(list, tool) != list.end();
}

}  // namespace

y::Read<RawYamlPolicy> read_raw_yaml_policy(std::string_view text, const y::Limits& limits) {
  return y::read_single_document(text, limits, read_policy,
                                 []() -> y::Read<RawYamlPolicy> { return RawYamlPolicy{}; });
}

std::expected<YamlPolicy, PolicyError> compile_yaml_policy(std::string_view text, const y::Limits& limits) {
  auto raw = read_raw_yaml_policy(text, limits);
  if (!raw) {
    return std::unexpected(PolicyError{std::move(raw.error().message), {}, location_of(raw.error())});
  }

  YamlPolicy policy;
  std::vector<RawYamlRule> rules;
  if (raw->allow) {
    if (auto* detailed = std::get_if<RawAllowDetailed>(&*raw->allow)) {
      policy.allow_tools = std::move(detailed->tools);
      rules = std::move(detailed->rules);
    } else {
      for (auto& entry : std::get<std::vector<RawAllowEntry>>(*raw->allow)) {
        if (auto* name = std::get_if<std::string>(&entry)) {
          policy.allow_tools.push_back(std::move(*name));
        } else {
          rules.push_back(std::move(std::get<RawYamlRule>(entry)));
        }
      }
    }
  }
  if (raw->deny) {
    if (auto* detailed = std::get_if<RawDenyDetailed>(&*raw->deny)) {
      policy.deny_tools = std::move(detailed->tools);
    } else {
      policy.deny_tools = std::move(std::get<std::vector<std::string>>(*raw->deny));
    }
  }

  for (const auto* list : {&policy.allow_tools, &policy.deny_tools}) {
    for (const auto& name : *list) {
      if (is_blank(name)) {
        return std::unexpected(failure("YAML tool lists cannot contain an empty tool name"));
      }
    }
  }

  policy.allow_rules.reserve(rules.size());
  for (auto& rule : rules) {
    if (is_blank(rule.tool)) {
      return std::unexpected(failure("YAML allow rule has an empty tool name"));
    }
    auto constraints = compile_constraint_map(rule.tool, rule.constraints);
    if (!constraints) {
      return std::unexpected(std::move(constraints.error()));
    }
    policy.allow_rules.push_back(YamlRule{std::move(rule.tool), std::move(*constraints)});
  }
  return policy;
}

PolicyDecision evaluate_yaml_policy(const YamlPolicy& policy, std::string_view tool, const Json& arguments) {
  if (names(policy.deny_tools, tool)) {
    return PolicyDecision::deny("tool '" + std::string(tool) + "' is explicitly denied");
  }
  if (names(policy.allow_tools, tool)) {
    return PolicyDecision::allow();
  }
  bool any_rule = false;
  std::string failures;
  for (const auto& rule : policy.allow_rules) {
    if (rule.tool != tool) {
      continue;
    }
    auto failure_text = check_rule_arguments(rule.constraints, arguments);
    if (!failure_text) {
      return PolicyDecision::allow();
    }
    if (any_rule) {
      failures += "; ";
    }
    failures += *failure_text;
    any_rule = true;
  }
  if (!any_rule) {
    return PolicyDecision::deny("tool '" + std::string(tool) + "' is not allowed by the YAML policy");
  }
  return PolicyDecision::deny("tool '" + std::string(tool) + "' argument constraints were not satisfied: " +
                              failures);
}

bool yaml_policy_lists_tool(const YamlPolicy& policy, std::string_view tool) {
  if (names(policy.deny_tools, tool)) {
    return false;
  }
  return names(policy.allow_tools, tool) ||
         std::ranges::any_of(policy.allow_rules, [tool](const YamlRule& rule) { return rule.tool == tool; });
}

}  // namespace zor::driver::core::policy
