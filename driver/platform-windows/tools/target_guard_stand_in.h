#pragma once

// STAND-IN for the window-target check in front of the window-action tools,
// which the window tools' shared module replaces: it forwards everything to
// the tool it wraps (the check itself, the refusal of an explicit pid and
// window that do not belong together, comes with the replacement). Its
// lane answer is the interface's default, as the real check's is.

#include <memory>
#include <utility>

#include "driver/core/tool/tool.h"

namespace zor::driver::platform_windows::tools {

class WindowsTargetGuard final : public core::tool::Tool {
 public:
  explicit WindowsTargetGuard(std::unique_ptr<core::tool::Tool> inner) : inner_(std::move(inner)) {}

  const core::tool::ToolDefinition& definition() const override { return inner_->definition(); }
  bool holds_standing_grant(const core::tool::CallContext& context, std::string_view consent_class,
                            const Json& arguments) const override {
    return inner_->holds_standing_grant(context, consent_class, arguments);
  }
  std::expected<std::optional<Json>, core::tool::ProtectedResourceError> protected_resource_identity(const core::tool::CallContext& context,
                                                                              std::string_view operation,
                                                                              const Json& arguments) const override {
    return inner_->protected_resource_identity(context, operation, arguments);
  }
  std::expected<void, core::tool::ProtectedResourceError> reprove_protected_resource(const core::tool::CallContext& context,
                                                              std::string_view operation, const Json& arguments,
                                                              const Json& confirmed) const override {
    return inner_->reprove_protected_resource(context, operation, arguments, confirmed);
  }
  core::tool::ToolResult call(const core::tool::CallContext& context, Json arguments) const override {
    return inner_->call(context, std::move(arguments));
  }

  const core::tool::Tool& inner() const { return *inner_; }

 private:
  std::unique_ptr<core::tool::Tool> inner_;
};

}  // namespace zor::driver::platform_windows::tools
