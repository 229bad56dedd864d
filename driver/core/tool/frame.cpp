#include "driver/core/tool/frame.h"

#include <algorithm>

#include "driver/contract/catalog.h"
#include "driver/contract/schema.h"
#include "driver/core/tool/input_schema.h"

namespace zor::driver::core::tool {

ToolDefinition hand_built_definition(HandBuiltTool tool) {
  Json properties = Json::object();
  if (tool.with_session) {
    properties["session"] = session_label_property_schema();
  }
  for (auto& property : tool.properties) {
    properties[property.name] = std::move(property.schema);
  }
  Json schema = Json::object();
  schema["type"] = "object";
  if (!tool.required.empty()) {
    Json required = Json::array();
    for (auto& name : tool.required) {
      required.push_back(std::move(name));
    }
    schema["required"] = std::move(required);
  }
  schema["properties"] = std::move(properties);
  schema["additionalProperties"] = false;
  return ToolDefinition{std::string(tool.name), std::string(tool.description), std::move(schema), tool.annotations};
}

Json described_property(std::string_view type, std::string_view description) {
  Json out = Json::object();
  out["type"] = type;
  out["description"] = description;
  return out;
}

Json keep_contract_members(std::string_view tool_name, const Json& arguments) {
  if (!arguments.is_object()) {
    return arguments;
  }
  const auto& index = contract::build_tool_validator_index();
  const auto found = index.find(tool_name);
  if (found == index.end()) {
    contract::schema::contract_fault("typed tool input is indexed in the published contract");
  }
  const std::vector<std::string>& declared = found->second.input_property_names;  // sorted as bytes
  Json kept = Json::object();
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    if (std::binary_search(declared.begin(), declared.end(), it.key())) {
      kept.get_ref<Json::object_t&>().emplace_back(it.key(), it.value());
    }
  }
  return kept;
}

}  // namespace zor::driver::core::tool
