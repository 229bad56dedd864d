#include "driver/core/pipeline/completion.h"

#include <algorithm>
#include <array>
#include <vector>

#include "driver/contract/facts/tool_facts.h"

#include "driver/core/consent/launched_processes.h"

namespace zor::driver::core::pipeline {

namespace completion_data {

// The deprecated tools and the tools never recorded as turns, in record
// order, gathered once from the records.
const std::vector<DeprecatedTool>& deprecated() {
  static const std::vector<DeprecatedTool> list = [] {
    std::vector<DeprecatedTool> out;
    for (const contract::ToolFacts& facts : contract::all_tool_facts()) {
      if (!facts.deprecated_instead.value.empty()) out.push_back({facts.name, facts.deprecated_instead.value});
    }
    return out;
  }();
  return list;
}

const std::vector<std::string_view>& never_recorded() {
  static const std::vector<std::string_view> list = [] {
    std::vector<std::string_view> out;
    for (const contract::ToolFacts& facts : contract::all_tool_facts()) {
      if (facts.never_recorded_as_turn.value) out.push_back(facts.name);
    }
    return out;
  }();
  return list;
}

}  // namespace completion_data

std::span<const DeprecatedTool> deprecated_tools() { return completion_data::deprecated(); }

std::string deprecation_note(const contract::ToolFacts* tool) {
  if (tool == nullptr || tool->deprecated_instead.value.empty()) {
    return {};
  }
  std::string note = "Deprecated: `";
  note += tool->name;
  note += "` still works but will be removed in the first Zor Driver release after ";
  note += kDeprecatedToolRemovalDate;
  note += ". Instead: ";
  note += tool->deprecated_instead.value;
  note += '.';
  return note;
}

std::string deprecation_note(std::string_view tool) { return deprecation_note(contract::find_tool_facts(tool)); }

std::span<const std::string_view> never_recorded_tools() { return completion_data::never_recorded(); }

bool never_recorded_as_turn(const contract::ToolFacts* tool) {
  return tool != nullptr && tool->never_recorded_as_turn.value;
}

bool never_recorded_as_turn(std::string_view tool) { return never_recorded_as_turn(contract::find_tool_facts(tool)); }

std::string legacy_name_note(std::string_view requested, std::string_view canonical) {
  std::string note = "Note: `";
  note += requested;
  note += "` is deprecated and will be removed in a future release; call `";
  note += canonical;
  note += "` instead.";
  return note;
}

std::string launched_process_registry_key(const session::CallSessionIdentity& binding,
                                          const authz::SessionAuthorizationContext& context) {
  return binding.session_label ? *binding.session_label : consent::launched_process_key(context, std::nullopt);
}

contract::ToolResult output_mismatch_result(OutputMismatch kind, std::string_view tool, std::string_view detail) {
  const bool action = kind == OutputMismatch::action_outcome;
  std::string text = action ? "internal action outcome mismatch for " : "internal typed output mismatch for ";
  text += tool;
  text += ": ";
  text += detail;
  text += "; the tool may have executed. Verify state before retrying.";
  return contract::tool_result_set_structured(
      contract::tool_error_result_from_string(std::move(text)),
      Json{{"code", action ? "action_outcome_mismatch" : "typed_output_mismatch"},
           {"execution_state", "unknown"},
           {"tool", tool},
           {"detail", detail}});
}

}  // namespace zor::driver::core::pipeline
