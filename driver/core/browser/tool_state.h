#pragma once

// The state every browser tool shares through one shared pointer: the
// platform adapter first, then the shared DevTools connections, the
// existing-profile grants, the store of targets, tabs and refs, the records
// of the isolated browsers the driver launched, the browser consent
// approvals, and the runner of the delayed and spawned work (the grant
// sweep, the clean-up after a session end). The Windows driver state's
// build creates one and registers its session end ("browser_state",
// `browser_state_cleanup_hook`), which holds it weakly.

#include <functional>
#include <memory>

#include "common/clock.h"
#include "driver/core/browser/backoff.h"
#include "driver/core/browser/cdp/endpoints.h"
#include "driver/core/browser/consent_approvals.h"
#include "driver/core/browser/grants/grants.h"
#include "driver/core/browser/grants/task_runner.h"
#include "driver/core/browser/launch.h"
#include "driver/core/browser/platform_adapter.h"
#include "driver/core/browser/store.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/session/registry.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace zor::driver::core::browser {

// When a live grant is given up by `live_existing_profile_grant`: used more
// than `idle_limit` ago, its connection closed, or its liveness test says no.
struct ExistingProfileGrantPolicy {
  std::chrono::nanoseconds idle_limit = kRetiredGrantHold;
  // Optional.
  std::function<bool(const ExistingProfileGrant&)> connection_closed;
  std::function<bool(const ExistingProfileGrant&, Clock::Steady)> liveness;
};

struct BrowserToolState {
  // `clock` outlives the state; a null store gets one of its own.
  BrowserToolState(std::shared_ptr<BrowserPlatformAdapter> platform, Clock& clock,
                   std::shared_ptr<BrowserStore> store = nullptr);
  BrowserToolState(const BrowserToolState&) = delete;
  BrowserToolState& operator=(const BrowserToolState&) = delete;

  std::shared_ptr<BrowserPlatformAdapter> platform;
  Clock& clock;
  SharedEndpointTable endpoints;
  GrantRegistry grants;
  // Installed with the state: a grant stays live while its generation is
  // within the replacement window of the retired grants.
  ExistingProfileGrantPolicy grant_policy;
  // The isolated launches' back-off.
  IsolatedLaunchBackoff backoff;
  std::shared_ptr<BrowserStore> store;
  LaunchRegistry launches;
  // Where a launched browser is recorded as the driver's own process, per
  // session key; none leaves it unrecorded.
  std::shared_ptr<consent::LaunchedProcessRegistry> launched_processes;
  // The host folders of driver-owned profiles: the file facility and the
  // driver's local data folder under which their root lies by default.
  std::shared_ptr<platform::Files> profile_files;
  std::string local_data_folder;
  // The desktop whose volume the paths of file uploads and downloads name;
  // none refuses every such path.
  platform::Platform* desktop = nullptr;
  // The session registry the driver's sessions live in, for what a result
  // says of its session; none leaves that out.
  session::SessionRegistry* sessions = nullptr;
  std::shared_ptr<BrowserConsentApprovals> consent_approvals = std::make_shared<BrowserConsentApprovals>();
  // Last, so that it stops (and drops the tasks it has not run) before the
  // members its tasks use go.
  BrowserTaskRunner tasks;
};

std::shared_ptr<BrowserToolState> make_browser_tool_state(std::shared_ptr<BrowserPlatformAdapter> platform,
                                                          Clock& clock,
                                                          std::shared_ptr<BrowserStore> store = nullptr);

}  // namespace zor::driver::core::browser
