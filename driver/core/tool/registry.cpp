#include "driver/core/tool/registry.h"

namespace zor::driver::core::tool {

void ToolRegistry::register_tool(std::unique_ptr<Tool> tool) { register_shared(std::shared_ptr<Tool>(std::move(tool))); }

void ToolRegistry::register_shared(std::shared_ptr<Tool> tool) {
  if (!tool) {
    return;
  }
  std::string name = tool->definition().name;
  auto found = tools_.find(name);
  if (found != tools_.end()) {
    // The replaced tool is destroyed here; its name keeps its first place.
    found->second = std::move(tool);
    return;
  }
  names_.push_back(name);
  tools_.emplace(std::move(name), std::move(tool));
}

const Tool* ToolRegistry::lookup(std::string_view name) const {
  auto found = tools_.find(name);
  return found == tools_.end() ? nullptr : found->second.get();
}

std::shared_ptr<Tool> ToolRegistry::shared(std::string_view name) const {
  auto found = tools_.find(name);
  return found == tools_.end() ? nullptr : found->second;
}

void RegistrySlot::set(const std::shared_ptr<const ToolRegistry>& registry) {
  std::lock_guard lock(mutex_);
  registry_ = registry;
}

std::shared_ptr<const ToolRegistry> RegistrySlot::get() const {
  std::lock_guard lock(mutex_);
  return registry_.lock();
}

}  // namespace zor::driver::core::tool
