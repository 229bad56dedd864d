#pragma once

// The driver every entry test runs on: recording stub tools (the read tool,
// the observed actions, a batch tool, `end_session`), a standard-mode
// authority that is not asked for consent (every stub attests its consent
// classes), a manual clock, its own fast-path switch and batching table.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/hints/batching_hint.h"
#include "driver/core/hints/fast_path.h"
#include "driver/core/home/environment.h"
#include "driver/core/pipeline/driver_context.h"
#include "driver/core/recording/recorder.h"
#include "platform/sim/desktop.h"

namespace zor::driver::core::pipeline::entry_testing {

// How the sequence writes this fixture's session labels to the tools.
inline constexpr std::string_view kScopedPrefix = "__zor_runtime_01020000000000000000000000000000:";

// One call a stub saw: its arguments without the sequence's "_" members,
// and the parts of its context the entries decide.
struct SeenCall {
  Json arguments;
  tool::InheritedCallContext inherited;
  std::optional<std::string> runtime_namespace;
  std::shared_ptr<const authz::SessionAuthorizationContext> authority;
  bool batch_step = false;
};

inline Json without_internal_members(const Json& arguments) {
  if (!arguments.is_object()) {
    return arguments;
  }
  Json out = Json::object();
  for (auto member = arguments.begin(); member != arguments.end(); ++member) {
    if (!member.key().starts_with('_')) {
      out[member.key()] = member.value();
    }
  }
  return out;
}

class RecordingStubTool final : public tool::Tool {
 public:
  using Answer = std::function<contract::ToolResult(const tool::CallContext&, const Json&)>;

  RecordingStubTool(std::string name, Answer answer) : answer_(std::move(answer)) {
    definition_.name = std::move(name);
    definition_.input_schema = Json{{"type", "object"}};
  }
  const tool::ToolDefinition& definition() const override { return definition_; }
  bool holds_standing_grant(const tool::CallContext&, std::string_view, const Json&) const override { return true; }
  contract::ToolResult call(const tool::CallContext& context, Json arguments) const override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(SeenCall{without_internal_members(arguments), context.inherited, context.runtime_namespace,
                                context.authority, context.batch_step});
    }
    return answer_(context, arguments);
  }

  std::vector<SeenCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  tool::ToolDefinition definition_;
  Answer answer_;
  mutable std::mutex mutex_;
  mutable std::vector<SeenCall> calls_;
};

// An action's answer: a confirmed effect with its evidence, which the
// sequence turns into the public action result.
inline contract::ToolResult confirmed_action(const tool::CallContext&, const Json&) {
  using namespace contract::outputs;
  auto result = contract::tool_result_text("done");
  ActionRecord record;
  record.effect = ActionEffect::confirmed;
  record.transport = ActionTransport::windows_uia_invoke;
  record.actual_delivery = ActionDeliveryMode::background;
  record.evidence = {{ActionRecordEvidenceKind::accessibility_readback, "invoked"}};
  result.action_record = std::move(record);
  return result;
}

// A read's answer: the window it read, a snapshot id and its status.
inline contract::ToolResult window_read(const tool::CallContext&, const Json& arguments) {
  auto result = contract::tool_result_text("window tree");
  result.structured_content = Json{{"pid", arguments.value("pid", 0)},
                                   {"window_id", arguments.value("window_id", std::uint64_t{0})},
                                   {"snapshot_id", "s000000aa"},
                                   {"since_status", "changed"}};
  return result;
}

struct EntryFixture {
  EntryFixture() {
    auto loaded = platform::sim::SimDesktop::from_text(R"({"self": {"pid": 4242}})", clock);
    if (!loaded) std::abort();
    desktop = std::move(*loaded);
    for (const char* name : {"click", "type_text", "scroll", "drag"}) {
      add_tool(name, confirmed_action);
    }
    read = add_tool("get_window_state", window_read);
    driver.tools = registry;
    driver.sessions = &sessions;
    driver.revoked = &revoked;
    driver.launched = &launched;
    driver.processes = &desktop->processes();
    driver.policies = authz::PermissionPolicies{};
    driver.consent = &consent;
    driver.platform = desktop.get();
    driver.environment = &environment;
    driver.recording = &recording;
    driver.fast_path = &fast_path;
    driver.batching = &batching;
    driver.diagnostics = [](std::string_view) {};
    fast_path.store(hints::FastPathMode::on);
    authority = make_authority(std::nullopt);
  }

  std::shared_ptr<RecordingStubTool> add_tool(std::string name, RecordingStubTool::Answer answer) {
    auto made = std::make_shared<RecordingStubTool>(name, std::move(answer));
    registry->register_shared(made);
    return made;
  }

  std::shared_ptr<RecordingStubTool> tool(std::string_view name) const {
    return std::static_pointer_cast<RecordingStubTool>(registry->shared(name));
  }

  // A standard-mode context of runtime 01 02 00…, confined to `label` when
  // given.
  std::shared_ptr<const authz::SessionAuthorizationContext> make_authority(std::optional<std::string> label) {
    auto context = std::make_shared<authz::SessionAuthorizationContext>();
    context->runtime_id = authz::RuntimeIdentifier{0x01, 0x02};
    context->permission_mode = authz::PermissionMode::standard;
    context->public_session = std::move(label);
    authz::SessionAuthorizationLimits limits;
    limits.deadline = clock.now() + std::chrono::hours(1);
    context->authorization = std::make_shared<authz::SessionAuthorization>(clock, limits);
    return context;
  }

  ManualClock clock{ManualClock::System(std::chrono::seconds(1'700'000'000))};
  session::SessionRegistry sessions{clock};
  tool::RevokedRuntimes revoked;
  consent::LaunchedProcessRegistry launched;
  consent::ConsentState consent{clock, sessions};
  home::MapEnvironment environment;
  recording::TrajectoryRecorder recording;
  hints::FastPathSwitch fast_path;
  hints::ConsecutiveActionCounts batching{clock};
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  std::shared_ptr<tool::ToolRegistry> registry = std::make_shared<tool::ToolRegistry>();
  std::shared_ptr<RecordingStubTool> read;
  DriverContext driver;
  std::shared_ptr<const authz::SessionAuthorizationContext> authority;
};

}  // namespace zor::driver::core::pipeline::entry_testing
