#pragma once

// A trusted session on a fixture's runtime, built directly, and a tool that
// keeps the arguments it was called with.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/contract/tool_result.h"
#include "driver/sdk/runtime/runtime.h"

namespace zor::driver::sdk::runtime::testing {

// Every call goes through the whole call sequence, which admits only tools
// with a reviewed risk: the tests' own tools stand in under the names of
// read-only tools. The meeting, until-stopped and hold tools take names the
// Windows build never registers, so no real tool of the build stands where
// one is expected.
inline constexpr const char* kKeepTool = "get_screen_size";
inline constexpr const char* kMeetTool = "check_for_update";
inline constexpr const char* kUntilStoppedTool = "probe";
inline constexpr const char* kHoldTool = "list_spaces";

class ArgumentKeepingTool final : public core::tool::Tool {
 public:
  ArgumentKeepingTool(std::string name, core::tool::ToolResult answer)
      : definition_{std::move(name), "", Json::object(), {}}, answer_(std::move(answer)) {}
  const core::tool::ToolDefinition& definition() const override { return definition_; }
  core::tool::ToolResult call(const core::tool::CallContext&, Json arguments) const override {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(arguments));
    return answer_;
  }
  std::vector<Json> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  core::tool::ToolDefinition definition_;
  core::tool::ToolResult answer_;
  mutable std::mutex mutex_;
  mutable std::vector<Json> calls_;
};

// A session labelled `label` whose context is entered in the runtime's
// context registry under a fresh key.
inline std::shared_ptr<TrustedRuntimeSession> open_session(const std::shared_ptr<EmbeddedRuntime>& runtime,
                                                           std::string label, const Clock& clock,
                                                           std::uint8_t key_byte = 1) {
  auto context = std::make_shared<core::authz::SessionAuthorizationContext>();
  context->runtime_id = runtime->runtime_id();
  context->public_session = label;
  context->authorization =
      std::make_shared<core::authz::SessionAuthorization>(clock, core::authz::SessionAuthorizationLimits{});
  core::authz::TrustedSessionHandle key;
  key.key.fill(key_byte);
  key.runtime_id = runtime->runtime_id();
  runtime->authorization->contexts.enter(key.key, context);
  auto session = std::make_shared<TrustedRuntimeSession>();
  session->label = std::move(label);
  session->runtime = runtime;
  session->authorization_registry = runtime->authorization;
  session->context = std::move(context);
  session->key = key;
  return session;
}

}  // namespace zor::driver::sdk::runtime::testing
