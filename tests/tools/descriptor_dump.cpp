// Writes the authorization descriptor of a registry holding every tool of the
// published contract, registered in the contract's order with their contract
// definitions and no permission policy, for the peer test:
// {"descriptor": {"tools": [...], "capability_version": …, …}}
#include <cstdio>
#include <memory>

#include "common/json.h"
#include "driver/contract/catalog.h"
#include "driver/core/tool/descriptor.h"

namespace {

using namespace zor::driver::core::tool;

class ContractTool final : public Tool {
 public:
  explicit ContractTool(std::string_view name)
      : definition_(definition_from_contract(process_contract_catalog(), name)) {}
  const ToolDefinition& definition() const override { return definition_; }
  ToolResult call(const CallContext&, zor::Json) const override {
    return zor::driver::contract::tool_result_text("ok");
  }

 private:
  ToolDefinition definition_;
};

}  // namespace

int main() {
  ToolRegistry registry;
  for (const auto& entry : zor::driver::contract::contract_catalog().tools) {
    registry.register_tool(std::make_unique<ContractTool>(entry.name));
  }
  zor::Json out = zor::Json::object();
  out["descriptor"] = build_authorization_descriptor(registry, ToolListPolicies{});
  std::puts(zor::compact(out).c_str());
  return 0;
}
