#pragma once

// The tools of one driver runtime, by name. Filled once while the runtime is
// assembled, then shared read-only by every call, so lookups take no lock.
// Each registered tool carries what admission derives from its definition,
// built on the first call that needs it and kept until the tool is replaced.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "driver/contract/jsonschema/validator.h"
#include "driver/core/tool/input_schema.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::pipeline {
struct DriverContext;
}  // namespace zor::driver::core::pipeline

namespace zor::driver::core::tool {

// One registered tool and the argument names its augmented input schema
// declares. The names are derived from the tool's definition (against the
// process's contract) on first use, once even when several calls ask at the
// same time; a tool registered again under the name gets a new entry, so a
// call never checks against the schema of the tool it replaced.
class RegisteredTool {
 public:
  explicit RegisteredTool(std::shared_ptr<Tool> tool) : tool_(std::move(tool)) {}
  RegisteredTool(const RegisteredTool&) = delete;
  RegisteredTool& operator=(const RegisteredTool&) = delete;

  const std::shared_ptr<Tool>& tool() const { return tool_; }
  const DeclaredArguments& declared_arguments() const;
  // The augmented input schema compiled for checking a call's arguments in
  // full (required members, types, bounds, item counts, enums), once per
  // registered tool; the compiler's message when the schema cannot be
  // compiled, so that the call is refused instead of passing unchecked.
  const std::expected<contract::jsonschema::CompiledSchema, std::string>& compiled_input_schema() const;

 private:
  std::shared_ptr<Tool> tool_;
  mutable std::once_flag declared_once_;
  mutable DeclaredArguments declared_;
  mutable std::once_flag compiled_once_;
  mutable std::optional<std::expected<contract::jsonschema::CompiledSchema, std::string>> compiled_;
};

class ToolRegistry {
 public:
  ToolRegistry() = default;
  ToolRegistry(const ToolRegistry&) = delete;
  ToolRegistry& operator=(const ToolRegistry&) = delete;

  // Takes ownership of `tool` under its definition's name. A name registered
  // again replaces the earlier tool (which is destroyed) and keeps the place
  // the name first had in the order, so the tool list names it once.
  void register_tool(std::unique_ptr<Tool> tool);
  // The same for a tool object that others share (a tool built over tools
  // registered before it keeps references to them).
  void register_shared(std::shared_ptr<Tool> tool);

  // Exact, case-sensitive lookup. Aliases are resolved by the caller.
  const Tool* lookup(std::string_view name) const;
  // A shared reference to the registered object, or null.
  std::shared_ptr<Tool> shared(std::string_view name) const;
  // The registered entry, or null; it lives until the name is registered
  // again or the registry goes.
  const RegisteredTool* find(std::string_view name) const;

  // Names in registration order.
  const std::vector<std::string>& names() const { return names_; }
  std::size_t size() const { return names_.size(); }
  // Counts the registrations (a replacement included): what was derived
  // from the registry's tools (the tool list's text) is stale once it moves.
  std::uint64_t generation() const { return generation_; }

  // The window an argument object's "element_token" was read from, as
  // (pid, window_id): none for no token, an unknown one, or a registry
  // without the hook. Set while the runtime is assembled, before calls.
  using ElementTokenWindowResolver =
      std::function<std::optional<std::pair<std::int64_t, std::uint64_t>>(const Json& arguments)>;
  void set_element_token_window_resolver(ElementTokenWindowResolver resolver) {
    element_token_window_resolver_ = std::move(resolver);
  }
  std::optional<std::pair<std::int64_t, std::uint64_t>> element_token_window(const Json& arguments) const {
    if (!element_token_window_resolver_) return std::nullopt;
    return element_token_window_resolver_(arguments);
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::unique_ptr<RegisteredTool>, Hash, std::equal_to<>> tools_;
  std::uint64_t generation_ = 0;
  ElementTokenWindowResolver element_token_window_resolver_;
};

// Where a tool that calls other tools finds the registry it is itself part
// of, and the driver context its nested calls run under. Set once set-up
// has finished (the runtime that owns the registry fills both when its
// driver context exists); holds only weak references. The lock is held
// only while a reference is read or replaced.
class RegistrySlot {
 public:
  void set(const std::shared_ptr<const ToolRegistry>& registry);
  void set(const std::shared_ptr<const ToolRegistry>& registry,
           const std::shared_ptr<const pipeline::DriverContext>& driver);
  // The registry, or null before set-up finished or after it is gone.
  std::shared_ptr<const ToolRegistry> get() const;
  // The driver context, or null before set-up finished, when only the
  // registry was set, or after the runtime is gone. Holding it keeps the
  // runtime's context alive.
  std::shared_ptr<const pipeline::DriverContext> driver() const;

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<const ToolRegistry> registry_;
  std::weak_ptr<const pipeline::DriverContext> driver_;
};

}  // namespace zor::driver::core::tool
