#pragma once

// The authorization descriptor: the one document the driver describes itself
// with to its host. It lists the tools the configured permission policies
// admit, in registration order, each with its published input schema,
// annotations, capability identifiers, risk, deprecation notice and output
// schema, then the fixed inventory of enforcement adapters:
//
//   {"tools": [...], "capability_version": "1", "schema_version": "1",
//    "enforcement_adapters": [...]}
//
// The document is built from the registry and the policies alone; the
// runtime's list entry keeps its text until a registration or another
// policy slot makes it stale. The policies it consults are loaded once per
// process. A policy
// that failed to load admits no tool: a broken policy file empties the list
// (the rest of the document is still produced).

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "driver/core/policy/loading.h"
#include "driver/core/tool/registry.h"

namespace zor::driver::core::tool {

// The two policy sources the list consults, managed first. A null pointer is
// a source that is not configured.
struct ToolListPolicies {
  const policy::PolicySlot* managed = nullptr;
  const policy::PolicySlot* user = nullptr;
};

// The process's policies (`policy::configured_permission_policy`).
ToolListPolicies configured_tool_list_policies();

// The name the policies are asked about: "run_actions" is "run_steps" and
// "type_text_chars" is "type_text"; every other name is itself.
std::string_view policy_tool_name(std::string_view name);

// Whether both policies admit the tool registered as `name`: an absent
// policy admits it, a failed one does not, a YAML policy when it lists the
// tool (not denied, and allowed by name or by a rule), a Rego policy when
// its decision for the tool with an empty argument object is allow.
bool tool_admitted(std::string_view name, const ToolListPolicies& policies);

// Whether the tool list built now would have an entry named `name`: the
// registry holds a tool under it and the policies admit it. Asks only about
// that one name.
bool tool_list_has_entry(const ToolRegistry& registry, std::string_view name, const ToolListPolicies& policies);
bool tool_list_has_entry(const ToolRegistry& registry, std::string_view name);

// The deprecated tools: the entry's description starts with the notice and
// the entry carries {"removal_after": kToolRemovalAfter, "replacement": …}.
inline constexpr std::string_view kToolRemovalAfter = "2026-11-26";
inline constexpr std::string_view kToolRemovalShown = "26 Nov 2026";
// The replacement text of a deprecated tool, or nothing.
std::optional<std::string_view> tool_deprecation_replacement(std::string_view name);
// The guide pointer appended to a tool's description, or nothing.
std::optional<std::string_view> tool_guide_pointer(std::string_view name);

// Walks the registry's names in order and yields the entries of the
// admitted tools. Borrows the registry and the policies.
class ToolListEntries {
 public:
  ToolListEntries(const ToolRegistry& registry, const ToolListPolicies& policies)
      : registry_(&registry), policies_(policies) {}

 private:
  friend std::optional<Json> next_tool_list_entry(ToolListEntries& entries);
  const ToolRegistry* registry_;
  ToolListPolicies policies_;
  std::size_t next_ = 0;
};

// The next admitted tool's entry, or nothing at the end of the names.
std::optional<Json> next_tool_list_entry(ToolListEntries& entries);

// The whole document, against the given policies or the process's.
Json build_authorization_descriptor(const ToolRegistry& registry, const ToolListPolicies& policies);
Json build_authorization_descriptor(const ToolRegistry& registry);

}  // namespace zor::driver::core::tool
