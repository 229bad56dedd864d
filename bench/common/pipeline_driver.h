#pragma once
// The driver a tool-call benchmark calls through: a simulated desktop, a
// manual clock, no policy, no history, no recording, and a bound
// standard-mode authorization valid for an hour. The benchmark registers its
// tools in `registry` and sets what else it needs on `driver`.

#include <chrono>
#include <cstdlib>
#include <memory>

#include "common/clock.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/home/environment.h"
#include "driver/core/pipeline/pipeline.h"
#include "driver/core/recording/recorder.h"
#include "platform/sim/desktop.h"

namespace zor::bench {

struct PipelineDriver {
  PipelineDriver() {
    using namespace zor::driver::core;
    auto loaded = platform::sim::SimDesktop::from_text(R"({"self": {"pid": 4242}})", clock);
    if (!loaded) std::abort();
    desktop = std::move(*loaded);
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

    auto context = std::make_shared<authz::SessionAuthorizationContext>();
    context->runtime_id = authz::RuntimeIdentifier{0x01, 0x02};
    context->permission_mode = authz::PermissionMode::standard;
    authz::SessionAuthorizationLimits limits;
    limits.deadline = clock.now() + std::chrono::hours(1);
    context->authorization = std::make_shared<authz::SessionAuthorization>(clock, limits);
    authorization = context;
  }

  ManualClock clock;
  zor::driver::core::session::SessionRegistry sessions{clock};
  zor::driver::core::tool::RevokedRuntimes revoked;
  zor::driver::core::consent::LaunchedProcessRegistry launched;
  zor::driver::core::consent::ConsentState consent{clock, sessions};
  zor::driver::core::home::MapEnvironment environment;
  zor::driver::core::recording::TrajectoryRecorder recording;
  std::unique_ptr<platform::sim::SimDesktop> desktop;
  std::shared_ptr<zor::driver::core::tool::ToolRegistry> registry =
      std::make_shared<zor::driver::core::tool::ToolRegistry>();
  zor::driver::core::pipeline::DriverContext driver;
  std::shared_ptr<const zor::driver::core::authz::SessionAuthorizationContext> authorization;
};

}  // namespace zor::bench
