#include "driver/core/tool/tool.h"

#include "driver/contract/catalog.h"
#include "driver/contract/schema.h"

namespace zor::driver::core::tool {

bool Tool::background_call_needs_no_lane(const Json&) const { return false; }

bool Tool::holds_standing_grant(const CallContext&, std::string_view, const Json&) const { return false; }

std::expected<std::optional<Json>, ProtectedResourceError> Tool::protected_resource_identity(const CallContext&,
                                                                                             std::string_view,
                                                                                             const Json&) const {
  return std::optional<Json>{};
}

std::expected<void, ProtectedResourceError> Tool::reprove_protected_resource(const CallContext& context,
                                                                             std::string_view operation,
                                                                             const Json& arguments,
                                                                             const Json& confirmed) const {
  auto fresh = protected_resource_identity(context, operation, arguments);
  if (!fresh) {
    return std::unexpected(std::move(fresh.error()));
  }
  if (!fresh->has_value()) {
    return std::unexpected(ProtectedResourceError("the protected resource identity cannot be re-proven"));
  }
  if (!strict_equal(**fresh, confirmed)) {
    return std::unexpected(ProtectedResourceError("the protected resource identity changed before dispatch"));
  }
  return {};
}

namespace {

class ProcessContractCatalog final : public ContractCatalogView {
 public:
  std::optional<ContractEntryView> find_entry(std::string_view name) const override {
    const contract::ToolContractEntry* entry = contract::find_contract_entry(name);
    if (entry == nullptr) {
      return std::nullopt;
    }
    return ContractEntryView{entry->name, entry->description, &entry->input_schema,
                             ToolAnnotations{entry->read_only_hint, entry->destructive_hint, entry->idempotent_hint,
                                             entry->open_world_hint}};
  }
};

}  // namespace

const ContractCatalogView& process_contract_catalog() {
  static const ProcessContractCatalog catalog;
  return catalog;
}

ToolDefinition definition_from_contract(const ContractCatalogView& catalog, std::string_view name) {
  auto entry = catalog.find_entry(name);
  if (!entry || entry->input_schema == nullptr) {
    // A tool the contract should describe and does not: no input reaches it.
    contract::schema::contract_fault("canonical contract missing " + std::string(name));
  }
  return ToolDefinition{std::string(entry->name), std::string(entry->description), *entry->input_schema,
                        entry->annotations};
}

}  // namespace zor::driver::core::tool
