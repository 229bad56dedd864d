#include "driver/core/tool/descriptor.h"

#include <algorithm>
#include <array>
#include <string>
#include <variant>
#include <vector>

#include "driver/contract/catalog.h"
#include "driver/core/authz/adapters.h"
#include "driver/core/authz/tool_risk.h"
#include "driver/core/history/capability_ids.h"
#include "driver/core/tool/input_schema.h"

namespace zor::driver::core::tool {
namespace {

struct NamedText {
  std::string_view tool;
  std::string_view text;
};

// Deprecated tools and what to use instead.
constexpr std::array kDeprecations = std::to_array<NamedText>({
    {"replay_trajectory",
     "call the recorded steps yourself with run_steps (replay clicks blindly from old coordinates; keep "
     "start_recording for recording)"},
    {"install_ffmpeg",
     "install ffmpeg with your package manager (brew install ffmpeg, winget install Gyan.FFmpeg, or "
     "apt/dnf/pacman install ffmpeg)"},
    {"get_accessibility_tree",
     "list_windows and list_apps for what is open, and get_window_state for one window's accessibility tree"},
});

constexpr std::string_view kBatchingActions =
    "Several known actions: one `run_steps` (`get_guide({topic:\"batching\"})`).";
constexpr std::string_view kBatchingRules = "Batching rules: `get_guide({topic:\"batching\"})`.";
constexpr std::string_view kBrowserSetup = "Setup and recovery: `get_guide({topic:\"browser\"})`.";

// Pointers to the guide topic that explains a tool's limits.
constexpr std::array kGuidePointers = std::to_array<NamedText>({
    {"click", kBatchingActions},
    {"type_text", kBatchingActions},
    {"press_key", kBatchingActions},
    {"run_steps", kBatchingRules},
    {"run_script", kBatchingRules},
    {"drag", "Limits and fallbacks: `get_guide({topic:\"drag\"})`."},
    {"invoke_menu", "Menu paths and refusals: `get_guide({topic:\"menus\"})`."},
    {"browser_prepare", kBrowserSetup},
    {"get_browser_state", kBrowserSetup},
    {"check_permissions", "How to get them granted: `get_guide({topic:\"permissions\"})`."},
});

template <std::size_t N>
std::optional<std::string_view> find_text(const std::array<NamedText, N>& table, std::string_view tool) {
  const auto found = std::ranges::find(table, tool, &NamedText::tool);
  return found == table.end() ? std::nullopt : std::optional<std::string_view>(found->text);
}

bool policy_admits(const policy::PolicySlot* slot, std::string_view tool) {
  if (slot == nullptr || std::holds_alternative<policy::PolicyNotConfigured>(*slot)) {
    return true;
  }
  const auto* loaded = std::get_if<policy::LoadedPermissionPolicy>(slot);
  // A policy that failed to load admits nothing.
  return loaded != nullptr && loaded->policy != nullptr && loaded->policy->lists_tool(tool);
}

// An object with room for `members` members. Our objects keep their members
// in a vector whose elements (with a const key) are copied, not moved, when
// it grows: an entry's schemas would be copied each time a later member is
// added.
Json object_with_room(std::size_t members) {
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(members);
  return out;
}

// The "properties" object of a schema, or null.
const Json* schema_properties_of(const Json& schema) {
  if (!schema.is_object()) {
    return nullptr;
  }
  const auto found = schema.find("properties");
  return found != schema.end() && found->is_object() ? &*found : nullptr;
}

bool numeric_property(const Json& properties, const char* name) {
  const auto property = properties.find(name);
  if (property == properties.end() || !property->is_object()) {
    return false;
  }
  const auto type = property->find("type");
  return type != property->end() && type->is_string() &&
         (type->get_ref<const std::string&>() == "number" || type->get_ref<const std::string&>() == "integer");
}

void add_once(std::vector<std::string>& ids, std::string_view id) {
  if (std::ranges::find(ids, id) == ids.end()) {
    ids.emplace_back(id);
  }
}

Json capabilities(std::string_view name, const Json& published_schema) {
  std::vector<std::string> ids = history::tool_capability_ids(name);
  if (const Json* properties = schema_properties_of(published_schema)) {
    const auto delivery = properties->find("delivery_mode");
    if (delivery != properties->end() && delivery->is_object()) {
      add_once(ids, "input.delivery_mode");
    }
    if (name == "scroll" && numeric_property(*properties, "x") && numeric_property(*properties, "y")) {
      add_once(ids, "input.scroll.coordinates");
    }
  }
  Json out = Json::array();
  for (std::string& id : ids) {
    out.push_back(std::move(id));
  }
  return out;
}

std::string description(std::string_view name, const std::string& own) {
  if (const auto replacement = tool_deprecation_replacement(name)) {
    std::string out;
    out.reserve(80 + replacement->size() + own.size());
    out += "DEPRECATED, removed in the first release after ";
    out += kToolRemovalShown;
    out += ". Instead: ";
    out += *replacement;
    out += ". ";
    out += own;
    return out;
  }
  if (const auto pointer = tool_guide_pointer(name)) {
    std::string out;
    out.reserve(own.size() + 1 + pointer->size());
    out += own;
    out += ' ';
    out += *pointer;
    return out;
  }
  return own;
}

Json tool_list_entry(const std::string& name, const Tool& tool) {
  const ToolDefinition& definition = tool.definition();
  Json schema = augment_tool_input_schema(name, definition.input_schema);
  Json caps = capabilities(name, schema);

  Json annotations = Json::object();
  annotations["readOnlyHint"] = definition.annotations.read_only_hint;
  annotations["destructiveHint"] = definition.annotations.destructive_hint;
  annotations["idempotentHint"] = definition.annotations.idempotent_hint;
  annotations["openWorldHint"] = definition.annotations.open_world_hint;

  Json risk = authz::tool_risk_json(authz::classify_tool_risk(name));
  risk["version"] = "1";

  Json entry = object_with_room(8);
  entry["name"] = name;
  entry["description"] = description(name, definition.description);
  entry["inputSchema"] = std::move(schema);
  entry["annotations"] = std::move(annotations);
  entry["capabilities"] = std::move(caps);
  entry["risk"] = std::move(risk);
  if (const auto replacement = tool_deprecation_replacement(name)) {
    Json deprecated = Json::object();
    deprecated["removal_after"] = kToolRemovalAfter;
    deprecated["replacement"] = *replacement;
    entry["deprecated"] = std::move(deprecated);
  }
  if (auto output = contract::tool_output_schema(name)) {
    entry["outputSchema"] = std::move(*output);
  }
  return entry;
}

}  // namespace

ToolListPolicies configured_tool_list_policies() {
  return {&policy::configured_permission_policy(policy::PolicySource::managed),
          &policy::configured_permission_policy(policy::PolicySource::user)};
}

std::string_view policy_tool_name(std::string_view name) {
  if (name == "run_actions") {
    return "run_steps";
  }
  if (name == "type_text_chars") {
    return "type_text";
  }
  return name;
}

bool tool_admitted(std::string_view name, const ToolListPolicies& policies) {
  const std::string_view tested = policy_tool_name(name);
  return policy_admits(policies.managed, tested) && policy_admits(policies.user, tested);
}

bool tool_list_has_entry(const ToolRegistry& registry, std::string_view name, const ToolListPolicies& policies) {
  return registry.lookup(name) != nullptr && tool_admitted(name, policies);
}

bool tool_list_has_entry(const ToolRegistry& registry, std::string_view name) {
  return tool_list_has_entry(registry, name, configured_tool_list_policies());
}

std::optional<std::string_view> tool_deprecation_replacement(std::string_view name) {
  return find_text(kDeprecations, name);
}

std::optional<std::string_view> tool_guide_pointer(std::string_view name) { return find_text(kGuidePointers, name); }

std::optional<Json> next_tool_list_entry(ToolListEntries& entries) {
  const auto& names = entries.registry_->names();
  while (entries.next_ < names.size()) {
    const std::string& name = names[entries.next_++];
    if (!tool_admitted(name, entries.policies_)) {
      continue;
    }
    const Tool* tool = entries.registry_->lookup(name);
    if (tool == nullptr) {
      continue;
    }
    return tool_list_entry(name, *tool);
  }
  return std::nullopt;
}

Json build_authorization_descriptor(const ToolRegistry& registry, const ToolListPolicies& policies) {
  Json tools = Json::array();
  ToolListEntries entries(registry, policies);
  while (auto entry = next_tool_list_entry(entries)) {
    tools.push_back(std::move(*entry));
  }
  Json out = object_with_room(4);
  out["tools"] = std::move(tools);
  out["capability_version"] = "1";
  out["schema_version"] = "1";
  out["enforcement_adapters"] = authz::enforcement_adapters_json();
  return out;
}

Json build_authorization_descriptor(const ToolRegistry& registry) {
  return build_authorization_descriptor(registry, configured_tool_list_policies());
}

}  // namespace zor::driver::core::tool
