#pragma once

// The driver's `set_value` in its owner's place, for tests of what calls
// it through the real driver chain: registered in the embedded runtime's
// registry under the same name, with the owner's definition and call
// hooks (so the pipeline treats it as it treats the owner), answering the
// effect the test chose for each call.

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "driver/contract/tool_result.h"
#include "driver/contract/outputs/action_record.h"
#include "driver/core/tool/action_record.h"
#include "driver/core/tool/registry.h"
#include "driver/core/tool/tool.h"
#include "driver/sdk/bound_session.h"
#include "driver/sdk/c_api/entries.h"
#include "driver/sdk/host_entries.h"
#include "driver/sdk/runtime/runtime.h"
#include "infra/device-agent/shared/driver_bridge/driver_host.h"

namespace zor::infra::device_agent::testing_support {

namespace scripted_tool = driver::core::tool;

// What the scripted `set_value` answers and what it saw. `during` runs at
// the start of every call, on the driver's thread, outside the script's
// lock.
struct SetValueScript {
  std::mutex mutex;
  // One effect per call, in order; "refused" answers a refusal (an error
  // result); "confirmed" (with a value read-back), "partial" (one of
  // one delivered), "suspected_noop", anything else "unverifiable", each
  // as the action record the owner would keep. None left: a refusal.
  std::deque<std::string> effects;
  std::vector<Json> calls;
  std::function<void()> during;

  std::vector<Json> calls_copy() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void push_effects(std::vector<std::string> more) {
    std::lock_guard lock(mutex);
    effects.insert(effects.end(), more.begin(), more.end());
  }
};

class ScriptedSetValue final : public scripted_tool::Tool {
 public:
  ScriptedSetValue(std::shared_ptr<scripted_tool::Tool> owner, std::shared_ptr<SetValueScript> script)
      : owner_(std::move(owner)), script_(std::move(script)) {}

  const scripted_tool::ToolDefinition& definition() const override { return owner_->definition(); }
  bool background_call_needs_no_lane(const Json& arguments) const override {
    return owner_->background_call_needs_no_lane(arguments);
  }
  bool holds_standing_grant(const scripted_tool::CallContext& context, std::string_view consent_class,
                            const Json& arguments) const override {
    return owner_->holds_standing_grant(context, consent_class, arguments);
  }
  std::expected<std::optional<Json>, scripted_tool::ProtectedResourceError> protected_resource_identity(
      const scripted_tool::CallContext& context, std::string_view operation, const Json& arguments) const override {
    return owner_->protected_resource_identity(context, operation, arguments);
  }
  std::expected<void, scripted_tool::ProtectedResourceError> reprove_protected_resource(
      const scripted_tool::CallContext& context, std::string_view operation, const Json& arguments,
      const Json& confirmed) const override {
    return owner_->reprove_protected_resource(context, operation, arguments, confirmed);
  }

  scripted_tool::ToolResult call(const scripted_tool::CallContext&, Json arguments) const override {
    if (script_->during) script_->during();
    std::string effect = "refused";
    {
      std::lock_guard lock(script_->mutex);
      script_->calls.push_back(arguments);
      if (!script_->effects.empty()) {
        effect = script_->effects.front();
        script_->effects.pop_front();
      }
    }
    if (effect == "refused") {
      return driver::contract::tool_refusal_result("element_not_editable", "the field took no value");
    }
    // The record the pipeline makes the action's structured content from,
    // as the owner's UI Automation value write keeps it.
    namespace outputs = driver::contract::outputs;
    outputs::ActionRecord record;
    record.transport = outputs::ActionTransport::windows_uia_value;
    record.requested_delivery = scripted_tool::requested_delivery_of_arguments(arguments);
    record.actual_delivery = record.requested_delivery;
    if (effect == "confirmed") {
      record.effect = outputs::ActionEffect::confirmed;
      record.evidence.push_back({outputs::ActionRecordEvidenceKind::value_readback, "the field reads the value"});
    } else if (effect == "partial") {
      record.effect = outputs::ActionEffect::partial;
      record.delivered_count = 1;
    } else if (effect == "suspected_noop") {
      record.effect = outputs::ActionEffect::suspected_noop;
    } else {
      record.effect = outputs::ActionEffect::unverifiable;
    }
    auto result = driver::contract::tool_result_text("\u2705 Set the field's value (scripted).");
    result.action_record = std::move(record);
    return result;
  }

 private:
  std::shared_ptr<scripted_tool::Tool> owner_;
  std::shared_ptr<SetValueScript> script_;
};

// The embedded runtime behind an SDK host driver; null for another driver.
inline std::shared_ptr<driver::sdk::runtime::EmbeddedRuntime> host_driver_runtime(shared::HostDriver& driver) {
  auto* sdk = dynamic_cast<shared::SdkHostDriver*>(&driver);
  if (sdk == nullptr) return nullptr;
  const auto* embedded = std::get_if<driver::sdk::DriverBackend::Embedded>(&sdk->backend().value());
  if (embedded == nullptr) return nullptr;
  return embedded->driver->with_handle([](AbiDriver* handle) { return handle->runtime; });
}

// Puts the scripted `set_value` in the place of the runtime's own. Must
// run before the driver's first call (the registry is not read and
// changed at once); false when the runtime has no `set_value`.
inline bool script_runtime_set_value(driver::sdk::runtime::EmbeddedRuntime& runtime,
                                     std::shared_ptr<SetValueScript> script) {
  scripted_tool::ToolRegistry& tools = *runtime.state->registry->tools;
  auto owner = tools.shared("set_value");
  if (owner == nullptr) return false;
  tools.register_tool(std::make_unique<ScriptedSetValue>(std::move(owner), std::move(script)));
  return true;
}

}  // namespace zor::infra::device_agent::testing_support
