#include "driver/contract/catalog.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/contract/entries/entries.h"
#include "driver/contract/facts/tool_facts.h"
#include "driver/contract/outputs/action_result.h"
#include "driver/contract/schema.h"
#include "driver/contract/window_id_members.h"

namespace zor::driver::contract {

ContractDocument build_contract() {
  ContractDocument document;
  for (auto group : {entries::session_entries, entries::listing_entries, entries::desktop_entries,
                     entries::pointer_entries, entries::keyboard_entries, entries::agent_cursor_entries,
                     entries::verify_state_entries, entries::visual_entries}) {
    for (auto& entry : group()) {
      document.tools.push_back(std::move(entry));
    }
  }
  std::stable_sort(document.tools.begin(), document.tools.end(),
                   [](const ToolContractEntry& a, const ToolContractEntry& b) { return a.name < b.name; });
  document.header = kContractHeader;
  document.contract_version = kContractVersion;
  document.tools_list_schema_version = kToolsListSchemaVersion;
  document.capability_version = kCapabilityVersion;
  document.mcp_protocol_version = kMcpProtocolVersion;
  document.transport = kContractTransport;
  return document;
}

const ContractDocument& contract_catalog() {
  static const ContractDocument document = build_contract();
  return document;
}

const ToolContractEntry* find_contract_entry(std::string_view name) {
  for (const auto& entry : contract_catalog().tools) {
    if (entry.name == name) {
      return &entry;
    }
  }
  return nullptr;
}

ToolContractEntry tool_contract_entry_clone(const ToolContractEntry& entry) { return entry; }

const std::map<std::string, ToolContractSummary, std::less<>>& build_tool_validator_index() {
  static const auto index = [] {
    std::map<std::string, ToolContractSummary, std::less<>> out;
    for (const auto& entry : contract_catalog().tools) {
      ToolContractSummary summary;
      summary.capability_ids = entry.capability_ids;
      summary.output_validator = entry.output_validator;
      summary.has_output_schema = entry.output_schema.has_value();
      if (entry.input_schema.is_object()) {
        if (auto properties = entry.input_schema.find("properties");
            properties != entry.input_schema.end() && properties->is_object()) {
          // Object members are unique, so sorting is all the order needs.
          for (auto it = properties->begin(); it != properties->end(); ++it) {
            summary.input_property_names.push_back(it.key());
          }
          std::sort(summary.input_property_names.begin(), summary.input_property_names.end());
        }
      }
      out.emplace(entry.name, std::move(summary));
    }
    return out;
  }();
  return index;
}

std::optional<std::vector<std::string>> find_tool_contract_summary(std::string_view name) {
  const auto& index = build_tool_validator_index();
  if (auto it = index.find(name); it != index.end()) {
    return it->second.input_property_names;
  }
  return std::nullopt;
}

bool contract_entry_has_output_schema(std::string_view name) {
  const auto& index = build_tool_validator_index();
  const auto it = index.find(name);
  return it != index.end() && it->second.has_output_schema;
}

bool is_action_result_tool(std::string_view name) {
  return tool_fact(name, &ToolFacts::action_result, false);
}

StructuredOutputCheck validate_tool_structured_output(std::string_view name, const Json& value) {
  using Outcome = StructuredOutputCheck::Outcome;
  const auto verdict_of = [](Verdict verdict) {
    return verdict ? StructuredOutputCheck{Outcome::valid, {}}
                   : StructuredOutputCheck{Outcome::invalid, std::move(verdict.error())};
  };
  if (is_action_result_tool(name)) {
    return verdict_of(outputs::deserialize_action_result(value));
  }
  const auto& index = build_tool_validator_index();
  if (auto it = index.find(name); it != index.end() && it->second.output_validator != nullptr) {
    return verdict_of(it->second.output_validator(value));
  }
  return {Outcome::no_contract, {}};
}

const Json& action_result_output_schema() {
  static const Json published =
      schema::publish_output_schema(outputs::action_result_json_schema(), "ActionResult", false);
  return published;
}

std::optional<Json> tool_output_schema(std::string_view name) {
  Json base;
  if (is_action_result_tool(name)) {
    base = action_result_output_schema();
  } else {
    const ToolContractEntry* entry = find_contract_entry(name);
    if (entry == nullptr || !entry->output_schema) {
      return std::nullopt;
    }
    base = *entry->output_schema;
  }
  Json refusal = Json::object();
  refusal["type"] = "object";
  refusal["additionalProperties"] = true;
  refusal["anyOf"] = Json::array({Json{{"required", Json::array({"refusal"})}},
                                  Json{{"required", Json::array({"status"})}},
                                  Json{{"required", Json::array({"code"})}}});
  Json wrapped = Json::object();
  wrapped["type"] = "object";
  wrapped["anyOf"] = Json::array({std::move(base), std::move(refusal)});
  schema::accept_string_window_ids(wrapped);
  return wrapped;
}

namespace {

bool is_window_id_name(std::string_view name) { return name == "window_id" || name.ends_with("_window_id"); }

}  // namespace

void stringify_window_id_members(std::span<const jsonschema::IntegerMember> members) {
  for (const jsonschema::IntegerMember& member : members) {
    Json& value = *member.value;
    if (!is_window_id_name(member.name)) continue;
    // A member noted twice is text already the second time.
    if (value.is_number_unsigned()) {
      if (value.get<std::uint64_t>() >= kFirstInexactWindowId) value = std::to_string(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
      if (value.get<std::int64_t>() >= static_cast<std::int64_t>(kFirstInexactWindowId)) {
        value = std::to_string(value.get<std::int64_t>());
      }
    }
  }
}

void stringify_large_window_ids(Json& value) {
  constexpr std::uint64_t kFirstInexact = kFirstInexactWindowId;
  // Depth first in document order, on a stack of (container, next position)
  // frames: the walk reads the tree in the order it was built and laid out,
  // which keeps a large result's rows flowing through the cache.
  struct Frame {
    Json* container;
    std::size_t next;
  };
  constexpr unsigned kWatched =
      (1U << static_cast<unsigned>(Json::value_t::object)) | (1U << static_cast<unsigned>(Json::value_t::array)) |
      (1U << static_cast<unsigned>(Json::value_t::number_unsigned)) |
      (1U << static_cast<unsigned>(Json::value_t::number_integer));
  if (!value.is_structured()) {
    return;
  }
  std::vector<Frame> frames;
  frames.push_back({&value, 0});
  while (!frames.empty()) {
    Frame& frame = frames.back();
    Json* descend = nullptr;
    if (frame.container->is_object()) {
      auto& members = frame.container->get_ref<Json::object_t&>();
      const std::size_t count = members.size();
      std::size_t i = frame.next;
      for (; i < count; ++i) {
        auto& [name, member] = *(members.begin() + static_cast<std::ptrdiff_t>(i));
        const auto type = static_cast<unsigned>(member.type());
        if (((kWatched >> type) & 1U) == 0) {
          continue;  // strings, booleans, fractions and nulls: most members
        }
        if (member.is_structured()) {
          descend = &member;
          ++i;
          break;
        }
        // Parsed non-negative integers are held unsigned; values built in
        // code may be held signed.
        const bool large = member.is_number_unsigned()
                               ? member.get<std::uint64_t>() >= kFirstInexact
                               : member.get<std::int64_t>() >= static_cast<std::int64_t>(kFirstInexact);
        if (large && is_window_id_name(name)) {
          member = member.is_number_unsigned() ? std::to_string(member.get<std::uint64_t>())
                                               : std::to_string(member.get<std::int64_t>());
        }
      }
      frame.next = i;
    } else {
      auto& elements = frame.container->get_ref<Json::array_t&>();
      const std::size_t count = elements.size();
      std::size_t i = frame.next;
      for (; i < count; ++i) {
        if (elements[i].is_structured()) {
          descend = &elements[i];
          ++i;
          break;
        }
      }
      frame.next = i;
    }
    if (descend != nullptr) {
      frames.push_back({descend, 0});  // `frame` is not used past this point
    } else {
      frames.pop_back();
    }
  }
}

Json contract_tools_list() {
  Json tools = Json::array();
  for (const auto& entry : contract_catalog().tools) {
    Json tool = Json::object();
    tool["name"] = entry.name;
    tool["description"] = entry.description;
    tool["inputSchema"] = entry.input_schema;
    if (auto output = tool_output_schema(entry.name)) {
      tool["outputSchema"] = std::move(*output);
    }
    Json annotations = Json::object();
    annotations["readOnlyHint"] = entry.read_only_hint;
    annotations["destructiveHint"] = entry.destructive_hint;
    annotations["idempotentHint"] = entry.idempotent_hint;
    annotations["openWorldHint"] = entry.open_world_hint;
    tool["annotations"] = std::move(annotations);
    tools.push_back(std::move(tool));
  }
  Json out = Json::object();
  out["tools"] = std::move(tools);
  return out;
}

}  // namespace zor::driver::contract
