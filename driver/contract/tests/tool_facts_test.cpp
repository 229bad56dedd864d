// The tool records are complete: every tool of the contract has one, and
// every record states every fact.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "driver/contract/catalog.h"
#include "driver/contract/facts/tool_facts.h"

namespace zor::driver::contract {
namespace {

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : ", ") + part;
  return out;
}

TEST(ToolFacts, EveryRecordStatesEveryFact) {
  ASSERT_FALSE(all_tool_facts().empty());
  for (const ToolFacts& facts : all_tool_facts()) {
    const std::vector<std::string> missing = missing_tool_facts(facts);
    EXPECT_TRUE(missing.empty()) << "the record of " << facts.name << " leaves unstated: " << joined(missing);
  }
}

TEST(ToolFacts, EveryToolOfTheContractHasARecord) {
  for (const ToolContractEntry& entry : contract_catalog().tools) {
    EXPECT_NE(find_tool_facts(entry.name), nullptr) << entry.name << " has a contract entry and no tool record";
  }
}

TEST(ToolFacts, LookupIsByExactName) {
  for (const ToolFacts& facts : all_tool_facts()) {
    EXPECT_EQ(find_tool_facts(facts.name), &facts) << facts.name;
    EXPECT_EQ(find_tool_facts(std::string(facts.name) + " "), nullptr) << facts.name;
  }
  for (const std::string_view other : {"", "Zoom", "zoom ", " zoom", "ZOOM", "zoo", "zoomx"}) {
    EXPECT_EQ(find_tool_facts(other), nullptr) << other;
  }
  EXPECT_EQ(tool_fact("no_such_tool", &ToolFacts::action_result, true), true);
  EXPECT_EQ(tool_fact("click", &ToolFacts::action_result, false), true);
}

// Each adapter's published operations are the records' operations of its
// id in the order of their places: the places of one adapter are 0, 1, …
// with no gap and no repeat, and each pattern names its own tool.
TEST(ToolFacts, AdapterOperationPlacesFormEachAdaptersList) {
  std::map<std::string_view, std::vector<std::pair<int, std::string_view>>> places;
  for (const ToolFacts& facts : all_tool_facts()) {
    for (const AdapterOperation& operation : facts.adapter_operations.value) {
      places[operation.adapter_id].emplace_back(operation.place, facts.name);
      const std::string_view pattern = operation.pattern;
      EXPECT_TRUE(pattern.starts_with(facts.name) &&
                  (pattern.size() == facts.name.size() || pattern[facts.name.size()] == '['))
          << facts.name << " publishes " << pattern;
    }
  }
  for (auto& [adapter, list] : places) {
    std::ranges::sort(list);
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].first, static_cast<int>(i)) << adapter << " at " << list[i].second;
    }
  }
}

}  // namespace
}  // namespace zor::driver::contract
