#pragma once

// A runtime over a simulated desktop, a session registry and clock of the
// test's own, the real Windows driver build, and recording and teardown
// fakes that log what is asked of them.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/core/authz/permission_modes.h"
#include "driver/core/policy/loading.h"
#include "driver/platform-windows/state/build.h"
#include "driver/sdk/runtime/runtime.h"
#include "driver/sdk/runtime/runtime_tools.h"
#include "platform/sim/desktop.h"

namespace zor::driver::sdk::runtime::testing {

// Logs every call; a recording may be set active.
class LoggingRecordingManager final : public core::recording::RecordingHolder {
 public:
  explicit LoggingRecordingManager(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}

  core::recording::RecordingStateSnapshot recording_state_snapshot() const override {
    std::lock_guard lock(mutex_);
    core::recording::RecordingStateSnapshot snapshot;
    if (active_) {
      snapshot.enabled = true;
      snapshot.recording_id = active_->first;
      snapshot.owner = active_->second;
    }
    return snapshot;
  }
  std::optional<std::string> stop_active_recording(const core::recording::RecordingSelector& selector) const override {
    using Kind = core::recording::RecordingSelector::Kind;
    std::lock_guard lock(mutex_);
    const char* kinds[] = {"any", "session", "id"};
    const std::string value = selector.kind == Kind::owner          ? " " + selector.owner
                              : selector.kind == Kind::recording_id ? " " + std::to_string(selector.recording_id)
                                                                    : std::string();
    log_->push_back("stop recording " + std::string(kinds[static_cast<int>(selector.kind)]) + value);
    if (!active_) {
      return std::nullopt;
    }
    const bool matches = selector.kind == Kind::any ||
                         (selector.kind == Kind::owner && selector.owner == active_->second) ||
                         (selector.kind == Kind::recording_id && selector.recording_id == active_->first);
    if (!matches) {
      return std::nullopt;
    }
    active_.reset();
    if (!stop_failure_.empty()) {
      return stop_failure_;
    }
    return std::nullopt;
  }
  void start(std::uint64_t id, std::string label) {
    std::lock_guard lock(mutex_);
    active_ = std::pair{id, std::move(label)};
  }
  void fail_stops_with(std::string text) {
    std::lock_guard lock(mutex_);
    stop_failure_ = std::move(text);
  }
  // The log as it stands, read under the lock its entries are written with
  // (a sweeper's turn writes from its own thread).
  std::vector<std::string> log_copy() const {
    std::lock_guard lock(mutex_);
    return *log_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<std::vector<std::string>> log_;
  mutable std::optional<std::pair<std::uint64_t, std::string>> active_;
  std::string stop_failure_;
};

// Tells when the runtimes' teardowns are over. Each runtime's driver state
// is handed a reference of its own to the recording manager, and the state
// lets go of it last: after the runtime's teardown steps, the hooks it
// registered and the build it owns (so after every use of the fixture's
// members). The sweeper's after-turn callback still runs after that: a test
// that sets one keeps what it uses in shared ownership.
class TeardownWatch : public std::enable_shared_from_this<TeardownWatch> {
 public:
  std::shared_ptr<const core::recording::RecordingHolder> hand_out(std::shared_ptr<const core::recording::RecordingHolder> manager) {
    auto held = std::make_shared<Held>(shared_from_this(), std::move(manager));
    const core::recording::RecordingHolder* const raw = held->manager.get();
    return std::shared_ptr<const core::recording::RecordingHolder>(std::move(held), raw);
  }

  // Whether every reference handed out was let go of within `bound`.
  bool wait_finished(std::chrono::steady_clock::duration bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return held_ == 0; });
  }

 private:
  struct Held {
    Held(std::shared_ptr<TeardownWatch> watch, std::shared_ptr<const core::recording::RecordingHolder> manager)
        : watch(std::move(watch)), manager(std::move(manager)) {
      std::lock_guard lock(this->watch->mutex_);
      ++this->watch->held_;
    }
    ~Held() {
      manager.reset();
      // Told under the lock: the waiter may destroy the fixture once it has
      // seen the count, and `watch` keeps the lock itself alive.
      std::lock_guard lock(watch->mutex_);
      --watch->held_;
      watch->changed_.notify_all();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    std::shared_ptr<TeardownWatch> watch;
    std::shared_ptr<const core::recording::RecordingHolder> manager;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
};

class RuntimeFixture : public ::testing::Test {
 protected:
  using DesktopMaker = std::unique_ptr<platform::sim::SimDesktop> (*)(Clock& clock);
  RuntimeFixture() : RuntimeFixture([](Clock& clock) { return std::make_unique<platform::sim::SimDesktop>(clock); }) {}
  // Over the desktop `make` builds on the fixture's clock.
  explicit RuntimeFixture(DesktopMaker make) : desktop(make(clock)) {
    factories = runtime_tool_factories();
    services.sessions = &sessions;
    services.platform = desktop.get();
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
    services.recording_manager = [this] { return teardowns_->hand_out(runtime_recordings); };
    services.catalog = &core::tool::process_contract_catalog();
    services.tool_list_policies = [] { return core::tool::ToolListPolicies{}; };
    services.offer_visual_regions = true;
    facts.session_id = 1;
    facts.window_station_ok = true;
  }

  // A runtime's teardown runs wherever its last reference goes: the test's
  // thread, a call's thread, or the idle sweeper's own thread in the middle
  // of a turn (which is not joined). It reaches the session registry, clock
  // and desktop below, and it is still running when the runtime's weak
  // references already read as expired. So the fixture's members stay
  // until every runtime made over `services` has finished its teardown
  // (bounded: one still running then would use freed members, so the
  // process stops with the reason).
  ~RuntimeFixture() override {
    if (!teardowns_->wait_finished(std::chrono::seconds(60))) {
      ADD_FAILURE() << "a runtime made by this test is still alive or tearing down 60 s after it";
      std::fputs("RuntimeFixture: a runtime outlived its test and uses the fixture's members; stopping\n", stderr);
      std::fflush(stdout);
      std::abort();
    }
  }

  std::shared_ptr<EmbeddedRuntime> create(EmbeddedRuntimeConfig config = {}) {
    auto runtime = create_embedded_runtime(std::move(config), services);
    EXPECT_TRUE(runtime) << (runtime ? "" : runtime.error().text);
    if (!runtime) return nullptr;
    return std::move(*runtime);
  }

  std::vector<std::string> log_copy() { return recordings->log_copy(); }

  ManualClock clock;
  core::session::SessionRegistry sessions{clock};
  core::home::MapEnvironment environment;
  std::unique_ptr<platform::sim::SimDesktop> desktop = std::make_unique<platform::sim::SimDesktop>(clock);
  core::authz::AuthorizationEnvironment authorization{environment, *desktop, clock};
  platform_windows::state::ToolFactories factories;
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<LoggingRecordingManager> recordings = std::make_shared<LoggingRecordingManager>(log);
  // The manager the runtimes made from now on are handed.
  std::shared_ptr<const core::recording::RecordingHolder> runtime_recordings = recordings;
  platform_windows::desktop_session::DesktopSessionFacts facts;
  EmbeddedRuntimeServices services;

 private:
  std::shared_ptr<TeardownWatch> teardowns_ = std::make_shared<TeardownWatch>();
};

}  // namespace zor::driver::sdk::runtime::testing
