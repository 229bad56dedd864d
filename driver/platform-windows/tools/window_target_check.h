#pragma once

// The check in front of the ten window-action tools: a call that names both
// a process (`pid`) and a window (`window_id`) runs only when the window is
// live and belongs to that process. Everything else about the chain (its
// definition, its identity hooks) is the wrapped tool's.
//
// The check reads only JSON integers not below zero; any other form of
// either key (a negative or fractional number, a string, null) and a
// missing key pass the call through untouched for the tool's own readers
// to answer. A desktop `scope` passes only while the call names neither a
// pid nor a window: the tools act on a named window whatever the scope.
//
// Refusals are error results with one text item and a flat object as
// structured content, keys in this order: `code` ("window_target_mismatch"
// or "window_target_not_found"), `effect` "refused", `pid` (as received),
// `window_id`, and `owner_pid` for a window of another process.

#include <memory>
#include <string_view>

#include "driver/core/tool/tool.h"
#include "platform/platform.h"

namespace zor::driver::platform_windows::tools {

inline constexpr std::string_view kWindowTargetMismatch = "window_target_mismatch";

class WindowTargetCheckTool final : public core::tool::Tool {
 public:
  // `platform` is the desktop the window's owner is read from; it outlives
  // the tool and every probe the tool started.
  WindowTargetCheckTool(std::unique_ptr<core::tool::Tool> inner, platform::Platform& platform);

  // The wrapped tool's record itself.
  const core::tool::ToolDefinition& definition() const override;
  // The lane answer stays the interface's default (false): it is not the
  // wrapped tool's to give for a call this check admitted.
  bool holds_standing_grant(const core::tool::CallContext& context, std::string_view consent_class,
                            const Json& arguments) const override;
  std::expected<std::optional<Json>, core::tool::ProtectedResourceError> protected_resource_identity(
      const core::tool::CallContext& context, std::string_view operation, const Json& arguments) const override;
  std::expected<void, core::tool::ProtectedResourceError> reprove_protected_resource(
      const core::tool::CallContext& context, std::string_view operation, const Json& arguments,
      const Json& confirmed) const override;
  // The check, then the wrapped tool's `call` with the arguments exactly as
  // received.
  core::tool::ToolResult call(const core::tool::CallContext& context, Json arguments) const override;

  const core::tool::Tool& inner() const { return *inner_; }

 private:
  std::unique_ptr<core::tool::Tool> inner_;
  platform::Platform* platform_;
};

}  // namespace zor::driver::platform_windows::tools
