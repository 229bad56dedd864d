#include "driver/core/pipeline/nested_entry.h"

#include <utility>
#include <vector>

#include "driver/core/authz/call_authorization.h"
#include "driver/core/pipeline/post_action_wait.h"

namespace zor::driver::core::pipeline {
// Named rather than anonymous: the library is built as one unit.
namespace nested_entry_steps {

void remove_internal_members(Json& arguments) {
  if (!arguments.is_object()) {
    return;
  }
  // Erasing keeps the other members' order in an ordered object.
  std::vector<std::string> internal;
  for (auto member = arguments.begin(); member != arguments.end(); ++member) {
    if (member.key().starts_with('_')) {
      internal.push_back(member.key());
    }
  }
  for (const std::string& key : internal) {
    arguments.erase(key);
  }
}

std::expected<contract::ToolResult, Cancelled> inherited_authority_call(const DriverContext& driver,
                                                                        std::string tool_name, Json arguments,
                                                                        const tool::CallContext& calling) {
  remove_internal_members(arguments);
  if (calling.authority && calling.authority->public_session) {
    const std::string& label = *calling.authority->public_session;
    if (!arguments.is_object()) {
      return authz::permission_denied_refusal(kNestedObjectRequiredText);
    }
    if (const auto named = arguments.find("session");
        named != arguments.end() && named->is_string() && named->get_ref<const std::string&>() != label) {
      return authz::permission_denied_refusal(kNestedSessionMismatchText);
    }
    // A member of any other type is replaced in its place, a missing one
    // appended.
    arguments["session"] = label;
  }

  ToolCallRequest request;
  request.tool_name = std::move(tool_name);
  request.arguments = std::move(arguments);
  request.authority = CallAuthority{calling.authority, calling.authority_bound};
  request.options = calling.inherited.options;
  request.options.native_window_pixels = false;
  request.bound_session = calling.inherited.bound_session;
  request.transport_label = calling.inherited.transport_label;

  tool::CallContext context;
  context.stop = calling.stop;
  context.deadline = calling.deadline;
  context.connection_key = calling.connection_key;
  context.runtime_namespace = calling.runtime_namespace;
  context.batch_step = calling.batch_step;
  return call_tool_with_post_action_wait(driver, std::move(request), std::move(context));
}

std::expected<contract::ToolResult, Cancelled> own_authority_call(const DriverContext& driver, std::string tool_name,
                                                                  Json arguments, AuthorizationConfigCache& configs) {
  auto config = configs.config();
  if (!config) {
    return authz::permission_denied_refusal(std::string(kInvalidAuthorizationConfigPrefix) + config.error());
  }
  auto derived = configs.derive(**config);
  if (!derived) {
    return authz::permission_denied_refusal(std::string(kInvalidAuthorizationConfigPrefix) + derived.error());
  }
  ToolCallRequest request;
  request.tool_name = std::move(tool_name);
  request.arguments = std::move(arguments);
  request.authority = CallAuthority{std::move(*derived), false};
  return call_tool_with_post_action_wait(driver, std::move(request), tool::CallContext{});
}

}  // namespace nested_entry_steps


std::expected<std::shared_ptr<const AuthorizationConfig>, std::string> AuthorizationConfigCache::config() {
  std::lock_guard lock(mutex_);
  if (std::holds_alternative<std::monostate>(slot_)) {
    auto loaded = load_ ? load_() : std::expected<AuthorizationConfig, std::string>(std::unexpected("no loader"));
    if (loaded) {
      slot_ = std::make_shared<const AuthorizationConfig>(std::move(*loaded));
    } else {
      slot_ = std::move(loaded.error());
    }
  }
  if (const auto* failed = std::get_if<std::string>(&slot_)) {
    return std::unexpected(*failed);
  }
  return std::get<std::shared_ptr<const AuthorizationConfig>>(slot_);
}

AuthorizationConfigCache& process_authorization_config_cache() {
  static AuthorizationConfigCache* cache = new AuthorizationConfigCache(
      []() -> std::expected<AuthorizationConfig, std::string> { return authz::environment_runtime_ceiling(); },
      [](const AuthorizationConfig& config) {
        return authz::compatibility_authorization_from_environment(config);
      });
  return *cache;
}

std::expected<contract::ToolResult, Cancelled> bind_nested_action_to_session(const DriverContext& driver,
                                                                             std::string tool_name, Json arguments,
                                                                             const tool::CallContext* calling,
                                                                             AuthorizationConfigCache* configs) {
  if (calling != nullptr) {
    return nested_entry_steps::inherited_authority_call(driver, std::move(tool_name), std::move(arguments), *calling);
  }
  return nested_entry_steps::own_authority_call(driver, std::move(tool_name), std::move(arguments),
                            configs != nullptr ? *configs : process_authorization_config_cache());
}

}  // namespace zor::driver::core::pipeline
