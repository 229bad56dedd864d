#include "infra/device-agent/shared/driver_bridge/bridge.h"

#include <algorithm>
#include <iterator>

#include "infra/device-agent/shared/stop.h"

#include "infra/vault-crypto/secret.h"

#include <utility>

#include "common/json_text.h"
#include "driver/contract/tool_result.h"
#include "infra/device-agent/shared/driver_bridge/agent_error.h"
#include "driver/sdk/session_keys.h"

namespace zor::infra::device_agent::shared {
namespace {

using driver::sdk::SdkError;

Clock::Steady::duration bridge_saturating_since(Clock::Steady now, Clock::Steady then) {
  return now > then ? now - then : Clock::Steady::duration::zero();
}

bool bridge_session_due(Clock::Steady::duration age, Clock::Steady::duration idle) {
  if (age + kSessionRenewalMargin >= kSessionLifetime) {
    return true;
  }
  return idle + kSessionRenewalMargin >= kSessionIdleLimit;
}

struct BridgeProcessHost {
  std::mutex mutex;
  std::optional<CreateEmbeddedDriver> create;  // guarded by mutex
  Clock* clock = nullptr;                                   // guarded by mutex
  bool used = false;                                        // guarded by mutex
};

BridgeProcessHost& bridge_process_host() {
  static BridgeProcessHost host;
  return host;
}

}  // namespace

driver::sdk::EmbeddedDriverOptions bridge_driver_options() {
  driver::sdk::EmbeddedDriverOptions options;
  options.claude_code_compatibility = false;
  options.authorization.allowed_modes = {driver::sdk::PermissionMode::standard};
  options.authorization.unrestricted_acknowledged = false;
  options.authorization.max_session_ttl_seconds = 86400;
  options.authorization.max_idle_ttl_seconds = 3600;
  return options;
}

driver::sdk::TrustedSessionOptions bridge_session_options(std::uint64_t number) {
  driver::sdk::TrustedSessionOptions options;
  options.public_session = "vorn-computer-" + std::to_string(number);
  options.mode = driver::sdk::PermissionMode::standard;
  options.ttl_seconds = 86400;
  options.idle_ttl_seconds = 3600;
  return options;
}

std::expected<std::shared_ptr<HostSession>, SdkError> DriverBridge::session_for_call(std::string* label) {
  const Clock::Steady now = clock_->now();
  std::unique_lock lock(slot_mutex_);
  std::shared_ptr<HostSession> retired;
  if (slot_) {
    if (bridge_session_due(bridge_saturating_since(now, slot_->created), bridge_saturating_since(now, slot_->last_used))) {
      retired = std::move(slot_->session);
      slot_.reset();
      // Ended before its successor is bound, under the lock; the outcome
      // does not matter.
      (void)retired->end();
      retired.reset();
    } else {
      slot_->last_used = now;
      if (label != nullptr) *label = slot_->label;
      return slot_->session;
    }
  }
  const std::uint64_t number = labels_.fetch_add(1) + 1;
  const driver::sdk::TrustedSessionOptions options = bridge_session_options(number);
  auto bound = driver_->bind_trusted_session(options);
  if (!bound) {
    return std::unexpected(std::move(bound.error()));
  }
  slot_ = Slot{*bound, options.public_session, now, now};
  if (label != nullptr) *label = options.public_session;
  return std::move(*bound);
}

std::optional<DriverBridge::HintTable> DriverBridge::hints() const {
  std::lock_guard lock(hints_mutex_);
  return hints_;
}

void DriverBridge::keep_hints(HintTable table) {
  std::lock_guard lock(hints_mutex_);
  if (!hints_) {
    hints_ = std::move(table);
  }
}

std::shared_ptr<DriverBridge> start_driver_bridge(const CreateEmbeddedDriver& create, const Clock& clock) {
  auto driver = create(bridge_driver_options(), kBridgeClientKind);
  if (!driver) {
    return std::make_shared<DriverBridge>("zor's driver: " + driver.error().text());
  }
  return std::make_shared<DriverBridge>(std::move(*driver), clock);
}

bool install_driver_host(CreateEmbeddedDriver create, Clock& clock) {
  BridgeProcessHost& host = bridge_process_host();
  std::lock_guard lock(host.mutex);
  if (host.used) {
    return false;
  }
  host.create = std::move(create);
  host.clock = &clock;
  return true;
}

std::expected<std::shared_ptr<DriverBridge>, AgentError> driver_bridge_get() {
  static const std::shared_ptr<DriverBridge> bridge = [] {
    BridgeProcessHost& host = bridge_process_host();
    CreateEmbeddedDriver create;
    Clock* clock = nullptr;
    {
      std::lock_guard lock(host.mutex);
      host.used = true;
      if (host.create) {
        create = *host.create;
        clock = host.clock;
      }
    }
    if (!create) {
      clock = &system_clock();
      create = sdk_driver_host();
    }
    return start_driver_bridge(create, *clock);
  }();
  return bridge_or_failure(bridge);
}

std::expected<std::shared_ptr<DriverBridge>, AgentError> bridge_or_failure(std::shared_ptr<DriverBridge> bridge) {
  if (bridge->failure()) {
    return std::unexpected(AgentError::py(std::string(kDriverExceptionName), *bridge->failure()));
  }
  return bridge;
}

void strip_session_arguments(Json& arguments) { driver::sdk::strip_session_keys(arguments); }

Json driver_result_fallback_json(const DriverCallOutput& output) {
  Json content = Json::array();
  content.push_back(Json{{"type", "text"}, {"text", output.text}});
  for (const auto& image : output.images) {
    content.push_back(Json{{"type", "image"}, {"mimeType", image.mime_type}, {"data", image.data}});
  }
  Json result = Json::object();
  result["content"] = std::move(content);
  result["isError"] = output.is_error;
  return result;
}

AgentError driver_error_to_agent_error(const SdkError& error) { return sdk_error_to_agent_error(error); }

std::expected<Json, AgentError> driver_call_tool_blocking(DriverBridge& bridge, std::string_view tool,
                                                          Json arguments) {
  std::string label;
  auto session = bridge.session_for_call(&label);
  if (!session) {
    return std::unexpected(driver_error_to_agent_error(session.error()));
  }
  // The agent cursor tools answer about the session they name: one that
  // names another session is refused rather than answered for this one.
  static constexpr std::string_view kSessionNamingTools[] = {
      "get_agent_cursor_state", "set_agent_cursor_enabled", "set_agent_cursor_motion", "set_agent_cursor_theme",
      "set_agent_cursor_badge"};
  if (std::find(std::begin(kSessionNamingTools), std::end(kSessionNamingTools), tool) != std::end(kSessionNamingTools)) {
    const Json* named = find_member(arguments, "session");
    if (named != nullptr && named->is_string() && named->get_ref<const std::string&>() != label) {
      return driver::contract::tool_result_to_mcp_json(driver::contract::tool_refusal_result(
          "permission_denied", "public session substitution does not match the bound authorization context"));
    }
  }
  strip_session_arguments(arguments);
  auto output = (*session)->call_tool_json(tool, compact(arguments));
  if (!output) {
    return std::unexpected(driver_error_to_agent_error(output.error()));
  }
  if (auto parsed = read_json_text(output->raw_result)) {
    return std::move(*parsed);
  }
  return driver_result_fallback_json(*output);
}

std::expected<Json, AgentError> driver_call_tool_with_secret(DriverBridge& bridge, std::string_view tool,
                                                             Json& arguments, std::string& text) {
  struct Wiped {
    Json& arguments;
    std::string& text;
    ~Wiped() {
      wipe_json_texts(arguments);
      vault_crypto::secure_wipe(text.data(), text.size());
    }
  } wiped{arguments, text};
  auto session = bridge.session_for_call();
  if (!session) {
    return std::unexpected(driver_error_to_agent_error(session.error()));
  }
  strip_session_arguments(arguments);
  text = compact(arguments);
  auto output = (*session)->call_tool_json(tool, text);
  if (!output) {
    return std::unexpected(driver_error_to_agent_error(output.error()));
  }
  if (auto parsed = read_json_text(output->raw_result)) {
    return std::move(*parsed);
  }
  return driver_result_fallback_json(*output);
}

}  // namespace zor::infra::device_agent::shared
