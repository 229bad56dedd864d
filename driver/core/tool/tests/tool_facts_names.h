#pragma once

// The names the tool-facts tests ask about.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "driver/contract/facts/tool_facts.h"

namespace zor::driver::core::test {

// Names no driver tool has, asked so that a lookup's answer for a stranger
// (another embedder's tool, a near miss, a prefix rule) stays as it was.
inline constexpr std::array<std::string_view, 8> kToolFactsProbeNames{
    "", "Zoom", "zoom ", "get_app_state", "browser_unknown", "browser_", "unknown_tool", "page[action=get_text]"};

// The driver's tool names: those of the tool records.
inline std::vector<std::string> tool_facts_tool_names() {
  std::vector<std::string> names;
  for (const contract::ToolFacts& facts : contract::all_tool_facts()) names.emplace_back(facts.name);
  return names;
}

}  // namespace zor::driver::core::test
