#pragma once

// The state every tool call of one driver runtime shares, assembled once
// when the runtime starts and read (through the owners' own locks) by each
// call's admission.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "driver/core/authz/call_authorization.h"
#include "driver/core/authz/process_fingerprint.h"
#include "driver/core/session/registry.h"
#include "driver/core/tool/refusals.h"
#include "driver/core/tool/registry.h"

namespace zor::platform {
class Platform;
class Processes;
}  // namespace zor::platform

namespace zor::driver::core::consent {
class ConsentState;
class LaunchedProcessRegistry;
struct OperatorConsentCall;
}  // namespace zor::driver::core::consent

namespace zor::driver::core::home {
class Environment;
}  // namespace zor::driver::core::home

namespace zor::driver::core::recording {
class RecordingHolder;
}  // namespace zor::driver::core::recording

namespace zor::driver::core::history {
class HistorySink;
}  // namespace zor::driver::core::history

namespace zor::driver::core::capture {
class CaptureRegistry;
class DesktopCaptureScaleMap;
}  // namespace zor::driver::core::capture

namespace zor::driver::core::window_state {
class TreeRevisionTracker;
}  // namespace zor::driver::core::window_state

namespace zor::driver::core::tool {
class BusyTargetSet;
class DesktopInputLane;
}  // namespace zor::driver::core::tool

namespace zor::driver::core::hints {
class FastPathSwitch;
class ConsecutiveActionCounts;
}  // namespace zor::driver::core::hints

namespace zor::driver::core::pipeline {

// Where the deprecation notice of an aliased tool name goes: standard error
// in a running driver, a buffer in tests.
using DiagnosticWriter = std::function<void(std::string_view line)>;

// Writes `line` to standard error unbuffered and in one piece.
void write_to_standard_error(std::string_view line);

struct DriverContext {
  std::shared_ptr<const tool::ToolRegistry> tools;
  session::SessionRegistry* sessions = nullptr;
  tool::RevokedRuntimes* revoked = nullptr;
  consent::LaunchedProcessRegistry* launched = nullptr;
  // Answers the driver's own process id for the authorization check.
  platform::Processes* processes = nullptr;
  // The permission policies; none: the process's configured ones.
  std::optional<authz::PermissionPolicies> policies;
  DiagnosticWriter diagnostics = write_to_standard_error;

  // Consent and confirmation. The consent state holds the host's
  // confirmation provider and the approval cache; without it every question
  // fails as having no provider. File-transfer confirmation also needs the
  // desktop volume, the environment "~" expands from and the recording
  // holder; a call that needs it while one is missing is refused the same
  // way.
  consent::ConsentState* consent = nullptr;
  platform::Platform* platform = nullptr;
  const home::Environment* environment = nullptr;
  const recording::RecordingHolder* recording = nullptr;
  // Who owns a window, for the fingerprints of consent subjects under a
  // capability manifest; none: the subject's own pid is used.
  authz::WindowOwnerLookup window_owner;
  // Shown every consent question the sequence itself puts (observation,
  // clipboard, desktop input, configuration) just before it is decided;
  // it only watches and cannot change the answer.
  std::function<void(const consent::OperatorConsentCall&)> consent_questions;

  // Dispatch and completion. The computer history (none: nothing is
  // recorded there); the captures a recorded click's `capture_id` is looked
  // up in for its turn (none: no status goes with the turn); the input
  // lanes, the desktop capture scales and the UI tree revisions (each none:
  // the process's); the clock the start time is read from (none: the
  // process clock).
  history::HistorySink* history = nullptr;
  capture::CaptureRegistry* captures = nullptr;
  tool::BusyTargetSet* text_input_claims = nullptr;
  tool::DesktopInputLane* desktop_lane = nullptr;
  capture::DesktopCaptureScaleMap* capture_scales = nullptr;
  const window_state::TreeRevisionTracker* revisions = nullptr;
  const Clock* clock = nullptr;
  // The post-action wait's fast-path mode (read with `environment` when
  // set) and batching table; none: the process's.
  hints::FastPathSwitch* fast_path = nullptr;
  hints::ConsecutiveActionCounts* batching = nullptr;
};

}  // namespace zor::driver::core::pipeline
