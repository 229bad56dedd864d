#pragma once

// A runtime over a simulated desktop, a session registry and clock of the
// test's own, the real Windows driver build, and recording and teardown
// fakes that log what is asked of them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/core/authz/permission_modes.h"
#include "driver/core/policy/loading.h"
#include "driver/platform-windows/state/build.h"
#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/runtime/stand_ins.h"
#include "platform/sim/desktop.h"

namespace zor::driver::sdk::runtime::testing {

// Logs every call; a recording may be set active.
class LoggingRecordingManager final : public RecordingManager {
 public:
  explicit LoggingRecordingManager(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}

  std::optional<RecordingSnapshot> recording_state_snapshot() const override {
    std::lock_guard lock(mutex_);
    return active_;
  }
  std::expected<bool, std::string> stop_matching_recording(const RecordingSelector& selector) override {
    std::lock_guard lock(mutex_);
    const char* kinds[] = {"any", "session", "id"};
    log_->push_back("stop recording " + std::string(kinds[static_cast<int>(selector.kind)]) +
                    (selector.value.empty() ? "" : " " + selector.value));
    if (!active_) {
      return false;
    }
    using Kind = RecordingSelector::Kind;
    const bool matches = selector.kind == Kind::any ||
                         (selector.kind == Kind::session && selector.value == active_->session_label) ||
                         (selector.kind == Kind::recording_id && selector.value == active_->recording_id);
    if (!matches) {
      return false;
    }
    active_.reset();
    if (!stop_failure_.empty()) {
      return std::unexpected(stop_failure_);
    }
    return true;
  }
  void start(std::string id, std::string label) {
    std::lock_guard lock(mutex_);
    active_ = RecordingSnapshot{std::move(id), std::move(label)};
  }
  void fail_stops_with(std::string text) {
    std::lock_guard lock(mutex_);
    stop_failure_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<std::vector<std::string>> log_;
  std::optional<RecordingSnapshot> active_;
  std::string stop_failure_;
};

class RuntimeFixture : public ::testing::Test {
 protected:
  RuntimeFixture() {
    factories = runtime_tool_factories(sessions);
    services.sessions = &sessions;
    services.clock = &clock;
    services.environment = &environment;
    services.session_facts = [this] { return facts; };
    services.environment_ceiling = [this] {
      return core::authz::build_environment_runtime_ceiling(authorization.environment_permission_mode(),
                                                            core::policy::PolicyNotConfigured{},
                                                            core::policy::PolicyNotConfigured{});
    };
    services.authorization_environment = &authorization;
    services.build_state = [this](const core::session::RuntimeId&) {
      platform_windows::state::DriverBuildInputs inputs;
      inputs.sessions = &sessions;
      inputs.clock = &clock;
      inputs.platform = desktop.get();
      inputs.factories = &factories;
      return platform_windows::state::build_windows_driver_state(nullptr, std::nullopt, inputs);
    };
    services.recording_manager = [this] { return recordings; };
    services.catalog = &core::tool::process_contract_catalog();
    services.tool_list_policies = [] { return core::tool::ToolListPolicies{}; };
    facts.session_id = 1;
    facts.window_station_ok = true;
  }

  // A runtime's last reference may go on its idle sweeper's thread, in the
  // middle of a turn, and its teardown then runs there and reaches the
  // session registry and desktop below: the fixture's members stay until
  // every runtime made here is gone (bounded; a runtime still alive then
  // is a failure).
  ~RuntimeFixture() override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (const auto& made : made_) {
      while (!made.expired() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      EXPECT_TRUE(made.expired()) << "a runtime outlived its test";
    }
  }

  std::shared_ptr<EmbeddedRuntime> create(EmbeddedRuntimeConfig config = {}) {
    auto runtime = create_embedded_runtime(std::move(config), services);
    EXPECT_TRUE(runtime) << (runtime ? "" : runtime.error().text);
    if (!runtime) return nullptr;
    made_.push_back(*runtime);
    return std::move(*runtime);
  }

  // A runtime made another way (through the host entries) is waited for too.
  void track(const std::shared_ptr<EmbeddedRuntime>& runtime) {
    if (runtime) made_.push_back(runtime);
  }

  std::vector<std::string> log_copy() {
    std::lock_guard lock(log_mutex);
    return *log;
  }

  ManualClock clock;
  core::session::SessionRegistry sessions{clock};
  core::home::MapEnvironment environment;
  std::unique_ptr<platform::sim::SimDesktop> desktop = std::make_unique<platform::sim::SimDesktop>(clock);
  core::authz::AuthorizationEnvironment authorization{environment, *desktop, clock};
  platform_windows::state::ToolFactories factories;
  std::mutex log_mutex;
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<LoggingRecordingManager> recordings = std::make_shared<LoggingRecordingManager>(log);
  platform_windows::desktop_session::DesktopSessionFacts facts;
  EmbeddedRuntimeServices services;

 private:
  std::vector<std::weak_ptr<EmbeddedRuntime>> made_;
};

}  // namespace zor::driver::sdk::runtime::testing
