#include "driver/sdk/mcp/embedded_host.h"

#include <utility>

#include "common/json_text.h"
#include "driver/core/authz/permission_modes.h"
#include "driver/core/protocol/mcp_result.h"

namespace zor::driver::sdk::mcp {
namespace {

std::unexpected<McpFailure> internal(std::string message) {
  return std::unexpected(McpFailure{kInternalError, std::move(message)});
}

// A driver failure on the way to the tool, as a tool result a program
// reads: the text and a code.
Json driver_failure_result(const SdkError& error) {
  const std::string text = error.text();
  Json result = Json::object();
  result["content"] = Json::array({Json{{"type", "text"}, {"text", text}}});
  result["isError"] = true;
  result["structuredContent"] = Json{{"code", "driver_failure"}, {"message", text}};
  return result;
}

std::optional<std::string> environment_manifest(const core::home::Environment& environment) {
  for (const std::string_view name : {core::authz::kCapabilityManifestVariable, core::authz::kSessionPolicyVariable}) {
    if (auto value = environment.get(name); value && !value->empty()) {
      return std::move(*value);
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<StdioDriverPlan, std::string> stdio_driver_plan(const core::home::Environment& environment) {
  auto mode = core::authz::read_environment_permission_mode(environment);
  if (!mode) {
    return std::unexpected(std::move(mode.error()));
  }
  StdioDriverPlan plan;
  plan.driver.claude_code_compatibility = false;
  plan.driver.authorization.allowed_modes = {*mode};
  plan.driver.authorization.compatibility_mode = *mode;
  // The launching environment has already acknowledged unrestricted mode
  // (its approval switch), or the mode read above would have failed.
  plan.driver.authorization.unrestricted_acknowledged = *mode == PermissionMode::unrestricted;
  plan.driver.authorization.max_session_ttl_seconds = kStdioSessionTtlSeconds;
  plan.driver.authorization.max_idle_ttl_seconds = kStdioSessionIdleTtlSeconds;
  plan.session.mode = *mode;
  plan.session.ttl_seconds = kStdioSessionTtlSeconds;
  plan.session.idle_ttl_seconds = kStdioSessionIdleTtlSeconds;
  plan.session.capability_manifest_path = environment_manifest(environment);
  return plan;
}

EmbeddedMcpHost::EmbeddedMcpHost(std::shared_ptr<DriverBackend> backend, TrustedSessionOptions session)
    : backend_(std::move(backend)), session_options_(std::move(session)) {}

EmbeddedMcpHost::EmbeddedMcpHost(std::string failure) : failure_(std::move(failure)) {}

namespace {

// The tools of the driver's listing text.
std::expected<Json, McpFailure> tools_of_listing(std::string_view text) {
  auto parsed = read_json_text(text);
  if (!parsed) {
    return internal("the driver's tools/list: " + parsed.error().text());
  }
  if (parsed->is_object()) {
    if (auto tools = parsed->find("tools"); tools != parsed->end()) {
      return std::move(*tools);
    }
  }
  return std::move(*parsed);
}

}  // namespace

std::expected<Json, McpFailure> EmbeddedMcpHost::list_tools() {
  if (failure_) {
    return internal(*failure_);
  }
  auto text = driver_list_tools(*backend_);
  if (!text) {
    return internal(text.error().text());
  }
  return tools_of_listing(*text);
}

std::expected<std::shared_ptr<const std::string>, McpFailure> EmbeddedMcpHost::tools_list_result_line() {
  if (failure_) {
    return internal(*failure_);
  }
  auto text = driver_list_tools_text(*backend_);
  if (!text) {
    return internal(text.error().text());
  }
  return list_bytes_.bytes_for(std::move(*text), [](std::string_view listing) -> std::expected<std::string, McpFailure> {
    auto tools = tools_of_listing(listing);
    if (!tools) {
      return std::unexpected(std::move(tools.error()));
    }
    return mcp_line_text(mcp_tools_list_result(std::move(*tools)));
  });
}


std::expected<std::shared_ptr<BoundSession>, SdkError> EmbeddedMcpHost::session_for_call() {
  std::lock_guard lock(mutex_);
  if (session_) {
    return session_;
  }
  TrustedSessionOptions options = session_options_;
  options.public_session = std::string(kStdioSessionPrefix) + std::to_string(binds_ + 1);
  auto bound = sdk_service_bind_session(*backend_, options);
  if (!bound) {
    return std::unexpected(std::move(bound.error()));
  }
  ++binds_;
  session_ = *bound;
  label_ = std::move(options.public_session);
  return std::move(*bound);
}

void EmbeddedMcpHost::forget_session(const std::shared_ptr<BoundSession>& ended) {
  std::lock_guard lock(mutex_);
  if (session_ == ended) {
    session_.reset();
    label_.clear();
  }
}

std::optional<std::string> EmbeddedMcpHost::session_label() const {
  std::lock_guard lock(mutex_);
  if (!session_) {
    return std::nullopt;
  }
  return label_;
}

std::expected<Json, McpFailure> EmbeddedMcpHost::call_tool(std::string_view name, const Json& arguments,
                                                           std::stop_token stop) {
  if (failure_) {
    return internal(*failure_);
  }
  if (name.empty()) {
    return std::unexpected(McpFailure{kInvalidParams, "params.name is one of the tools tools/list lists"});
  }
  if (!arguments.is_object()) {
    return std::unexpected(McpFailure{kInvalidParams, "params.arguments is an object: the tool's own, as its inputSchema says"});
  }
  // One more bind when the session went away between two calls (the
  // driver's own sweep of an idle session): nothing of the call has run.
  for (int attempt = 0;; ++attempt) {
    auto session = session_for_call();
    if (!session) {
      return driver_failure_result(session.error());
    }
    auto typed = session_call_tool(**session, name, arguments, stop);
    if (!typed) {
      if (typed.error().kind() == SdkErrorKind::shut_down && attempt == 0 && !stop.stop_requested()) {
        forget_session(*session);
        continue;
      }
      return driver_failure_result(typed.error());
    }
    if (name == kEndSessionTool && !typed->is_error) {
      // Its authorization is gone with it: the next call binds a new one.
      forget_session(*session);
    }
    auto parsed = read_json_text(typed->raw_json);
    if (!parsed) {
      return internal("the driver's result: " + parsed.error().text());
    }
    return core::protocol::mcp_tool_call_result(name, std::move(*parsed));
  }
}

std::optional<std::string> EmbeddedMcpHost::end(Clock& clock, Clock::Steady until) {
  std::shared_ptr<BoundSession> session;
  {
    std::lock_guard lock(mutex_);
    session = std::move(session_);
    label_.clear();
  }
  if (!session) {
    return std::nullopt;
  }
  // The end_session tool itself, asked again while it defers: a stopped
  // call's action may still be finishing, and the driver defers the end
  // until it has and asks to be asked again. (`session_end` gives the
  // session's handle back whatever its answer, so a deferred first answer
  // would leave nothing to ask again.) The handle goes back when `session`
  // is dropped.
  for (;;) {
    auto ended = session_call_tool(*session, kEndSessionTool, Json::object());
    if (!ended) {
      return ended.error().text();
    }
    if (!ended->is_error) {
      return std::nullopt;
    }
    // Only the deferral is asked again; any other refusal (a policy that
    // denies the end, say) is the answer.
    const bool deferred = ended->text.starts_with("Session is ending after its in-flight action completes");
    if (!deferred || clock.now() + kEndRetryPause >= until) {
      return ended->text;
    }
    clock.sleep_for(kEndRetryPause);
  }
}

std::unique_ptr<EmbeddedMcpHost> make_embedded_mcp_host(const HostRuntimeEntries& entries,
                                                        const core::home::Environment& environment) {
  auto plan = stdio_driver_plan(environment);
  if (!plan) {
    return std::make_unique<EmbeddedMcpHost>("zor's driver: " + plan.error());
  }
  auto driver = sdk_embedded_driver_new(entries, plan->driver, ClientKind::unknown);
  if (!driver) {
    return std::make_unique<EmbeddedMcpHost>("zor's driver: " + driver.error().text());
  }
  return std::make_unique<EmbeddedMcpHost>(make_driver_backend(DriverBackend::Embedded{std::move(*driver)}),
                                           std::move(plan->session));
}

}  // namespace zor::driver::sdk::mcp
