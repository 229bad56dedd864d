#include "driver/contract/entries/entries.h"
#include "driver/contract/outputs/action_result.h"
#include "driver/contract/schema.h"

namespace zor::driver::contract::entries {

ToolContractEntry entry_of(std::string_view name, std::string_view description,
                           std::vector<std::string> capability_ids, Hints hints, bool portable_subset,
                           Json generated_input, std::string_view input_title) {
  ToolContractEntry entry;
  entry.name = name;
  entry.description = description;
  entry.capability_ids = std::move(capability_ids);
  entry.input_schema = schema::publish_input_schema(std::move(generated_input), input_title);
  entry.read_only_hint = hints.read_only;
  entry.destructive_hint = hints.destructive;
  entry.idempotent_hint = hints.idempotent;
  entry.open_world_hint = hints.open_world;
  entry.portable_subset = portable_subset;
  return entry;
}

ToolContractEntry with_output(ToolContractEntry entry, Json generated_output, std::string_view output_title,
                              OutputValidator validator) {
  entry.output_schema = schema::publish_output_schema(std::move(generated_output), output_title);
  entry.output_validator = validator;
  return entry;
}

ToolContractEntry with_action_result(ToolContractEntry entry) {
  entry.output_schema = action_result_output_schema();
  entry.output_validator = outputs::deserialize_action_result;
  return entry;
}

ToolContractEntry observation_entry(std::string_view name, std::string_view description,
                                    std::vector<std::string> capability_ids, bool idempotent, Json generated_input,
                                    std::string_view input_title, Json generated_output,
                                    std::string_view output_title, OutputValidator validator) {
  return with_output(entry_of(name, description, std::move(capability_ids), {true, false, idempotent, false}, true,
                              std::move(generated_input), input_title),
                     std::move(generated_output), output_title, validator);
}

}  // namespace zor::driver::contract::entries
