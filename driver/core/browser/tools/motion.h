#pragma once

// The body of browser_motion_policy: asks the page of one exactly-bound,
// driver-owned tab to prefer reduced motion ("reduce"), or takes that back
// ("default"), with "Emulation.setEmulatedMedia" and the media feature
// "prefers-reduced-motion". No style sheet is injected.
//
// The emulation lives on one DevTools page session: the connection's
// `motion_sessions` table remembers, per page target, the session it was
// applied on, so "default" undoes it there and a repeated "reduce" reuses
// it. The reader forgets an entry when its session detaches; a browser that
// answers "(-32001)" (no such session) has forgotten it too, and the entry
// goes. A tab of the person's own profile, an embedded application or a
// consumer browser is refused before anything is sent.

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "driver/core/browser/cdp/connection.h"
#include "driver/core/browser/engine/bound_tab.h"
#include "driver/core/browser/engine/connect.h"
#include "driver/core/browser/outcome.h"
#include "driver/core/tool/tool.h"

namespace zor::driver::core::browser {

BrowserBodyOutcome run_browser_motion_policy(BrowserEngine& engine, const tool::CallContext& context,
                                             Json arguments);

// The part of a call after the binding's revalidation; `mode` is exactly
// "reduce" or "default" (checked by the caller).
BrowserBodyOutcome browser_motion_policy_on_tab(const BoundTab& tab, std::string_view target_id,
                                                std::string_view tab_id, std::string_view mode,
                                                const CdpCallWait& wait = {});

// One "Emulation.setEmulatedMedia" on `session_id` (20 s): for "reduce"
// {"media":"","features":[{"name":"prefers-reduced-motion","value":"reduce"}]},
// for "default" {"media":"","features":[]}. Afterwards the target's entry
// is removed when it still names `session_id`: after a "default" that
// succeeded, and after either mode's error that carries "(-32001)".
struct MotionMediaOutcome {
  std::optional<std::string> error;  // the command's failure text
  bool unknown_session = false;      // that text carries "(-32001)"
};
MotionMediaOutcome apply_reduced_motion_media(CdpConnection& connection, std::string_view session_id,
                                              std::string_view page_target_id, std::string_view mode,
                                              const CdpCallWait& wait = {});

}  // namespace zor::driver::core::browser
