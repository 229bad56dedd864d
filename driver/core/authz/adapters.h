#pragma once

// The enforcement adapter registry: the sixteen classes of protected
// operations a tool call can touch, each with the resource it protects, the
// scope a consent grant is bound to, the events that end a grant, its
// lifetimes and its behaviour in each permission mode.
//
// The rows are constant data, compiled in and constant-initialised: nothing
// adds, removes or changes a row at run time. Their published JSON is built
// once, behind a function-local static, and read without a lock afterwards.
//
// Readers: the classification of a call into adapter ids, operator consent
// (lookup by id, profile behaviour class, lifetimes) and the authorization
// descriptor (every row, in table order, under "enforcement_adapters").

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "common/json.h"
#include "driver/contract/facts/tool_facts.h"

namespace zor::driver::core::authz {

// How a risk is enforced, and how risky an operation is: the vocabulary of
// the tool records.
using RiskEnforcement = contract::RiskEnforcement;
using RiskClass = contract::RiskClass;

// How an adapter behaves across the permission modes.
enum class ProfileBehaviorClass : std::uint8_t {
  routine = 0,
  grant_in_standard = 1,
  bounded_or_unrestricted = 2,
  unrestricted_only = 3,
  denied = 4,
};

// What one permission mode does with an adapter's operations: "manifest"
// admits them only under an approved capability manifest, "require_grant"
// only with an operator consent grant.
enum class ModeBehavior : std::uint8_t { allow = 0, deny = 1, require_grant = 2, manifest = 3 };

// The published names. The risk-class writer: "r0" to "r4", "unclassified".
std::string_view risk_class_text(RiskClass value);
std::string_view risk_enforcement_text(RiskEnforcement value);
std::string_view profile_behavior_class_text(ProfileBehaviorClass value);
std::string_view mode_behavior_text(ModeBehavior value);

struct EnforcementByMode {
  RiskEnforcement standard = RiskEnforcement::active;
  RiskEnforcement bounded = RiskEnforcement::active;
  RiskEnforcement unrestricted = RiskEnforcement::active;
};

struct BehaviorByMode {
  ModeBehavior standard = ModeBehavior::deny;
  ModeBehavior bounded = ModeBehavior::deny;
  ModeBehavior unrestricted = ModeBehavior::deny;
  bool operator==(const BehaviorByMode&) const = default;
};

// One row, fields in the order the descriptor publishes them.
struct EnforcementAdapter {
  std::string_view id;
  // Tool names, optionally followed by an argument qualifier in square
  // brackets: the tool records' `adapter_operations` for this id, in their
  // places. Descriptive: a call's classification is not read from here.
  std::span<const std::string_view> operations;
  RiskEnforcement state = RiskEnforcement::active;
  RiskClass risk_class = RiskClass::unclassified;
  std::string_view resource_kind;
  std::span<const std::string_view> scope_keys;
  std::optional<std::string_view> grant_type;
  std::optional<std::uint64_t> idle_ttl_seconds;
  std::optional<std::uint64_t> absolute_ttl_seconds;
  std::string_view authorization_requirement;
  std::span<const std::string_view> revocation_triggers;
  std::optional<std::string_view> refusal_code;
  std::string_view authorization_source;
  EnforcementByMode enforcement_by_mode;
  ProfileBehaviorClass profile_behavior_class = ProfileBehaviorClass::denied;
};

// The class table: what each permission mode does under a profile
// behaviour class.
BehaviorByMode behavior_by_mode(ProfileBehaviorClass value);

// Every row, in table order (the published order). Built once, on first
// use, with each row's operations gathered from the tool records.
std::span<const EnforcementAdapter> enforcement_adapters();

// The row whose id equals `id` byte for byte, or null: no case folding, no
// trimming.
const EnforcementAdapter* find_enforcement_adapter(std::string_view id);

// One row as the authorization descriptor publishes it: its fields in order,
// null for an absent grant type, lifetime or refusal code, then the derived
// "behavior_by_mode".
Json enforcement_adapter_json(const EnforcementAdapter& adapter);

// The JSON array of every row, in table order; built once.
const Json& enforcement_adapters_json();

}  // namespace zor::driver::core::authz
