// The authorization descriptor against the contract's own tools list, for a
// registry holding the same tools: the 28 contract tools, registered with
// their contract definitions, no permission policy configured. Both are
// timed in the same run so the ratio holds on a loaded machine.
#include <benchmark/benchmark.h>

#include <memory>

#include "driver/contract/catalog.h"
#include "driver/core/tool/descriptor.h"

namespace zor::driver::core::tool {
namespace {

class ContractTool final : public Tool {
 public:
  explicit ContractTool(std::string_view name)
      : definition_(definition_from_contract(process_contract_catalog(), name)) {}
  const ToolDefinition& definition() const override { return definition_; }
  ToolResult call(const CallContext&, Json) const override { return contract::tool_result_text("ok"); }

 private:
  ToolDefinition definition_;
};

const ToolRegistry& contract_registry() {
  static const auto registry = [] {
    auto out = std::make_unique<ToolRegistry>();
    for (const auto& entry : contract::contract_catalog().tools) {
      out->register_tool(std::make_unique<ContractTool>(entry.name));
    }
    return out;
  }();
  return *registry;
}

void BM_ContractToolsList(benchmark::State& state) {
  contract::contract_catalog();
  for (auto _ : state) {
    benchmark::DoNotOptimize(contract::contract_tools_list());
  }
}
BENCHMARK(BM_ContractToolsList)->Unit(benchmark::kMicrosecond);

void BM_AuthorizationDescriptor(benchmark::State& state) {
  const ToolRegistry& registry = contract_registry();
  const ToolListPolicies none;
  benchmark::DoNotOptimize(build_authorization_descriptor(registry, none));
  for (auto _ : state) {
    benchmark::DoNotOptimize(build_authorization_descriptor(registry, none));
  }
  state.counters["tools"] = static_cast<double>(registry.size());
}
BENCHMARK(BM_AuthorizationDescriptor)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zor::driver::core::tool
