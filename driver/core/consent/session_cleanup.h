#pragma once

// The session-end cleanup of per-session authorization state: registered
// once as the session registry's cleanup hook "session_state", it clears
// what the driver granted or remembered for an ended session, in this order,
// each step under its own store's lock only (never two at once):
//
//  1. the session's agent-cursor overlay exclusion;
//  2. the processes the session launched (records always go: ended sessions
//     carry no retention flag);
//  3. the session's captures (their generation advances, so a capture id
//     issued before the end no longer resolves);
//  4. the session's browser records;
//  5. the session's cached approvals (revoked and released at once).
//
// The hook holds weak references: a store that is gone is skipped, and the
// hook keeps none alive. A label no store knows passes through every step
// without effect. The hook never fails.

#include <cstdint>
#include <memory>
#include <string_view>

#include "driver/core/session/registry.h"

namespace zor::driver::core::capture {
class CaptureRegistry;
}  // namespace zor::driver::core::capture

namespace zor::driver::core::browser {
class BrowserSessionRecords;
}  // namespace zor::driver::core::browser

namespace zor::driver::core::session {
class OverlayExclusions;
}  // namespace zor::driver::core::session

namespace zor::driver::core::consent {

class LaunchedProcessRegistry;
class ConsentState;

inline constexpr std::string_view kSessionStateHookName = "session_state";

struct SessionStateStores {
  // Null: the process-wide set (`session::overlay_excluded_sessions`).
  session::OverlayExclusions* overlay_exclusions = nullptr;
  // Keyed by runtime-scoped session keys, which are the registry's labels.
  std::weak_ptr<LaunchedProcessRegistry> launched_processes;
  std::weak_ptr<capture::CaptureRegistry> captures;
  std::weak_ptr<browser::BrowserSessionRecords> browser;
  std::weak_ptr<ConsentState> consent;
};

// Runs the five steps for `label`.
void clean_up_session_state(const SessionStateStores& stores, std::string_view label);

// The hook over `stores`.
session::CleanupHook session_state_cleanup_hook(SessionStateStores stores);

// Registers the hook with `registry` under "session_state"; answers its id.
std::uint64_t register_session_state_cleanup(session::SessionRegistry& registry, SessionStateStores stores);

}  // namespace zor::driver::core::consent
