#include "driver/core/tool/registry.h"

namespace zor::driver::core::tool {

const DeclaredArguments& RegisteredTool::declared_arguments() const {
  std::call_once(declared_once_, [this] {
    const ToolDefinition& definition = tool_->definition();
    declared_ = tool::declared_arguments(definition.name, definition.input_schema);
  });
  return declared_;
}

const std::expected<contract::jsonschema::CompiledSchema, std::string>& RegisteredTool::compiled_input_schema() const {
  std::call_once(compiled_once_, [this] {
    const ToolDefinition& definition = tool_->definition();
    compiled_.emplace(
        contract::jsonschema::CompiledSchema::compile(augment_tool_input_schema(definition.name, definition.input_schema)));
  });
  return *compiled_;
}

void ToolRegistry::register_tool(std::unique_ptr<Tool> tool) { register_shared(std::shared_ptr<Tool>(std::move(tool))); }

void ToolRegistry::register_shared(std::shared_ptr<Tool> tool) {
  if (!tool) {
    return;
  }
  std::string name = tool->definition().name;
  ++generation_;
  auto found = tools_.find(name);
  if (found != tools_.end()) {
    // The replaced tool is destroyed here, with what was derived from its
    // definition; its name keeps its first place.
    found->second = std::make_unique<RegisteredTool>(std::move(tool));
    return;
  }
  names_.push_back(name);
  tools_.emplace(std::move(name), std::make_unique<RegisteredTool>(std::move(tool)));
}

const RegisteredTool* ToolRegistry::find(std::string_view name) const {
  auto found = tools_.find(name);
  return found == tools_.end() ? nullptr : found->second.get();
}

const Tool* ToolRegistry::lookup(std::string_view name) const {
  const RegisteredTool* entry = find(name);
  return entry == nullptr ? nullptr : entry->tool().get();
}

std::shared_ptr<Tool> ToolRegistry::shared(std::string_view name) const {
  const RegisteredTool* entry = find(name);
  return entry == nullptr ? nullptr : entry->tool();
}

void RegistrySlot::set(const std::shared_ptr<const ToolRegistry>& registry) {
  std::lock_guard lock(mutex_);
  registry_ = registry;
}

void RegistrySlot::set(const std::shared_ptr<const ToolRegistry>& registry,
                       const std::shared_ptr<const pipeline::DriverContext>& driver) {
  std::lock_guard lock(mutex_);
  registry_ = registry;
  driver_ = driver;
}

std::shared_ptr<const ToolRegistry> RegistrySlot::get() const {
  std::lock_guard lock(mutex_);
  return registry_.lock();
}

std::shared_ptr<const pipeline::DriverContext> RegistrySlot::driver() const {
  std::lock_guard lock(mutex_);
  return driver_.lock();
}

}  // namespace zor::driver::core::tool
