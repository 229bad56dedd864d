#include "driver/core/consent/session_cleanup.h"

#include <utility>

#include "driver/core/browser/session_records.h"
#include "driver/core/capture/registry.h"
#include "driver/core/consent/approvals.h"
#include "driver/core/consent/launched_processes.h"
#include "driver/core/session/call_session.h"

namespace zor::driver::core::consent {

void clean_up_session_state(const SessionStateStores& stores, std::string_view label) {
  session::OverlayExclusions& overlay =
      stores.overlay_exclusions != nullptr ? *stores.overlay_exclusions : session::overlay_excluded_sessions();
  overlay.forget(label);
  // A tombstone keeps no flag that would retain its launched processes, so
  // the registry's entry is not consulted: the records always go.
  if (auto launched = stores.launched_processes.lock()) {
    launched->forget_launched_processes(label);
  }
  if (auto captures = stores.captures.lock()) {
    captures->retire_session_captures(label);
  }
  if (auto browser = stores.browser.lock()) {
    browser->remove_session_records(label);
  }
  if (auto consent = stores.consent.lock()) {
    revoke_session_approvals(*consent, label);
  }
}

session::CleanupHook session_state_cleanup_hook(SessionStateStores stores) {
  return [stores = std::move(stores)](std::string_view label) -> std::expected<void, std::string> {
    clean_up_session_state(stores, label);
    return {};
  };
}

std::uint64_t register_session_state_cleanup(session::SessionRegistry& registry, SessionStateStores stores) {
  return registry.register_cleanup_hook(std::string(kSessionStateHookName),
                                        session_state_cleanup_hook(std::move(stores)));
}

}  // namespace zor::driver::core::consent
